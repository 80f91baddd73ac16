// Memory and CPU of playing tabs: the real program with 0, 1, 2 and 4 tabs
// open on the loopback fake service (each tab its channel page, playing the
// fixture stream, and its pop-out chat), beside WebKitGTK's MiniBrowser
// showing the same pages, one browser tab per page.
//
// For each count, each program is started afresh in a home folder of its
// own; once every video plays and the start has settled, the CPU time
// (utime + stime) of the whole process tree (the program, its web, network
// and GPU processes and their sandbox helpers) is read at the start and the
// end of the measuring window, and the tree's PSS at its end, so shared
// pages are counted once. "CPU per tab" is the tree's CPU above the same
// program's own figure with no tab, divided by the tabs.
//
// A playing tab in the program is one whose stream view's video element is
// playing (asked through the automation channel). MiniBrowser cannot be
// asked, so its marker is the fake's record of each channel page's video
// request; both are left the same settling time after their markers.
//
// What differs, as a user has it: the program shows its main page with the
// active tab's stream and chat views on it and keeps the other tabs' views
// hidden; MiniBrowser shows one of its tabs and has about:blank for none.
// The program's page processes run in WebKit's bubblewrap sandbox where it
// can start (its bwrap and xdg-dbus-proxy helpers are in its tree);
// MiniBrowser runs without one, its default.
//
//   bench/tabs.sh [--seconds S] [--tabs 0,1,2,4]
//   (build/test/bench/tabs_bench under a display and session bus of its own)
//
// Needs the build with the automation channel. Not a test: it prints, never
// judges.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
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

using e2e::Program;
using namespace std::chrono_literals;

namespace {

const char* const kMiniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

// After the last playing marker, before the window opens: the late parts of
// a start (the chat's and the channel page's timers, the media pipeline
// reaching its steady state, the player's registry of plugins) are not the
// cost of playing.
constexpr auto kSettle = 5s;
// How long a page may take to load and start its video on a loaded machine.
constexpr auto kPlayingTimeout = 60s;
// The stage's boxes the main page would report: a 960x540 player with the
// chat beside it.
const json kVideoBox = {0, 0, 960, 540};
const json kChatBox = {960, 0, 340, 540};

const char* const kPlaying = R"((() => {
  const v = document.querySelector('video');
  return !!v && !v.paused && v.readyState >= 2 && v.currentTime > 0;
})())";

// At the end of the window: still playing.
const char* const kStillPlaying = R"((() => {
  const v = document.querySelector('video');
  return !!v && !v.paused && !v.ended && !v.error;
})())";
// What the end-of-window check prints for a video that no longer plays.
const char* const kVideoState = R"((() => {
  const v = document.querySelector('video');
  return v ? {paused: v.paused, ended: v.ended, time: v.currentTime, ready: v.readyState,
              error: v.error && v.error.code, visibility: document.visibilityState} : null;
})())";

std::string channel(int tab) { return fmt::format("benchtab{}", tab); }

long long pss_kib(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::atoll(line.c_str() + 4);
  }
  return 0;
}

struct Figures {
  double pss_mib = 0;
  double cpu_secs = 0;
  std::string breakdown;  // PSS by process name
};

Figures measure(pid_t root, std::chrono::seconds window) {
  auto before = bench::tree(root);
  std::this_thread::sleep_for(window);
  auto after = bench::tree(root);
  Figures f;
  std::map<std::string, std::pair<int, long long>> by_name;  // count, PSS KiB
  long long total_kib = 0;
  for (const auto& [pid, cpu] : bench::cpu_seconds(before, after)) f.cpu_secs += cpu;
  for (const auto& [pid, p] : after) {
    long long kib = pss_kib(pid);
    total_kib += kib;
    auto& [count, sum] = by_name[p.name];
    ++count;
    sum += kib;
  }
  f.pss_mib = static_cast<double>(total_kib) / 1024;
  for (const auto& [name, cs] : by_name) {
    f.breakdown += fmt::format("{}{}{} {:.0f}", f.breakdown.empty() ? "" : ", ", name,
                               cs.first > 1 ? fmt::format(" x{}", cs.first) : "",
                               static_cast<double>(cs.second) / 1024);
  }
  return f;
}

