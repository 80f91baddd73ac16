#pragma once
// Helpers for the application core's unit tests: a temporary folder, a
// desktop without a desktop, a predictable token vault, and an App
// registered with a FakeShell.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/tokens.h"
#include "platform/desktop.h"
#include "shell/fake/fake_shell.h"

namespace testutil {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vimble-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Seals as "vimble-sealed:1:<token reversed>", so files are predictable.
class PlainVault : public app::TokenVault {
 public:
  bool refuse = false;  // every seal fails and every sealed value stays shut
  Result<std::string> seal(std::string_view token) override {
    if (refuse) return fail("no key");
    return std::string(app::kSealedPrefix) + std::string(token.rbegin(), token.rend());
  }
  std::optional<std::string> open(std::string_view stored) override {
    if (!app::is_sealed(stored)) return std::string(stored);
    if (refuse) return std::nullopt;
    std::string_view body = stored.substr(app::kSealedPrefix.size());
    return std::string(body.rbegin(), body.rend());
  }
};

// Desktop services as records.
class TestDesktop : public platform::Desktop {
 public:
  struct TrayRecord : platform::Tray {
    std::mutex* mutex;
    std::vector<platform::MenuItem> menu;
    std::string tooltip;
    platform::TrayHandlers handlers;
    std::string fail_menu;
    Result<> set_menu(const std::vector<platform::MenuItem>& items) override {
      std::lock_guard lock(*mutex);
      if (!fail_menu.empty()) return fail(fail_menu);
      menu = items;
      return {};
    }
    Result<> set_tooltip(const std::string& text) override {
      std::lock_guard lock(*mutex);
      tooltip = text;
      return {};
    }
  };

  std::mutex mutex;
  std::map<std::string, std::shared_ptr<TrayRecord>> trays;
  std::vector<std::string> urls;
  std::vector<fs::path> folders;
  std::string clipboard;
  bool autostart = false;
  std::string autostart_error;  // set_autostart and autostart_enabled fail with it
  std::string clipboard_error;

  Result<std::shared_ptr<platform::Tray>> create_tray(const std::string& id, const platform::Icon&,
                                                      const std::string& tooltip,
                                                      platform::TrayHandlers handlers) override {
    std::lock_guard lock(mutex);
    auto t = std::make_shared<TrayRecord>();
    t->mutex = &mutex;
    t->tooltip = tooltip;
    t->handlers = std::move(handlers);
    trays[id] = t;
    return std::shared_ptr<platform::Tray>(t);
  }
  std::shared_ptr<platform::Tray> tray(const std::string& id) override {
    std::lock_guard lock(mutex);
    auto it = trays.find(id);
    return it == trays.end() ? nullptr : it->second;
  }
  std::shared_ptr<TrayRecord> record(const std::string& id) {
    std::lock_guard lock(mutex);
    auto it = trays.find(id);
    return it == trays.end() ? nullptr : it->second;
  }
  Result<> open_url(const std::string& url) override {
    std::lock_guard lock(mutex);
    urls.push_back(url);
    return {};
  }
  Result<> open_folder(const fs::path& folder) override {
    std::lock_guard lock(mutex);
    folders.push_back(folder);
    return {};
  }
  Result<> copy_text(const std::string& text) override {
    std::lock_guard lock(mutex);
    if (!clipboard_error.empty()) return fail(clipboard_error);
    clipboard = text;
    return {};
  }
  std::optional<fs::path> pick_file(const std::string&, const std::vector<platform::FileFilter>&) override {
    return std::nullopt;
  }
  Result<bool> autostart_enabled() override {
    std::lock_guard lock(mutex);
    if (!autostart_error.empty()) return fail(autostart_error);
    return autostart;
  }
  Result<> set_autostart(bool on) override {
    std::lock_guard lock(mutex);
    if (!autostart_error.empty()) return fail(autostart_error);
    autostart = on;
    return {};
  }
};

// An App over `dir`, registered with the shell together with the desktop
// and an empty viewer; the vault is the predictable one.
struct World {
  TempDir dir;
  shell::FakeShell shell;
  std::shared_ptr<TestDesktop> desktop = std::make_shared<TestDesktop>();
  std::shared_ptr<PlainVault> vault = std::make_shared<PlainVault>();
  std::shared_ptr<app::App> app;

  explicit World(app::Settings settings = {}, rt::TimeSource& clock = rt::system_clock());
  ~World();
  app::Settings settings() {
    auto st = app->state.lock();
    return st->settings;
  }
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : shell.emitted()) out.push_back(e.event);
    return out;
  }
};

}  // namespace testutil

namespace testutil {
// The process's log, started once for the whole test run in a folder of
// its own; tests look for their lines in it.
std::string log_text();
}  // namespace testutil

namespace testutil {
// A plain hidden window spec with the label.
inline shell::WindowSpec window_spec(const std::string& label) {
  shell::WindowSpec s;
  s.label = label;
  s.visible = false;
  return s;
}
// Polls `ready` until it holds (up to ten seconds of real time, as a guard
// against a hang, not as a measure).
template <class F>
bool eventually(F ready) {
  for (int i = 0; i < 5000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return ready();
}
}  // namespace testutil
