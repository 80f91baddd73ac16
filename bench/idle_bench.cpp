// What an idle program costs: the CPU of the real program's whole process
// tree (the program, its web, network and GPU processes and their sandbox
// helpers) over a window of time in which nothing is touched, signed in on
// the loopback fake service with its followed channels, four of them live.
// Four states, one after the other in one run:
//   1. the main window shown, no tab open;
//   2. the main window shown with one stream tab, its video paused;
//   3. the main window minimised (the tab closed again, as in 4);
//   4. the main window closed to the tray.
// Beside it, WebKitGTK's MiniBrowser showing a static copy of the main page
// as it looked in state 1 (its markup and style, no script, no animation):
// what showing those pixels costs a browser when nothing changes.
//
// The display is a private Xvfb with a window manager (openbox), so the
// window can be minimised as a user does it; the program and MiniBrowser
// both run on it. A stand-in tray host on the private bus shows the tray
// icon, so a close hides the window as it does on a desktop with a panel.
//
//   bench/idle.sh [--seconds S]     (default 60 s per state)
//
// VIMBLE_IDLE_PROGRAM may name another build of the program (a copy made
// before a change, to compare). Needs the build with the automation
// channel. Not a test: it prints, never judges.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "fake-service/fake_service.h"
#include "proc_tree.h"
#include "support/automation_client.h"
#include "support/fake_env.h"
#include "support/page_call.h"
#include "support/tray_host.h"
#include "support/wm_display.h"
#include "window_option.h"

using e2e::Program;
using namespace std::chrono_literals;

namespace {

const char* const kMiniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

// Before each window: the start animation, the first polls, the go-live
// pulse of the channels first seen live and the window manager's work on a
// new state are over by then.
constexpr auto kSettle = 15s;
constexpr auto kReadyTimeout = 60s;
// The main window's title, as the window manager sees it.
const char* const kMainTitle = "^Vimble$";

// The main page's markup with its style sheets inlined, scripts left out and
// every animation and transition stopped.
const char* const kStaticCopy = R"((() => {
  const css = Array.from(document.styleSheets).map((s) => {
    try { return Array.from(s.cssRules).map((r) => r.cssText).join('\n'); } catch (e) { return ''; }
  }).join('\n');
  const doc = document.documentElement.cloneNode(true);
  doc.querySelectorAll('script, link, style').forEach((n) => n.remove());
  const style = document.createElement('style');
  style.textContent = css + '\n*, *::before, *::after { animation: none !important; transition: none !important; }';
  doc.querySelector('head').appendChild(style);
  return '<!doctype html>\n' + doc.outerHTML;
})())";

const char* const kPlaying = R"((() => {
  const v = document.querySelector('video');
  return !!v && !v.paused && v.readyState >= 2 && v.currentTime > 0;
})())";
const char* const kPause = R"((() => {
  const v = document.querySelector('video');
  if (v) v.pause();
  return !!v && v.paused;
})())";
const char* const kPaused = "(() => { const v = document.querySelector('video'); return !!v && v.paused; })()";

struct Figures {
  double percent = 0;     // of one core over the window
  std::string breakdown;  // by process name
};

Figures measure(pid_t root, std::chrono::seconds window) {
  auto before = bench::tree(root);
  std::this_thread::sleep_for(window);
  auto after = bench::tree(root);
  const double secs = static_cast<double>(window.count());
  std::map<std::string, double> by_name;
  Figures f;
  for (const auto& [pid, cpu] : bench::cpu_seconds(before, after)) {
    f.percent += 100 * cpu / secs;
    by_name[after.at(pid).name] += 100 * cpu / secs;
  }
  for (const auto& [name, pct] : by_name) {
    f.breakdown += fmt::format("{}{} {:.2f}", f.breakdown.empty() ? "" : ", ", name, pct);
  }
  return f;
}

