// Sustained playback in the real program: the fixture channel page feeds its
// video through a media source, segment after segment, as the service's
// player does. Its decoded frames keep advancing well past the stream's
// eight seconds in the active tab, and go on in a tab sent to the
// background, whose page still sends its watch-time beacon: a background
// tab's view is parked out of sight, not hidden, so the engine does not
// throttle its page.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "e2e/launch.h"
#include "fake-service/fake_service.h"
#include "support/automation_client.h"
#include "support/fake_env.h"
#include "support/page_call.h"

using e2e::invoke;
using e2e::Program;
using namespace std::chrono_literals;

namespace {

// Generous: a loaded machine may start the media pipeline slowly; the
// conditions below say what must happen, the deadline only when to give up.
constexpr auto kDeadline = 90s;
// How far playback must go on, media seconds: more than the fixture
// stream's eight, so a stream that played once and stopped cannot pass.
constexpr double kSustainedS = 12;

struct Playback {
  double time = 0;
  long long frames = 0;
};

std::optional<Playback> playback(Program& app, const std::string& label) {
  auto r = app.eval(label,
                    "(function () { var v = document.getElementById('video'); if (!v || v.error) return null;"
                    " return [v.currentTime, v.getVideoPlaybackQuality().totalVideoFrames]; })()");
  if (!r || !r->is_array()) return std::nullopt;
  return Playback{(*r)[0].get<double>(), (*r)[1].get<long long>()};
}

// Waits until the view's video has played kSustainedS media seconds past
// where it is now, decoding frames all the way; says what it saw otherwise.
std::string plays_on(Program& app, const std::string& label) {
  std::optional<Playback> first;
  if (!Program::wait_until(
          [&] {
            first = playback(app, label);
            return first && first->frames > 0 && first->time > 0;
          },
          kDeadline)) {
    return label + " did not start playing";
  }
  std::optional<Playback> now;
  if (!Program::wait_until(
          [&] {
            now = playback(app, label);
            return now && now->time >= first->time + kSustainedS && now->frames > first->frames;
          },
          kDeadline)) {
    auto state = app.eval(label,
                          "(function () { var v = document.getElementById('video');"
                          " return {paused: v.paused, ready: v.readyState, error: v.error && v.error.code,"
                          " stream: window.__fixtureStream}; })()");
    return fmt::format("{} stopped: from {:.1f} s, {} frames to {:.1f} s, {} frames; {}", label, first->time,
                       first->frames, now ? now->time : -1.0, now ? now->frames : -1,
                       state ? state->dump() : state.error());
  }
  return "";
}

size_t beacons(const fake::FakeService& svc, const std::string& channel) {
  size_t n = 0;
  for (const auto& r : svc.requests_to("/fixture/beacon")) n += r.query_value("channel") == channel;
  return n;
}

}  // namespace

TEST(Playback, FramesAdvanceInTheActiveAndABackgroundTab) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto app = e2e::launch_ready({.env = e2e::fake_service_env(svc)});
  ASSERT_TRUE(app);
  ASSERT_TRUE(invoke(*app, "viewer_layout", {{"video", {0, 0, 640, 360}}, {"chat", {640, 0, 340, 360}}}).is_null());

  ASSERT_TRUE(invoke(*app, "open_channel", {{"login", "first"}}).is_null());
  EXPECT_EQ(plays_on(*app, "s1"), "");

  // The second tab takes the stage; the first plays on behind it, and its
  // page's watch-time beacon keeps reaching the service.
  ASSERT_TRUE(invoke(*app, "open_channel", {{"login", "second"}}).is_null());
  ASSERT_TRUE(Program::wait_until([&] {
    auto v = app->webview("s1");
    return v && v->is_object() && (*v)["bounds"]["x"] != 0;
  }));
  const size_t sent = beacons(svc, "first");
  EXPECT_EQ(plays_on(*app, "s1"), "");
  EXPECT_TRUE(Program::wait_until([&] { return beacons(svc, "first") >= sent + 2; }, kDeadline))
      << beacons(svc, "first") - sent << " beacons from the background tab";
  EXPECT_EQ(plays_on(*app, "s2"), "");
  EXPECT_EQ(app->stop(), 0);
}
