#pragma once
// The main window "main" with its web view "main-ui", the window events of
// every window, and bringing the main window to the user.
#include <optional>
#include <string>

#include "app/settings.h"
#include "platform/result.h"
#include "shell/shell.h"

namespace app {

struct App;

// Hands the language and the hardware acceleration to the shell for every
// web view made from now on. Start-up calls it once, with the settings the
// App then starts with (App::hw_accel_this_run).
void init_web_engine(shell::Shell& shell, const std::string& lang, bool hw_accel);

// Whether the web engine runs with hardware acceleration: as the setting
// says, except where the only GL renderer is software, which draws the same
// pages later and with much more memory. That case is logged. The setting
// itself stays as the user set it.
bool engine_acceleration(shell::Shell& shell, bool hw_accel);

// Creates "main" (hidden, then shown unless `visible` is false) restored to
// `saved`, and its web view on the main page. Fails when the window or the
// web view cannot be made or its size cannot be read.
Result<> create_main_window(shell::Shell& shell, bool visible, const std::optional<WindowBounds>& saved);

// Whether a saved position lies on one of the monitors, as far as the user
// can still grab the window there.
bool position_on_screen(const std::vector<shell::Monitor>& monitors, int32_t x, int32_t y, uint32_t width);

// The bounds to store for the window, or none (minimized, too small, or
// unreadable). `old` is what is stored now.
std::optional<WindowBounds> capture_window_bounds(shell::Shell& shell, const std::string& label,
                                                  const std::optional<WindowBounds>& old);

// The shell's window-event handler for every window; true keeps a window
// from closing.
bool on_window_event(shell::Shell& shell, App& app, const shell::WindowEvent& event);
// Whether a tray host shows the icon "main", so a hidden main window can be
// brought back from it.
bool tray_shown(App& app);
// The tray icon's host came or went. Without one, a hidden main window (a
// close, or a start with --hidden) is shown minimised instead.
void on_tray_shown(shell::Shell& shell, App& app, bool shown);
// Shows, un-minimizes and focuses "main", then lays the viewer out again.
void show_main_window(shell::Shell& shell, App& app);

}  // namespace app
