#pragma once
// A tray icon as the freedesktop desktops show them: an
// org.kde.StatusNotifierItem on the session bus with its menu served as
// com.canonical.dbusmenu, registered with the org.kde.StatusNotifierWatcher
// whenever one runs (again after a panel restart). A left click arrives as
// Activate; the tray host draws the menu itself and sends the clicks back.
//
// The icon counts as shown while a watcher runs that says a host is
// registered (IsStatusNotifierHostRegistered, read again at each
// StatusNotifierHostRegistered/Unregistered signal).
//
// Without a bus the item keeps its menu and tooltip and shows nothing.
#include <gio/gio.h>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace platform::gtk {

struct Pixmap {
  int width = 0, height = 0;
  std::string argb;  // ARGB32, network byte order
};

struct NotifierSpec {
  std::string item_id;  // the item's Id property
  std::string title;    // the program's name
  std::string tooltip;
  std::vector<Pixmap> pixmaps;
  // The bus name "org.kde.StatusNotifierItem-<pid>-<number>"; the first
  // item lives at /StatusNotifierItem with its menu at /MenuBar, further
  // ones under "/<number>" below those paths.
  int number = 1;
  TrayHandlers handlers;
};

class StatusNotifier final : public Tray {
 public:
  // Call on the main thread: bus calls and handlers are dispatched there.
  // `bus` may be null (no session bus). Exporting failures are failures.
  static Result<std::shared_ptr<StatusNotifier>> start(GDBusConnection* bus, NotifierSpec spec);
  ~StatusNotifier() override;

  Result<> set_menu(const std::vector<MenuItem>& items) override;
  Result<> set_tooltip(const std::string& text) override;
  bool shown() const override;

  struct Core;

 private:
  explicit StatusNotifier(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

}  // namespace platform::gtk
