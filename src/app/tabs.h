#pragma once
// What the program's state, windows and live tracking ask of the viewer's
// tabs. The viewer sits above them, so it registers the one implementation
// with the shell when it is registered itself (start-up); code below the
// viewer reaches the tabs only through this face.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
  // Brings the automatic tabs in line with the live state: on a worker, or
  // now (no lock held).
  virtual void reconcile_auto_tabs_task() = 0;
  virtual void reconcile_auto_tabs(App& app) = 0;
  // The logins of the raid-guest tabs, in the viewer's order.
  virtual std::vector<std::string> raid_guest_logins() = 0;
  // (slot id, login) of every slot in the viewer's order, second streams
  // included; a slot's chat view is "c{id}".
  virtual std::vector<std::pair<uint32_t, std::string>> slot_logins() = 0;
  // Starts the script that presses the follow (want) or unfollow button in
  // slot `id`'s stream page; does not wait for it.
  virtual Result<> follow_in_page(uint32_t id, bool want) = 0;
};

// The registered tabs; none registered is a programming error.
inline std::shared_ptr<Tabs> tabs(shell::Shell& shell) { return shell.state<Tabs>(); }

}  // namespace app
