#pragma once
// The desktop services on a freedesktop (GTK) desktop: the tray icon as a
// StatusNotifierItem on the session bus, the opener and the clipboard of
// GIO/GTK, GTK's native file chooser (the portal's where one runs), and an
// XDG autostart entry.
//
// Make it on the thread that runs the GTK main loop, after gtk_init: that
// thread is the main thread. Calls from other threads that need the main
// thread are posted to it and wait for it, so the main loop must be running
// (or be iterated) for them to return.
#include <map>
#include <mutex>
#include <thread>

#include "platform/desktop.h"

namespace platform {

class GtkDesktop final : public Desktop {
 public:
  // `identifier` names the autostart entry and the tray item's id;
  // `product_name` is the tray item's title and the autostart entry's name.
  GtkDesktop(std::string identifier, std::string product_name);
  ~GtkDesktop() override;

  // The tray icon is registered with the tray host under the bus name
  // "org.kde.StatusNotifierItem-<pid>-1" (the first tray made; the next
  // ones count on), object path /StatusNotifierItem, its menu at /MenuBar.
  Result<std::shared_ptr<Tray>> create_tray(const std::string& id, const Icon& icon, const std::string& tooltip,
                                            TrayHandlers handlers) override;
  std::shared_ptr<Tray> tray(const std::string& id) override;
  Result<> open_url(const std::string& url) override;
  Result<> open_folder(const std::filesystem::path& folder) override;
  Result<> copy_text(const std::string& text) override;
  std::optional<std::filesystem::path> pick_file(const std::string& title,
                                                 const std::vector<FileFilter>& filters) override;
  Result<bool> autostart_enabled() override;
  Result<> set_autostart(bool on) override;

 private:
  std::filesystem::path autostart_file() const;

  const std::string identifier_;
  const std::string product_name_;
  std::thread::id main_thread_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Tray>> trays_;
  int trays_made_ = 0;
};

}  // namespace platform
