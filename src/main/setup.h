#pragma once
// Start-up: what the process does before and when the shell runs.
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/result.h"
#include "shell/shell.h"

namespace viewer {
class Viewer;
}
namespace claim {
class Tabs;
}
namespace update {
class Tabs;
}

namespace app {

struct App;

// Registers the hand-over of a second start, the window-event handler and
// the end on a termination signal, as they are while the program starts:
// a second start then brings nothing (the window comes up anyway) and a
// termination ends at once. Call before the shell's event loop runs, so a
// second start is never lost; setup puts the working ones in their place.
void install_handlers(shell::Shell& shell);
// The same handlers at work on `app`: start-up installs them once the App
// and the viewer are made.
void install_handlers(shell::Shell& shell, const std::shared_ptr<App>& app);

// The setup hook: runs once on the main thread before any window shows.
// Creates the log, the settings, the language, the App and the viewer with
// the faces each floor holds of it, the page bridge, the tray, the main
// window and the notification window, and starts the background tasks. A
// failure means the program must not start. `args` are the command-line
// arguments, the program path first.
Result<> setup(shell::Shell& shell, std::shared_ptr<platform::Desktop> desktop, bool hidden,
               std::vector<std::string> args);

// Makes the viewer of `app` and registers it with the shell, hands the App
// its face of the tabs (App::tabs) and registers live tracking's face with
// the shell. Start-up does it once; tests wire their world the same way.
std::shared_ptr<viewer::Viewer> wire_viewer(shell::Shell& shell, const std::shared_ptr<App>& app);
// The faces of the viewer that the claim task and the installer hold.
std::shared_ptr<claim::Tabs> claim_tabs(const std::shared_ptr<viewer::Viewer>& viewer);
std::shared_ptr<update::Tabs> update_tabs(const std::shared_ptr<viewer::Viewer>& viewer);

// Opens the channel of "--open=" shortly after start (800 ms), on a worker.
void startup_open(shell::Shell& shell, std::string login);

}  // namespace app
