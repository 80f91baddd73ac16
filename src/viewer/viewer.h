#pragma once
// The multistream viewer as the rest of the program sees it: tabs of stream
// slots whose stream and chat web views lie over the main page. This file
// holds only what other subsystems call; the state is in model.h, the view
// labels in labels.h, the placement arithmetic in layout.h.
//
// Every operation takes the shell and finds the one Viewer registered
// with it. The Viewer lock and the App lock are never held together.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/guarded.h"
#include "platform/json.h"
#include "platform/result.h"
#include "platform/runtime.h"
#include "shell/shell.h"
#include "viewer/labels.h"
#include "viewer/model.h"

namespace app {
struct App;
struct Settings;
}  // namespace app

namespace viewer {

// The viewer: its slots behind the viewer lock, the chat add-on choice the
// chat pages carry, and what its handlers and tasks share. Start-up makes
// the one of the process with the App it serves and registers it with the
// shell, where the functions below find it.
class Viewer {
 public:
  // `app` is none only in tests of the page side alone.
  Viewer(shell::Shell& shell, std::shared_ptr<app::App> app) : shell_(shell), app_(std::move(app)) {}
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  shell::Shell& shell() const { return shell_; }
  // The App the tabs serve; a viewer made without one stops the process.
  app::App& app() const;
  const std::shared_ptr<app::App>& shared_app() const { return app_; }
  // The slots and boxes, behind the viewer lock.
  platform::Guarded<ViewerState>::Ref lock() { return state_.lock(); }

  // What the tabs go by of the running settings, read from the App's (their
  // one owner) under the App lock: call with no lock held. A viewer made
  // without the App goes by the settings' defaults.
  struct TabSettings {
    bool unlimited_tabs = false;  // the user lifted the tab limit
    bool adblock = false;         // new stream views carry the user's ad-blocking script
    uint32_t volume_boost = 100;  // percent, 100..300
  };
  TabSettings tab_settings() const;
  // The most tabs that may be open at once, every slot counted; none while
  // the user lifted the limit (a page's links keep to it all the same).
  // Takes the App lock, as tab_settings.
  std::optional<size_t> tab_limit() const;

  // The add-on choice the chat pages carry, and its generation: every
  // change makes a new one, so a chat view made from an older choice can
  // tell. Held only to read or change the choice and to post the scripts
  // that carry it, so that those posts reach the main thread in the order
  // of the changes; never across a call the main thread answers.
  struct EmoteChoice {
    bool bttv = true, seventv = true;
    uint64_t generation = 0;
  };
  std::mutex emote_mutex;
  EmoteChoice emote;

  // When each view's page was last loaded again after its process ended,
  // by view label (labels are never reused within a run). Main thread.
  std::map<std::string, std::deque<rt::TimePoint>> process_reloads;

  // One pass of the automatic tabs at a time: a pass asked for while one
  // runs sets `pass_rerun`, and the running pass goes round once more
  // instead. Taken before, and never under, the App or viewer lock.
  std::atomic<bool> pass_running{false};
  std::atomic<bool> pass_rerun{false};

