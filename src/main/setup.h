#pragma once
// Start-up: what the process does before and when the shell runs.
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/result.h"
#include "shell/shell.h"

namespace app {

// Registers the hand-over of a second start, the window-event handler and
// the end on a termination signal (which quits as the tray's "quit" does).
// Call before the shell's event loop runs, so a second start is never lost.
void install_handlers(shell::Shell& shell);

// The setup hook: runs once on the main thread before any window shows.
// Creates the log, the settings, the language, the shared objects, the
// page bridge, the tray, the main window and the notification window, and starts the
// background tasks. A failure means the program must not start.
// `args` are the command-line arguments, the program path first.
Result<> setup(shell::Shell& shell, std::shared_ptr<platform::Desktop> desktop, bool hidden,
               std::vector<std::string> args);

// Opens the channel of "--open=" shortly after start (800 ms), on a worker.
void startup_open(shell::Shell& shell, std::string login);

}  // namespace app
