#pragma once
// The tray icon's menu and tooltip.
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/result.h"
#include "shell/shell.h"
#include "twitch/records.h"

namespace app {

struct App;

// One live channel in the tray menu.
struct TrayEntry {
  bool enabled = false;  // its Pref has notifications on
  twitch::LiveStream stream;
};

struct TrayMenu {
  std::vector<platform::MenuItem> items;
  std::string tooltip;
};

inline constexpr size_t kTrayMaxEntries = 25;

// The menu and tooltip for the live entries (in any order), whether
// somebody is signed in, and the language. Entries with notifications on
// come first, then by viewers, highest first; at most 25 are listed.
TrayMenu tray_menu(std::vector<TrayEntry> entries, bool signed_in, bool english);

// Rebuilds the tray "main" from the App state; a missing tray is no error.
// Main thread; takes the App lock itself.
Result<> update_tray(App& app);
// update_tray, with a failure written to standard error.
void update_tray_on_main(App& app);
// From now on every "state" event rebuilds the tray on the main thread.
void follow_state_in_tray(shell::Shell& shell, const std::shared_ptr<App>& app);

// The handlers of the tray icon "main". They hold the App weakly: the App
// holds the desktop that holds the tray.
platform::TrayHandlers tray_handlers(shell::Shell& shell, const std::shared_ptr<App>& app);
void on_tray_icon_event(shell::Shell& shell, App& app);  // a left click
void on_tray_menu_event(shell::Shell& shell, const std::shared_ptr<App>& app, const std::string& id);

}  // namespace app
