// On a Wayland desktop with an X server at hand (XWayland), the program
// draws its windows through X11, where their placement and keep-above work.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/automation_client.h"
#include "support/wm_display.h"

using e2e::Program;
using namespace std::chrono_literals;

// POSIX leaves this declaration to the program; the compositor's environment is copied from it.
extern char** environ;

namespace {

// A headless Wayland compositor on a socket of its own in `runtime_dir`.
class Compositor {
 public:
  // Starts weston without waiting for it; `ready` does the waiting. A failed spawn leaves `pid_`
  // at -1, and `ready` then gives false once its time is up.
  Compositor(const std::string& runtime_dir, const std::string& socket) : socket_(runtime_dir + "/" + socket) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string line = *e;
      // Both variables are dropped by prefix: the runtime directory is added again below with its
      // new value, so it occurs only once, and the compositor does not hear of the desktop the
      // tests may be running on.
      if (line.rfind("XDG_RUNTIME_DIR=", 0) != 0 && line.rfind("WAYLAND_DISPLAY=", 0) != 0) env.push_back(line);
    }
    env.push_back("XDG_RUNTIME_DIR=" + runtime_dir);
    std::vector<std::string> args = {"weston", "--backend=headless-backend.so", "--socket=" + socket, "--idle-time=0"};
    // These arrays point into the strings of `args` and `env`, so neither vector may change from
    // here until the spawn. Each array ends with a null pointer, as posix_spawnp requires.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "weston", &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // The guard matters: kill with -1 would signal every process the user may signal. Waiting after
  // the signal reaps the child, so no zombie is left.
  ~Compositor() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // The compositor listens once its socket is there.
  bool ready() {
    return Program::wait_until([&] { return std::filesystem::exists(socket_); }, 20s);
  }

 private:
  std::string socket_;
  pid_t pid_ = -1;
};

// `program` becomes part of a shell line, so pass a plain command name.
bool on_path(const char* program) {
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace

TEST(Backend, PrefersX11WhereAnXServerAnswersBesideWayland) {
  if (!on_path("weston")) GTEST_SKIP() << "weston is not installed (scripts/deps.sh installs it)";
  if (!e2e::WmDisplay::openbox_available()) GTEST_SKIP() << "openbox is not installed (scripts/deps.sh installs it)";
  auto desk = e2e::WmDisplay::start(1280, 800);
  ASSERT_TRUE(desk) << desk.error();
  // The profile comes first because the compositor and the program must share its runtime
  // directory: the bare name in WAYLAND_DISPLAY is looked up there. The program is declared last
  // and so ends before either display goes away.
  auto profile = std::make_shared<e2e::Profile>();
  std::string runtime = profile->env().at("XDG_RUNTIME_DIR");
  Compositor wayland(runtime, "wayland-vimble-test");
  ASSERT_TRUE(wayland.ready()) << "weston did not start";

  // Both displays are offered, and GDK_BACKEND is unset so that an inherited value cannot make the
  // choice for the program.
  auto app = Program::launch({.env = {{"DISPLAY", (*desk)->name()},
                                      {"WAYLAND_DISPLAY", "wayland-vimble-test"},
                                      {"GDK_BACKEND", e2e::kUnset},
                                      {"LANG", "en_US.UTF-8"},
                                      {"LANGUAGE", e2e::kUnset},
                                      {"LC_ALL", e2e::kUnset}},
                              .profile = profile});
  ASSERT_TRUE(app) << app.error();
  auto main = (*app)->window("main");
  ASSERT_TRUE(Program::wait_until([&] {
    main = (*app)->window("main");
    return main && (*main)["mapped"] == true;
  })) << "the main window was not shown";
  // Shown, so it is on one display or the other: on the X server's.
  EXPECT_TRUE((*desk)->frame_of("Vimble")) << "the main window is not on the X display";
}
