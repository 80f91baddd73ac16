// What a background tab's page still does: the real program on the loopback
// fake service with two tabs, each its channel page playing the fixture
// stream. The first tab is sent to the background by opening the second;
// once both play and the start has settled, both pages are read at the
// start and the end of the same window (60 s unless told):
//
//   decoded frames    the video's getVideoPlaybackQuality().totalVideoFrames
//   media seconds     how far its currentTime went
//   timer ticks       of the page's 100 ms interval
//   animation frames  requestAnimationFrame callbacks
//   beacons           watch-time beacons the fake received from the page (one each 10 s)
//
// The active tab's figures stand beside the background tab's as the
// reference, with what a page running at full speed would do.
//
//   bench/background.sh [--seconds S]
//   (build/test/bench/background_bench under a display and session bus of its own)
//
// Needs the build with the automation channel. Not a test: it prints, never
// judges.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "fake-service/fake_service.h"
#include "support/automation_client.h"
#include "support/fake_env.h"
#include "support/page_call.h"
#include "window_option.h"

using e2e::Program;
using namespace std::chrono_literals;

namespace {

// How long a page may take to load and start its video on a loaded machine.
constexpr auto kPlayingTimeout = 60s;
// After both play, before the window opens: the start's own work is not
// what a background tab costs.
constexpr auto kSettle = 5s;
// The fixture page's own rates (tests/fake-service/web/player.js).
constexpr double kFps = 30;
constexpr double kTickMs = 100;
constexpr double kBeaconS = 10;
constexpr double kDisplayHz = 60;

const char* const kPlaying = R"((() => {
  const v = document.getElementById('video');
  return !!v && !v.paused && v.readyState >= 2 && v.currentTime > 0 && !!window.__fixtureActivity;
})())";

const char* const kRead = R"((() => {
  const v = document.getElementById('video'), a = window.__fixtureActivity;
  return {frames: v.getVideoPlaybackQuality().totalVideoFrames, time: v.currentTime, ticks: a.ticks,
          animation: a.frames, paused: v.paused, hidden: document.hidden};
})())";

struct Reading {
  double frames = 0, time = 0, ticks = 0, animation = 0, beacons = 0;
  bool paused = false;
};

size_t beacons(const fake::FakeService& svc, const std::string& channel) {
  size_t n = 0;
  for (const auto& r : svc.requests_to("/fixture/beacon")) n += r.query_value("channel") == channel;
  return n;
}

Result<Reading> read(Program& p, const fake::FakeService& svc, const std::string& label, const std::string& channel) {
  auto r = p.eval(label, kRead);
  if (!r) return fail(label + ": " + r.error());
  if (!r->is_object()) return fail(label + ": " + r->dump());
  return Reading{(*r)["frames"].get<double>(),    (*r)["time"].get<double>(),    (*r)["ticks"].get<double>(),
                 (*r)["animation"].get<double>(), double(beacons(svc, channel)), (*r)["paused"].get<bool>()};
}

}  // namespace

int main(int argc, char** argv) {
  const auto given = bench::window_option(argc, argv, 60s, "background_bench");
  if (!given) return 2;
  const std::chrono::seconds window = *given;
  fake::FakeService svc;
  if (!svc.start()) {
    std::fprintf(stderr, "background_bench: the fake service did not start\n");
    return 1;
  }
  auto app = Program::launch({.env = e2e::fake_service_env(svc)});
  if (!app) {
    std::fprintf(stderr, "background_bench: %s\n", app.error().c_str());
    return 1;
  }
  Program& p = **app;
  auto give_up = [&](const std::string& why) {
    std::fprintf(stderr, "background_bench: %s\n", why.c_str());
    p.stop();
    return 1;
  };
  if (auto ready = p.wait_for("main-ui", "document.readyState === 'complete' && typeof window.vimble === 'object'",
                              kPlayingTimeout);
      !ready) {
    return give_up("the main page did not come up: " + ready.error());
  }
  if (json r = e2e::invoke(p, "viewer_layout", {{"video", {0, 0, 960, 540}}, {"chat", {960, 0, 340, 540}}});
      !r.is_null()) {
    return give_up("viewer_layout: " + r.dump());
  }
  // The first tab plays before the second sends it to the background.
  const std::string bg = "benchback", fg = "benchfront";
  if (json r = e2e::invoke(p, "open_channel", {{"login", bg}}); !r.is_null()) return give_up(r.dump());
  if (auto playing = p.wait_for("s1", kPlaying, kPlayingTimeout); !playing) {
    return give_up("the first tab did not start playing: " + playing.error());
  }
  if (json r = e2e::invoke(p, "open_channel", {{"login", fg}}); !r.is_null()) return give_up(r.dump());
  if (auto playing = p.wait_for("s2", kPlaying, kPlayingTimeout); !playing) {
    return give_up("the second tab did not start playing: " + playing.error());
  }
  std::this_thread::sleep_for(kSettle);
  auto b0 = read(p, svc, "s1", bg), f0 = read(p, svc, "s2", fg);
  if (!b0 || !f0) return give_up(!b0 ? b0.error() : f0.error());
  std::this_thread::sleep_for(window);
  auto b1 = read(p, svc, "s1", bg), f1 = read(p, svc, "s2", fg);
  if (!b1 || !f1) return give_up(!b1 ? b1.error() : f1.error());
  p.stop();

  const double secs = static_cast<double>(window.count());
  std::printf("\nwhat each tab's page did over %.0f s\n", secs);
  std::printf("%-18s %12s %12s %12s\n", "", "background", "active", "full speed");
  auto row = [&](const char* what, double b, double f, double full) {
    std::printf("%-18s %12.0f %12.0f %12.0f\n", what, b, f, full);
  };
  row("decoded frames", b1->frames - b0->frames, f1->frames - f0->frames, kFps * secs);
  row("media seconds", b1->time - b0->time, f1->time - f0->time, secs);
  row("timer ticks", b1->ticks - b0->ticks, f1->ticks - f0->ticks, secs * 1000 / kTickMs);
  row("animation frames", b1->animation - b0->animation, f1->animation - f0->animation, kDisplayHz * secs);
  row("beacons", b1->beacons - b0->beacons, f1->beacons - f0->beacons, secs / kBeaconS);
  if (b1->paused) std::printf("(the background tab's video was paused at the end)\n");
  std::fflush(stdout);
  return 0;
}