 private:
  shell::Shell& shell_;
  std::shared_ptr<app::App> app_;
  platform::Guarded<ViewerState> state_{"viewer"};
};

// Makes the viewer of `app`, registers it with the shell and has it hear
// the shell's cookie changes (start-up; tests).
std::shared_ptr<Viewer> register_viewer(shell::Shell& shell, std::shared_ptr<app::App> app);
// The registered viewer; stops the process when none was registered.
std::shared_ptr<Viewer> get(shell::Shell& shell);

// The answer of viewer_state: {"tabs", "active", "max"}; a tab without an
// image takes name and image from the followed channel of the same login.
json viewer_state(shell::Shell& shell, app::App& app);

// Chat add-on flags (BetterTTV, 7TV) for the chat views made from now on;
// with `reapply`, every open chat view reloads with them too.
void apply_emote_addons(shell::Shell& shell, bool bttv, bool seventv, bool reapply);
bool emote_bttv(shell::Shell& shell);
bool emote_7tv(shell::Shell& shell);

// Places the views after the page's boxes and sends "viewer-state". On the
// main thread at once; from another thread the placement is posted there,
// and several requests before it runs make one placement.
void relayout(shell::Shell& shell);
// The main window was closed to the tray.
void on_main_hidden(shell::Shell& shell);
// A pop-out window's slot back into the main window.
void popin(shell::Shell& shell, uint32_t id);
// The client area of a pop-out window in its own logical pixels; none when
// the window cannot say.
std::optional<shell::ViewBounds> popped_window_rect(shell::Shell& shell, const std::string& window);
// The popped-out stream view fills its window.
void fit_popped(shell::Shell& shell, uint32_t id);
// Reloads every stream and chat page.
void reload_all_webviews(shell::Shell& shell);
// Opens (or activates) a manual tab of the channel; shows the main window
// first. A failure is also sent to the pages as "viewer-error".
Result<> open_channel_tab(shell::Shell& shell, const std::string& login, std::optional<std::string> name,
                          std::optional<std::string> image);
// A channel link from a page: as open_channel_tab, but within the tab limit
// whatever the setting, with no window raised or focused and no message.
Result<> open_link_tab(shell::Shell& shell, const std::string& login);
// Closes every slot, manual and automatic, with its views and windows
// (signing out, before an update is installed).
void close_all(shell::Shell& shell);

// Opening (opening.cpp). Opens a slot of `login`, or activates the tab that
// already shows it; `automatic` for the automatic tabs (muted, in the
// background, without showing the main window); `from_page` for a page's
// link (no window raised or focused, and always within kTabLimit).
Result<> open_tab(shell::Shell& shell, const std::string& login, const std::string& name, const std::string& image,
                  bool automatic, bool from_page = false);
// Creates the stream view "s{id}" at `box` and the chat view "c{id}" in
// `window`. A chat view that cannot be made is left out; a stream view that
// cannot be made fails.
Result<> create_slot_webviews(shell::Shell& shell, const std::string& window, uint32_t id, const std::string& login,
                              const Rect& box);
// The service's pages of a channel, the login percent-encoded as one path
// segment (no "?", "#", "/" or ".." of a login can change the path).
std::string channel_page_url(const std::string& login);
std::string chat_page_url(const std::string& login);
// The login of the first slot with that id.
std::optional<std::string> slot_login(shell::Shell& shell, uint32_t id);
// (slot id, login) of every slot in tab order, children included.
std::vector<std::pair<uint32_t, std::string>> slot_logins(shell::Shell& shell);

// Closing (closing.cpp).
// Removes a slot with its partner, views and pop-out window; relayouts.
void close_tab(shell::Shell& shell, uint32_t id);
// The tab's close button: a closed streak tab is not opened again at once.
void close(shell::Shell& shell, uint32_t id);
// One stream of a two-stream tab closes; the other carries the tab on.
void close_slot(shell::Shell& shell, uint32_t id);
// Pops a one-stream tab out into a window of its own; the stream keeps playing.
Result<> popout(shell::Shell& shell, uint32_t id);

// The commands on one tab (tab_commands.cpp).
void activate(shell::Shell& shell, uint32_t id);
void toggle_mute(shell::Shell& shell, uint32_t id);
void set_layout(shell::Shell& shell, const Rect& video, const std::optional<Rect>& chat);
void set_cover(shell::Shell& shell, bool on);
void set_offline(shell::Shell& shell, uint32_t id, bool offline);
Result<> play(shell::Shell& shell, uint32_t id, const std::optional<std::string>& url);
void reload_tab(shell::Shell& shell, uint32_t id);
void reorder(shell::Shell& shell, const std::vector<uint32_t>& ids);

// Two-stream tabs (two_stream.cpp).
Result<> add_partner(shell::Shell& shell, uint32_t id, const std::string& login, const std::string& name,
                     const std::string& image, bool audio_both, bool chat_both);
void remove_partner(shell::Shell& shell, uint32_t id);
struct MultiChoice {
  std::optional<std::string> layout;
  std::optional<bool> audio_partner, chat_partner, audio_both, chat_both;
};
void set_multi(shell::Shell& shell, uint32_t id, const MultiChoice& choice);
Result<> toggle_swap(shell::Shell& shell, uint32_t id);
void toggle_self_mute(shell::Shell& shell, uint32_t id);

// The automatic tabs (auto_tabs.cpp).
// Stores `ids` (those with auto set, each once, in the given order) as the
// streak order, saves, emits the state and reconciles the automatic tabs.
void set_streak_order(shell::Shell& shell, app::App& app, const std::vector<std::string>& ids);
// Brings the automatic tabs in line with the live state, once, on a worker.
void reconcile_auto_tabs_task(shell::Shell& shell);
// A copy of the slots in the viewer's order, the active slot, and whether
// the main window is visible. Takes the Viewer lock only for the copy.
struct Snapshot {
  std::vector<Slot> slots;
  std::optional<uint32_t> active;
  bool main_visible = false;
};
Snapshot snapshot(shell::Shell& shell);
// The slots alone, in the viewer's order: asks the main thread nothing, so a
// worker that needs no visibility does not wait for it.
std::vector<Slot> slot_copy(shell::Shell& shell);
// Brings the automatic tabs in line with the live state the poll has just
// stored. Takes the locks it needs itself; call it with none held.
void reconcile_auto_tabs(shell::Shell& shell, app::App& app);

// Starts the script that presses the follow (want) or unfollow button in
// the stream page of slot `id`; does not wait for it. "Streamia ei
// löydy"/"Stream not found" when the slot has no stream page.
Result<> follow_in_page(shell::Shell& shell, uint32_t id, bool want);

// Windows over the service's pages (service_windows.cpp). Each takes only
// addresses on the service's web origin ("bad url" otherwise) and reuses
// its window when it is open.
// Opens the sign-in window "twlogin" on `url`, or brings it to that address.
Result<> open_twitch_login_window(shell::Shell& shell, const std::string& url);
// Asks the sign-in window to close when it exists.
void close_twitch_login_window(shell::Shell& shell);
// The shared cookie store changed: while the sign-in window is open, the
// pages hear "web-login-changed" as soon as the sign-in cookie comes or
// goes. Main thread; cheap when the window is closed.
void on_cookies_changed(shell::Shell& shell);
// Where a window of outer size `own` goes beside the main window (outer
// position `main_at`, size `main_size`) on `monitor`, all physical: right
// of it where there is room, else left of it, else at the edge of the work
// area with more room; level with its top and inside the work area.
shell::Point place_beside(shell::Point main_at, shell::Size main_size, shell::Size own, const shell::Monitor& monitor);
// A window `label` on `url`: made, or navigated, retitled, restored and focused.
Result<> open_web_window(shell::Shell& shell, const std::string& label, const std::string& title,
                         const std::string& url, shell::Size size);
// The channel's subscribe page ("subs"); "bad login" unless the login is
// ASCII letters, digits and underscores.
Result<> open_subscribe(shell::Shell& shell, const std::string& login);
// The moderator view ("modview") of a checked, lower-case login, muted.
Result<> open_mod_view_window(shell::Shell& shell, const std::string& login);
// The chat add-on's settings ("ffzsettings"): made, or restored and focused
// as the user left it.
Result<> open_chat_settings_window(shell::Shell& shell);

}  // namespace viewer
