#pragma once
// The application's small commands, and mark_auto_seen for the viewer.
#include <string>

#include "app/app.h"
#include "platform/desktop.h"
#include "platform/result.h"
#include "shell/shell.h"

namespace app {

// The way out: saves the settings, then ends the program with 0. Main thread.
void quit(shell::Shell& shell, App& app);
// Forgets the cached channel list and wakes the poll.
void refresh_now(App& app);
// Saves, then the shell starts the program anew with the same arguments.
void restart_app(shell::Shell& shell, App& app);
// The start animation's turn: true at most once per process.
bool take_splash(App& app);
// Opens the data folder in the file manager (creating it first).
Result<> open_log_dir(platform::Desktop& desktop, App& app);
// The product's web page in the browser; failures are dropped.
void open_website(platform::Desktop& desktop);
// Switches the start-with-session entry; a success emits the state.
Result<> set_autostart(shell::Shell& shell, platform::Desktop& desktop, bool on);
Result<> copy_text(platform::Desktop& desktop, const std::string& text);
// "en" or "fi".
std::string ui_lang();
// The user closed a streak channel's tab: its automatic tab stays closed.
void mark_auto_seen(App& app, const std::string& login);

}  // namespace app