// A tray host for the whole run. Its thread alone runs the default main
// context, where the host serves its calls (the bench's own thread sleeps
// through the measured windows and never runs it).
class StandInTray {
 public:
  StandInTray() {
    std::promise<Result<>> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, &started] {
      support::TrayHost host;
      started.set_value(host.start_watcher());
      while (!stop_) g_main_context_iteration(nullptr, TRUE);
    });
    started_ = ready.get();
  }
  ~StandInTray() {
    stop_ = true;
    g_main_context_wakeup(nullptr);
    thread_.join();
  }
  const Result<>& started() const { return started_; }

 private:
  std::atomic<bool> stop_{false};
  Result<> started_;
  std::thread thread_;
};

// --- The program ------------------------------------------------------------------

struct Row {
  std::string what;
  Figures figures;
};

bool xdotool(const std::string& args) { return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0; }

Result<> sign_in(Program& p, fake::FakeService& svc) {
  if (json r = e2e::invoke(p, "start_login"); !r.is_null()) return fail("start_login: " + r.dump());
  if (!svc.approve()) return fail("the fake has no sign-in to approve");
  bool listed = Program::wait_until(
      [&] {
        json s = e2e::invoke(p, "get_state");
        if (s["loaded"] != true || !s["channels"].is_array()) return false;
        int live = 0;
        for (const auto& c : s["channels"]) live += c.contains("live") && !c["live"].is_null();
        return live >= 4;
      },
      kReadyTimeout);
  if (!listed) return fail("the channel list never showed the live channels");
  return {};
}

void print_row(const Row& r) {
  std::printf("%-34s %6.2f %%  (%s)\n", r.what.c_str(), r.figures.percent, r.figures.breakdown.c_str());
  std::fflush(stdout);
}

Result<std::vector<Row>> run_vimble(fake::FakeService& svc, std::chrono::seconds window, std::string& copy) {
  const char* other = std::getenv("VIMBLE_IDLE_PROGRAM");
  auto app = Program::launch({.program = other ? other : "", .env = e2e::fake_service_env(svc)});
  if (!app) return fail(app.error());
  Program& p = **app;
  if (auto ready = p.wait_for("main-ui", "document.readyState === 'complete' && typeof window.vimble === 'object'",
                              kReadyTimeout);
      !ready) {
    return fail("the main page did not come up: " + ready.error());
  }
  if (auto in = sign_in(p, svc); !in) return fail(in.error());
  std::vector<Row> rows;

  std::this_thread::sleep_for(kSettle);
  auto page = p.eval("main-ui", kStaticCopy);
  if (!page || !page->is_string()) return fail("the main page's copy: " + (page ? page->dump() : page.error()));
  copy = page->get<std::string>();
  rows.push_back({"vimble: shown, no tab", measure(p.pid(), window)});
  print_row(rows.back());

  if (json r = e2e::invoke(p, "open_channel", {{"login", "revontuli"}}); !r.is_null()) {
    return fail("open_channel: " + r.dump());
  }
  if (auto playing = p.wait_for("s1", kPlaying, kReadyTimeout); !playing) {
    return fail("the tab did not start playing: " + playing.error());
  }
  if (auto paused = p.eval("s1", kPause); !paused || *paused != true) return fail("the video did not pause");
  std::this_thread::sleep_for(kSettle);
  rows.push_back({"vimble: shown, one paused tab", measure(p.pid(), window)});
  if (auto still = p.eval("s1", kPaused); !still || *still != true) rows.back().figures.breakdown += " [played again]";
  print_row(rows.back());

  if (json r = e2e::invoke(p, "viewer_close", {{"id", 1}}); !r.is_null()) return fail("viewer_close: " + r.dump());
  if (!Program::wait_until([&] { return !p.webview("s1"); })) return fail("the tab's view did not close");

  // The window manager may not list the window as visible yet right after
  // the tab's view went away: asked again until it does.
  if (!Program::wait_until(
          [&] { return xdotool(fmt::format("search --onlyvisible --name '{}' windowminimize", kMainTitle)); })) {
    return fail("xdotool could not minimise the main window");
  }
  if (!Program::wait_until([&] {
        auto w = p.window("main");
        return w && (*w)["minimized"] == true;
      })) {
    return fail("the main window did not minimise");
  }
  std::this_thread::sleep_for(kSettle);
  rows.push_back({"vimble: minimised", measure(p.pid(), window)});
  print_row(rows.back());

  if (auto closed = p.close_window("main"); !closed) return fail("close: " + closed.error());
  if (!Program::wait_until([&] {
        auto w = p.window("main");
        return w && (*w)["visible"] == false;
      })) {
    return fail("the main window did not hide");
  }
  std::this_thread::sleep_for(kSettle);
  rows.push_back({"vimble: closed to the tray", measure(p.pid(), window)});
  print_row(rows.back());
  p.stop();
  return rows;
}

