#pragma once
// The multistream viewer: tabs of stream slots whose stream and chat web
// views lie over the main page. This file holds what the rest of the
// program calls; the viewer's own workings grow behind it.
//
// Every operation takes the shell (the application handle). The Viewer
// lock and the App lock are never held together.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/bridge.h"
#include "platform/guarded.h"
#include "platform/json.h"
#include "platform/result.h"
#include "shell/shell.h"

namespace app {
struct App;
struct Settings;
}  // namespace app

namespace viewer {

// How a slot was opened.
enum class AutoKind { Manual, Streak, RaidGuest };
std::string_view auto_kind_text(AutoKind kind);  // "manual", "streak", "raid_guest"

// One stream slot.
struct Slot {
  uint32_t id = 0;
  std::string login, name, image;
  bool muted = false, popped = false, offline = false;
  std::optional<uint32_t> partner;  // the other slot of the same tab
  bool child = false;               // the second slot of a tab
  std::string layout;               // "", "side", "pip", "stack"
  bool audio_partner = false, chat_partner = false, audio_both = false, chat_both = false;
  bool mute_self = false, swapped = false;
  AutoKind auto_kind = AutoKind::Manual;
  uint64_t raid_seq = 0;
  bool adblock = false;
};

// The viewer's state; empty at start.
struct Viewer {
  std::optional<commands::Rect> video;  // the stream area the page reported
  std::optional<commands::Rect> chat;   // the chat box, when shown
  std::vector<Slot> slots;              // in tab order
  std::optional<uint32_t> active;
  uint64_t raid_counter = 0;
  uint32_t last_id = 0;  // the next slot gets last_id + 1
  bool cover = false;
};

// The registered viewer behind its own lock.
using SharedViewer = platform::Guarded<Viewer>;
// Registers an empty viewer with the shell (start-up).
void register_viewer(shell::Shell& shell);
// The registered viewer; stops the process when none was registered.
std::shared_ptr<SharedViewer> get(shell::Shell& shell);

// A slot as the main page sees it (TabView).
json tab_view_json(const Slot& slot);
// The answer of viewer_state: {"tabs", "active", "max"}; a tab without an
// image takes name and image from the followed channel of the same login.
json viewer_state(shell::Shell& shell, app::App& app);

// Keeps in streak_order only the ids whose Pref has auto set, each once,
// then appends the missing ones in ascending order. Takes no lock.
void sync_streak_order(app::Settings& settings);
// Stores `ids` (those with auto set, each once, in the given order) as the
// streak order, saves, emits the state and reconciles the automatic tabs.
void set_streak_order(shell::Shell& shell, app::App& app, const std::vector<std::string>& ids);

// The slot id of a pop-out window label: "pop" and a decimal u32 (an
// optional leading '+'), nothing else.
std::optional<uint32_t> parse_pop_label(std::string_view label);

// Chat add-on flags (BetterTTV, 7TV) for the chat views made from now on;
// with `reapply`, every open chat view reloads with them too.
void apply_emote_addons(shell::Shell& shell, bool bttv, bool seventv, bool reapply);
bool emote_bttv();
bool emote_7tv();

// Places the views after the page's boxes and sends "viewer-state".
void relayout(shell::Shell& shell);
// The main window was closed to the tray.
void on_main_hidden(shell::Shell& shell);
// A pop-out window's slot back into the main window.
void popin(shell::Shell& shell, uint32_t id);
// The popped-out stream view fills its window.
void fit_popped(shell::Shell& shell, uint32_t id);
// Reloads every stream and chat page.
void reload_all_webviews(shell::Shell& shell);
// Opens (or activates) a manual tab of the channel; shows the main window
// first. A failure is also sent to the pages as "viewer-error".
Result<> open_channel_tab(shell::Shell& shell, const std::string& login, std::optional<std::string> name,
                          std::optional<std::string> image);
// Brings the automatic tabs in line with the live state, once, on a worker.
void reconcile_auto_tabs_task(shell::Shell& shell);

// What the live poll needs of the viewer (live_hooks.cpp).
// A copy of the slots in the viewer's order, the active slot, and whether
// the main window is visible. Takes the Viewer lock only for the copy.
struct Snapshot {
  std::vector<Slot> slots;
  std::optional<uint32_t> active;
  bool main_visible = false;
};
Snapshot snapshot(shell::Shell& shell);
// Brings the automatic tabs in line with the live state the poll has just
// stored. Takes the locks it needs itself; call it with none held.
void reconcile_auto_tabs(shell::Shell& shell, app::App& app);
// Starts the script that presses the follow (want) or unfollow button in
// the stream page of slot `id`; does not wait for it. "Streamia ei
// löydy"/"Stream not found" when the slot has no stream page.
Result<> follow_in_page(shell::Shell& shell, uint32_t id, bool want);

// What sign-in and sign-out need of the viewer (account.cpp).
// Closes every slot, manual and automatic, with its views and windows.
void close_all(shell::Shell& shell);
// Opens the sign-in window "twlogin" on `url`, or brings it to that address.
Result<> open_twitch_login_window(shell::Shell& shell, const std::string& url);
// Asks the sign-in window to close when it exists.
void close_twitch_login_window(shell::Shell& shell);

}  // namespace viewer

namespace commands {
// viewer_state and set_streak_order.
void add_viewer_commands(Table& table);
}  // namespace commands