// --- The two programs -------------------------------------------------------------

Result<Figures> run_vimble(const fake::FakeService& svc, int tabs, std::chrono::seconds window) {
  auto app = Program::launch({.env = e2e::fake_service_env(svc)});
  if (!app) return fail(app.error());
  Program& p = **app;
  if (auto ready = p.wait_for("main-ui", "document.readyState === 'complete' && typeof window.vimble === 'object'",
                              kPlayingTimeout);
      !ready) {
    return fail("the main page did not come up: " + ready.error());
  }
  if (json r = e2e::invoke(p, "viewer_layout", {{"video", kVideoBox}, {"chat", kChatBox}}); !r.is_null()) {
    return fail("viewer_layout: " + r.dump());
  }
  for (int t = 1; t <= tabs; ++t) {
    if (json r = e2e::invoke(p, "open_channel", {{"login", channel(t)}}); !r.is_null()) {
      return fail("open_channel: " + r.dump());
    }
  }
  for (int t = 1; t <= tabs; ++t) {
    if (auto playing = p.wait_for(fmt::format("s{}", t), kPlaying, kPlayingTimeout); !playing) {
      return fail(fmt::format("tab {} did not start playing: {}", t, playing.error()));
    }
  }
  std::this_thread::sleep_for(kSettle);
  Figures f = measure(p.pid(), window);
  for (int t = 1; t <= tabs; ++t) {
    auto still = p.eval(fmt::format("s{}", t), kStillPlaying);
    if (!still || *still != true) {
      auto state = p.eval(fmt::format("s{}", t), kVideoState);
      f.breakdown += fmt::format(" [tab {} no longer playing at the end: {}]", t,
                                 state ? state->dump() : state.error());
    }
  }
  p.stop();
  return f;
}

// Whether the fake has served the video to the channel page of every tab.
bool videos_requested(const fake::FakeService& svc, int tabs) {
  auto requests = svc.requests_to("/fixture/stream/init.mp4");
  for (int t = 1; t <= tabs; ++t) {
    std::string page = "/" + channel(t);
    bool seen = false;
    for (const auto& r : requests) {
      auto referer = r.header("referer");
      if (referer && referer->size() >= page.size() &&
          referer->compare(referer->size() - page.size(), page.size(), page) == 0) {
        seen = true;
      }
    }
    if (!seen) return false;
  }
  return true;
}

Result<Figures> run_minibrowser(fake::FakeService& svc, int tabs, std::chrono::seconds window) {
  std::vector<std::string> args;
  for (int t = 1; t <= tabs; ++t) {
    args.push_back(svc.base_url() + "/" + channel(t));
    args.push_back(svc.base_url() + "/popout/" + channel(t) + "/chat?darkpopout");
  }
  // With no address it would go to its home page on the internet.
  if (args.empty()) args.push_back("about:blank");
  svc.clear_requests();
  auto browser = Program::launch({.args = args, .program = kMiniBrowser, .automation = false});
  if (!browser) return fail(browser.error());
  if (!Program::wait_until([&] { return videos_requested(svc, tabs); }, kPlayingTimeout)) {
    return fail("MiniBrowser did not ask for every channel page's video: " + (*browser)->err());
  }
  std::this_thread::sleep_for(kSettle);
  Figures f = measure((*browser)->pid(), window);
  if (::kill((*browser)->pid(), 0) != 0) f.breakdown += " [MiniBrowser ended during the window]";
  (*browser)->stop();
  return f;
}

// --- Printing ---------------------------------------------------------------------

struct Row {
  int tabs;
  Figures vimble, mini;
};

std::string ratio(double a, double b) { return b > 0 ? fmt::format("{:.2f}", a / b) : "-"; }

