#pragma once
// What the viewer's own files share and nothing outside the viewer calls.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "viewer/model.h"

namespace viewer {

// The texts the viewer answers in more than one place.
std::string tab_limit_text();
std::string tab_not_found_text();
std::string stream_not_found_text();
// True when `slots` open slots leave no room for one more.
bool over_tab_limit(size_t slots);
// The id of the rightmost tab (a slot that is not a child), or none.
std::optional<uint32_t> last_tab_id(const Viewer& v);

// The scripts a stream view and a chat view carry into every document.
std::vector<std::string> stream_init_scripts();
std::vector<std::string> chat_init_scripts();
// A message a page script of slot `id` sent.
void on_slot_message(shell::Shell& shell, uint32_t id, const std::string& text, const std::string& page_url);
// A page of a slot asked for a new window.
void route_new_window(shell::Shell& shell, const std::string& url);

}  // namespace viewer

namespace viewer {

// What a "vimble:" message of a page asks for; `rest` is the login or the
// address that follows the prefix.
struct PageMessage {
  enum class Kind { Hello, Close, Mute, Nav, Open, ChatSettings };
  Kind kind;
  std::string rest;
  bool operator==(const PageMessage&) const = default;
};
// Matched byte for byte; any other text is none.
std::optional<PageMessage> parse_page_message(const std::string& text);
// A channel link a page asked to open.
void open_link(shell::Shell& shell, const std::string& url);
// A stream page landed on the channel `login` (a raid, a click in the page).
void follow_page_channel(shell::Shell& shell, uint32_t id, const std::string& login);
// Fills in the name and image of a slot that moved to `login`, on a task.
void refresh_slot_profile(shell::Shell& shell, uint32_t id, const std::string& login);

}  // namespace viewer
