#pragma once
// What a tray host does with the program's tray icon, for tests: a
// StatusNotifierWatcher that notes who registers, and calls on a
// registered item (read its tooltip and menu, left-click it, click a menu
// item). Works for an item in this process and in a child process alike:
// every wait runs the default main context, where an in-process item
// answers.
#include <chrono>
#include <gio/gio.h>
#include <string>
#include <vector>

#include "platform/result.h"

namespace support {

struct TrayMenuRow {
  int number = 0;     // the dbusmenu id to click
  std::string label;  // as sent on the bus: a literal "_" is doubled
  bool enabled = true;
  bool separator = false;
};

// Runs the default main context until done() holds or the limit passes.
template <class F>
bool spin_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

class TrayHost {
 public:
  // A connection of its own to the session bus of DBUS_SESSION_BUS_ADDRESS.
  TrayHost();
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  // Takes the name org.kde.StatusNotifierWatcher; stop_watcher gives it up
  // (as a restarting panel would).
  Result<> start_watcher();
  void stop_watcher();
  // The next n registrations are answered with an error, as a host that is
  // still starting (or failing) answers; refused() counts them.
  void refuse_next(int n) { refuse_ = n; }
  int refused() const { return refused_; }
  // Whether a host (the panel's part that draws the icons) is registered
  // with the watcher: IsStatusNotifierHostRegistered, and the signal at
  // each change while the watcher runs. A watcher starts with one;
  // host_asked counts the reads of the property.
  void set_host(bool registered);
  int host_asked() const { return host_asked_; }
  // Serves the bus until the property was read n times in all.
  bool wait_until_asked(int n = 1) {
    return spin_until([&] { return host_asked_ >= n; });
  }
  // The services registered with this watcher, oldest first.
  const std::vector<std::string>& registered() const { return registered_; }
  // Waits for the n-th registration (1: the first); gives its service.
  Result<std::string> wait_for_item(size_t n = 1);

  // A method call; the reply (owned by the caller) or the error text.
  Result<GVariant*> call(const std::string& service, const char* path, const char* interface, const char* method,
                         GVariant* params);
  // A property of the item's org.kde.StatusNotifierItem (owned by the caller).
  Result<GVariant*> item_property(const std::string& service, const char* name);
  Result<std::string> tooltip(const std::string& service);
  Result<std::vector<TrayMenuRow>> menu(const std::string& service);
  // The primary (left) click.
  Result<> activate(const std::string& service);
  // A dbusmenu event ("clicked" by default) on the row with that number.
  Result<> menu_event(const std::string& service, int number, const char* event = "clicked");
  // Clicks the row with that label (as on the bus); fails when none has it.
  Result<> click(const std::string& service, const std::string& label);

  GDBusConnection* connection() const { return conn_; }

 private:
  GDBusConnection* conn_ = nullptr;
  guint watcher_object_ = 0, watcher_name_ = 0;
  bool watcher_owned_ = false;
  std::vector<std::string> registered_;
  int refuse_ = 0, refused_ = 0;
  bool host_ = true;
  int host_asked_ = 0;
};

}  // namespace support