void print_table(const std::vector<Row>& rows, std::chrono::seconds window) {
  const Row* idle = nullptr;
  for (const Row& r : rows) {
    if (r.tabs == 0) idle = &r;
  }
  std::printf(
      "\nprocess tree PSS (MiB) and CPU (%% of one core over %llds); CPU per tab is above the same program's "
      "0-tab figure\n",
      static_cast<long long>(window.count()));
  std::printf("%4s | %9s %9s %6s | %9s %9s %6s | %11s %11s %6s\n", "tabs", "vimble", "minibrsr", "ratio", "vimble",
              "minibrsr", "ratio", "vimble/tab", "minibr/tab", "ratio");
  const double secs = static_cast<double>(window.count());
  for (const Row& r : rows) {
    double vc = 100 * r.vimble.cpu_secs / secs, mc = 100 * r.mini.cpu_secs / secs;
    std::string vt = "-", mt = "-", rt = "-";
    if (r.tabs > 0 && idle) {
      double vper = 100 * (r.vimble.cpu_secs - idle->vimble.cpu_secs) / secs / r.tabs;
      double mper = 100 * (r.mini.cpu_secs - idle->mini.cpu_secs) / secs / r.tabs;
      vt = fmt::format("{:.1f}", vper);
      mt = fmt::format("{:.1f}", mper);
      rt = ratio(vper, mper);
    }
    std::printf("%4d | %9.0f %9.0f %6s | %9.1f %9.1f %6s | %11s %11s %6s\n", r.tabs, r.vimble.pss_mib, r.mini.pss_mib,
                ratio(r.vimble.pss_mib, r.mini.pss_mib).c_str(), vc, mc, ratio(vc, mc).c_str(), vt.c_str(), mt.c_str(),
                rt.c_str());
  }
  std::fflush(stdout);
}

void usage() { std::fprintf(stderr, "usage: tabs_bench [--seconds S] [--tabs 0,1,2,4]\n"); }

}  // namespace

int main(int argc, char** argv) {
  std::chrono::seconds window = 30s;
  std::vector<int> counts{0, 1, 2, 4};
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      int s = std::atoi(argv[++i]);
      if (s <= 0) return usage(), 2;
      window = std::chrono::seconds(s);
    } else if (arg == "--tabs" && i + 1 < argc) {
      counts.clear();
      std::istringstream list(argv[++i]);
      for (std::string n; std::getline(list, n, ',');) {
        int c = std::atoi(n.c_str());
        if (c < 0 || c > 20 || n.empty()) return usage(), 2;
        counts.push_back(c);
      }
    } else {
      return usage(), 2;
    }
  }
  if (::access(kMiniBrowser, X_OK) != 0) {
    std::fprintf(stderr, "tabs_bench: MiniBrowser is not at %s (package libwebkit2gtk-4.1-dev's tools)\n",
                 kMiniBrowser);
    return 1;
  }
  fake::FakeService svc;
  if (!svc.start()) {
    std::fprintf(stderr, "tabs_bench: the fake service did not start\n");
    return 1;
  }
  std::vector<Row> rows;
  for (int tabs : counts) {
    Row row{tabs, {}, {}};
    auto v = run_vimble(svc, tabs, window);
    if (!v) {
      std::fprintf(stderr, "tabs_bench: vimble with %d tabs: %s\n", tabs, v.error().c_str());
      return 1;
    }
    row.vimble = *v;
    std::printf("vimble, %d tabs: %.0f MiB PSS, %.2f s CPU (%s)\n", tabs, v->pss_mib, v->cpu_secs,
                v->breakdown.c_str());
    std::fflush(stdout);
    auto m = run_minibrowser(svc, tabs, window);
    if (!m) {
      std::fprintf(stderr, "tabs_bench: MiniBrowser with %d tabs: %s\n", tabs, m.error().c_str());
      return 1;
    }
    row.mini = *m;
    std::printf("minibrowser, %d tabs: %.0f MiB PSS, %.2f s CPU (%s)\n", tabs, m->pss_mib, m->cpu_secs,
                m->breakdown.c_str());
    std::fflush(stdout);
    rows.push_back(row);
  }
  print_table(rows, window);
  return 0;
}
