#pragma once
// What the viewer's own files share and nothing outside the viewer calls.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "shell/shell.h"
#include "twitch/web_hosts.h"
#include "viewer/model.h"

namespace viewer {

// The texts the viewer answers in more than one place.
std::string tab_limit_text();
// Tabs that may be open at once, every slot counted; no limit while the
// user removed it in the settings, except for tabs a page's links open.
inline constexpr size_t kTabLimit = 10;
std::string tab_not_found_text();
std::string stream_not_found_text();
// A box of the page as the shell takes it: the layout's sides (at least
// kMinSide). The shell places it inside the window, whatever the page sent.
shell::ViewBounds view_bounds(const Rect& r);
// True when `slots` open slots leave no room for one more under `limit`
// (Viewer::tab_limit; none: no limit).
inline bool over_tab_limit(std::optional<size_t> limit, size_t slots) { return limit && slots >= *limit; }
// The id of the rightmost tab (a slot that is not a child), or none.
std::optional<uint32_t> last_tab_id(const ViewerState& v);

// The scripts a stream view and a chat view carry into every document, in
// the page's world, and the relay of the program's own world that alone
// may send the view's messages.
std::vector<std::string> stream_init_scripts(shell::Shell& shell);
// With the generation of the add-on choice they carry; a chat view made
// from them then calls catch_up_chat.
struct ChatScripts {
  std::vector<std::string> scripts;
  uint64_t generation = 0;
};
ChatScripts chat_init_scripts(shell::Shell& shell);
// A chat view made from `generation`'s scripts: when the add-on choice has
// changed since, it takes the current scripts and reloads.
void catch_up_chat(shell::Shell& shell, const std::string& label, uint64_t generation);
// The chat add-on's settings window's view.
std::string chat_settings_view();
using twitch::ServiceHosts;
// Of the configured web origin; shared, derived once per origin.
std::shared_ptr<const ServiceHosts> hosts();
void give_private_world(shell::WebViewSpec& view);
// Messages count only while the view shows a page of the service's web origin.
bool message_from_service(const std::string& page_url);
// Whether a slot's stream (or chat) view may go on with a navigation; an
// outside address the user clicked opens in the system browser.
// Only within kUserInputWindow of the user's own press in the view `label`.
bool allow_navigation(shell::Shell& shell, const std::string& label, bool stream, const shell::Navigation& n);
// The same under another rule of navigation.h.
struct Navigation;
enum class NavDecision;
using NavigationRule = NavDecision (*)(const ServiceHosts&, const Navigation&);
bool allow_navigation(shell::Shell& shell, const std::string& label, NavigationRule rule, const shell::Navigation& n);
// An address the program itself shows in a view: on the service's web
// origin (or its sign-in host), else "bad url".
Result<std::string> checked_service_url(const std::string& url);
// An address a stream view may be sent to (viewer_play: a clip, the
// channel page): what its navigation filter loads, "bad url" otherwise.
Result<std::string> checked_stream_url(const std::string& url);
// A message a page script of slot `id` sent from its view `label`; within
// the view's message budget only.
void on_slot_message(shell::Shell& shell, uint32_t id, const std::string& label, const std::string& text,
                     const std::string& page_url);
// The page in view `label` asked for a new window: dropped unless the user
// pressed in that view just before.
void route_new_window(shell::Shell& shell, const std::string& label, const std::string& url);
// Whether the user pressed a button or a key in the view `label` within
// kUserInputWindow; what a page asks for on its own is dropped otherwise.
bool user_just_acted(shell::Shell& shell, const std::string& label);
// The page process of slot `id`'s stream (or chat) view ended: its page is
// loaded again, a few times a minute at most, then an error page shows.
void on_page_process_ended(shell::Shell& shell, uint32_t id, bool stream);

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
// A message of the chat add-on's settings page: only its links count.
void on_chat_settings_message(shell::Shell& shell, const std::string& label, const std::string& text,
                              const std::string& page_url);
// A link that the page in view `label` asked to open. A tab it opens counts
// against the tab limit even with unlimited tabs on, and it never raises the
// main window.
void open_link(shell::Shell& shell, const std::string& label, const std::string& url);
// A stream page landed on the channel `login` (a raid, a click in the page).
void follow_page_channel(shell::Shell& shell, uint32_t id, const std::string& login);
// Fills in the name and image of a slot that moved to `login`, on a task.
rt::Task refresh_slot_profile(shell::Shell& shell, uint32_t id, const std::string& login);

}  // namespace viewer