Result<Row> run_minibrowser(fake::FakeService& svc, const std::string& copy, std::chrono::seconds window) {
  auto dir = std::filesystem::temp_directory_path() / fmt::format("vimble-idle-{}", ::getpid());
  std::filesystem::create_directories(dir);
  std::error_code ec;
  std::filesystem::copy_file("ui/logo.png", dir / "logo.png", std::filesystem::copy_options::overwrite_existing, ec);
  std::ofstream(dir / "index.html") << copy;
  svc.clear_requests();
  auto browser = Program::launch(
      {.args = {"file://" + (dir / "index.html").string()}, .program = kMiniBrowser, .automation = false});
  if (!browser) return fail(browser.error());
  // Its page has loaded once the avatars are asked for (a slow start on a
  // busy machine is not the cost of showing it).
  if (!Program::wait_until([&] { return !svc.requests().empty(); }, kReadyTimeout)) {
    return fail("MiniBrowser did not load the copy's images: " + (*browser)->err());
  }
  std::this_thread::sleep_for(kSettle);
  Row row{"minibrowser: static copy, shown", measure((*browser)->pid(), window)};
  if (::kill((*browser)->pid(), 0) != 0) row.figures.breakdown += " [MiniBrowser ended during the window]";
  (*browser)->stop();
  std::filesystem::remove_all(dir, ec);
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  const auto given = bench::window_option(argc, argv, 60s, "idle_bench");
  if (!given) return 2;
  const std::chrono::seconds window = *given;
  if (::access(kMiniBrowser, X_OK) != 0) {
    std::fprintf(stderr, "idle_bench: MiniBrowser is not at %s (package libwebkit2gtk-4.1-dev's tools)\n",
                 kMiniBrowser);
    return 1;
  }
  if (!e2e::WmDisplay::openbox_available()) {
    std::fprintf(stderr, "idle_bench: needs openbox (the window manager that minimises the window)\n");
    return 1;
  }
  auto desk = e2e::WmDisplay::start(1600, 1000);
  if (!desk) {
    std::fprintf(stderr, "idle_bench: the display did not start: %s\n", desk.error().c_str());
    return 1;
  }
  ::setenv("DISPLAY", (*desk)->name().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");

  StandInTray tray;
  if (!tray.started()) {
    std::fprintf(stderr, "idle_bench: the stand-in tray host did not start: %s\n", tray.started().error().c_str());
    return 1;
  }

  fake::Options options;
  options.device_interval = 1;
  fake::FakeService svc(options);
  if (!svc.start()) {
    std::fprintf(stderr, "idle_bench: the fake service did not start\n");
    return 1;
  }
  std::printf("CPU of the whole process tree, %% of one core over %llds, by process name in brackets\n",
              static_cast<long long>(window.count()));
  std::fflush(stdout);
  std::string copy;
  auto rows = run_vimble(svc, window, copy);
  if (!rows) {
    std::fprintf(stderr, "idle_bench: %s\n", rows.error().c_str());
    return 1;
  }
  auto mini = run_minibrowser(svc, copy, window);
  if (!mini) {
    std::fprintf(stderr, "idle_bench: MiniBrowser: %s\n", mini.error().c_str());
    return 1;
  }
  print_row(*mini);
  const double base = mini->figures.percent;
  std::printf("\n%-34s %8s %10s\n", "state", "% core", "x minibrsr");
  for (const Row& r : *rows) {
    std::printf("%-34s %8.2f %10s\n", r.what.c_str(), r.figures.percent,
                base > 0 ? fmt::format("{:.2f}", r.figures.percent / base).c_str() : "-");
  }
  std::printf("%-34s %8.2f\n", mini->what.c_str(), base);
  return 0;
}
