#pragma once
// The wire form of the page bridge, apart from any toolkit: how a call from
// one of the program's pages is read, how its answer travels back, and how
// an event reaches the page's listeners. The desktop backend carries these
// texts; everything that can be checked without a browser lives here.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/result.h"

namespace shell::bridge {

// A message larger than this is refused before it is parsed.
inline constexpr size_t kMaxMessageBytes = size_t(1) << 20;
// Arrays and objects nested deeper than this are refused before parsing, so
// no hostile message can exhaust the stack while it is read or freed.
inline constexpr int kMaxDepth = 64;

struct PageCall {
  std::string command;
  json args;  // always an object
};

// Reads {"cmd": name, "args": object} (args may be left out: an empty
// object). The failure is the text the page's promise is rejected with.
Result<PageCall> parse_call(std::string_view text);

// The reply text the page-side script turns into a resolved (ok) or a
// rejected promise carrying `value`.
std::string answer_text(bool ok, const json& value);

// "Command {} not found", with the name as the page sent it.
std::string not_found(std::string_view command);

// A script that hands one event to the listeners of a page.
std::string dispatch_script(std::string_view event, const json& payload);

// The page-side half of the bridge: defines window.vimble with invoke() and
// listen(). Installed at document start in the program's own pages only.
// The text is the embedded script shell/page_bridge.js.
const char* page_script();

}  // namespace shell::bridge
