#pragma once
// Helpers for the application core's unit tests: a temporary folder, a
// predictable token vault, and an App registered with a FakeShell and a
// FakeDesktop.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/tokens.h"
#include "platform/fake/fake_desktop.h"
#include "platform/runtime.h"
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
  bool refuse = false;       // every seal fails and every sealed value stays shut
  bool unavailable = false;  // no key for now: seals fail and sealed values wait
  Result<std::string> seal(std::string_view token) override {
    if (refuse || unavailable) return fail("no key");
    return std::string(app::kSealedPrefix) + std::string(token.rbegin(), token.rend());
  }
  Result<std::optional<std::string>> open(std::string_view stored) override {
    if (!app::is_sealed(stored)) return std::optional<std::string>(std::string(stored));
    if (unavailable) return fail("keyring: no answer in time");
    if (refuse) return std::optional<std::string>();
    std::string_view body = stored.substr(app::kSealedPrefix.size());
    return std::optional<std::string>(std::string(body.rbegin(), body.rend()));
  }
};

// An App over `dir`, registered with the shell together with the desktop
// and an empty viewer; the vault is the predictable one. The App plays its
// sounds to `sounds` (none: it plays none).
struct World {
  TempDir dir;
  shell::FakeShell shell;
  std::shared_ptr<platform::FakeDesktop> desktop = std::make_shared<platform::FakeDesktop>();
  std::shared_ptr<PlainVault> vault = std::make_shared<PlainVault>();
  std::shared_ptr<app::App> app;

  explicit World(app::Settings settings = {}, rt::TimeSource& clock = rt::system_clock(), app::SoundPlayer sounds = {});
  ~World();
  // Takes the pages' calls through the program's commands over this world.
  void bridge();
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

// Runs `fn`, which must not wait on the FIFO at `fifo`; true when it came
// back by itself. One that hangs (ten seconds of real time, as a guard) is
// let go by opening the FIFO's other end, and gives false.
inline bool returns_despite_fifo(const fs::path& fifo, std::function<void()> fn) {
  auto done = std::async(std::launch::async, std::move(fn));
  if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return true;
  ::signal(SIGPIPE, SIG_IGN);  // a writer let go may find the reader gone
  int other = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  done.wait();
  if (other >= 0) ::close(other);
  return false;
}

// Waits until no task of the pool is queued or running, those the tasks
// started included (up to ten seconds of real time, as a guard against a
// hang): the tasks a test started, and those the code under test started by
// itself without a handle for the test, end before its world does.
inline bool settle_tasks() { return rt::pool().wait_idle(std::chrono::seconds(10)); }

// Whether a tab of `login` was opened: its stream view shows the channel's
// page. Runs the main loop first: the views are made from a worker.
inline bool opened_tab(shell::FakeShell& shell, const std::string& login) {
  shell.run_posted();
  for (const auto& [label, view] : shell.webviews()) {
    if (label.starts_with("s") && view.url.ends_with("/" + login)) return true;
  }
  return false;
}
}  // namespace testutil
