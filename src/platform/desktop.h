#pragma once
// Desktop services beyond windows and web views: the tray icon with its
// menu, opening addresses and folders in the user's programs, the
// clipboard, the file chooser, and start with the session (autostart).
//
// The GTK/D-Bus implementation lives in platform/gtk/; unit tests use
// platform::FakeDesktop. Like the shell, every method may be called from
// any thread; handlers run on the main thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform {

struct MenuItem {
  std::string id;    // what the menu handler receives
  std::string text;  // shown as written: the implementation escapes it for its menu protocol
  bool enabled = true;
  bool separator = false;  // a separator has neither id nor text
  bool operator==(const MenuItem&) const = default;
};

// An image as PNG bytes (the tray icon, window icons).
struct Icon {
  std::string png;
};

struct TrayHandlers {
  std::function<void()> on_activate;                   // the primary (left) click
  std::function<void(const std::string& id)> on_menu;  // an item was chosen
  // Whether a tray host shows the icon: told once it is first known, then
  // at each change (a panel that starts, restarts or goes away).
  std::function<void(bool shown)> on_shown;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual Result<> set_menu(const std::vector<MenuItem>& items) = 0;
  virtual Result<> set_tooltip(const std::string& text) = 0;
  // Whether a tray host shows the icon now; false until that is known.
  virtual bool shown() const = 0;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;  // e.g. "*.wav"
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The tray icon; works also where no tray host runs (nothing shows then).
  virtual Result<std::shared_ptr<Tray>> create_tray(const std::string& id, const Icon& icon, const std::string& tooltip,
                                                    TrayHandlers handlers) = 0;
  // The tray made with that id, or nullptr.
  virtual std::shared_ptr<Tray> tray(const std::string& id) = 0;

  // Opens an http(s) address in the default browser; nothing else is
  // accepted. Never runs a shell.
  virtual Result<> open_url(const std::string& url) = 0;
  // Opens a folder in the file manager.
  virtual Result<> open_folder(const std::filesystem::path& folder) = 0;

  // Puts plain text on the clipboard so it stays after the program ends.
  virtual Result<> copy_text(const std::string& text) = 0;

  // Shows the native file chooser and waits for it (do not call on the main
  // thread). None when the user cancelled.
  virtual std::optional<std::filesystem::path> pick_file(const std::string& title,
                                                         const std::vector<FileFilter>& filters) = 0;

  // Start with the session: an entry that runs this program with "--hidden".
  virtual Result<bool> autostart_enabled() = 0;
  virtual Result<> set_autostart(bool on) = 0;
};

// The rule open_url applies, for implementations and their fakes alike: an
// absolute http or https address with a host and no blanks or control
// characters. Anything else is refused with a text saying so.
Result<> check_web_url(const std::string& url);

}  // namespace platform
