#pragma once
// What the program's state and windows ask of the viewer's tabs. The viewer
// sits above them, so start-up makes this face over the viewer and hands it
// to the App (App::tabs); code on this floor reaches the tabs only through
// it.
#include <string>

#include "platform/result.h"
#include "shell/shell.h"

namespace app {

struct App;

class Tabs {
 public:
  virtual ~Tabs() = default;
  // Opens (or activates) a manual tab of the channel; shows the main window
  // first. A failure also reaches the pages as "viewer-error".
  virtual Result<> open_channel(const std::string& login) = 0;
  // Closes every slot, manual and automatic (signing out).
  virtual void close_all() = 0;
  // The main window was closed to the tray.
  virtual void main_hidden() = 0;
  // Places the views after the page's boxes again.
  virtual void relayout() = 0;
  // An event of a window the viewer owns (a pop-out); true keeps the window
  // open. Events of other windows answer false.
  virtual bool window_event(const shell::WindowEvent& event) = 0;
  // The service's sign-in window: opened on `url` (or brought to it), and
  // asked to close.
  virtual Result<> open_login_window(const std::string& url) = 0;
  virtual void close_login_window() = 0;
};

// The App's face of the tabs; none handed over is a programming error.
Tabs& tabs(App& app);

}  // namespace app
