// The slots' web views in the real program over the fake service's pages:
// a slot's mute reaches the engine that plays its video, the program's page
// scripts run once in each top document and never in its frames, and a page
// that floods the program with messages gets only what the relay lets
// through while the program goes on answering.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake-service/fake_service.h"
#include "support/automation_client.h"
#include "support/fake_env.h"
#include "support/page_call.h"

using e2e::invoke;
using e2e::Program;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<Program> launch(const fake::FakeService& svc, std::shared_ptr<e2e::Profile> profile = {}) {
  auto p = Program::launch({.env = e2e::fake_service_env(svc), .profile = std::move(profile)});
  if (!p) ADD_FAILURE() << p.error();
  if (!p) return nullptr;
  auto ready = (*p)->wait_for("main-ui", "document.readyState === 'complete' && typeof window.vimble === 'object'");
  EXPECT_TRUE(ready) << ready.error();
  return std::move(*p);
}

// The view's state as the automation channel lists it; null when missing.
json view(Program& app, const std::string& label) {
  auto all = app.webviews();
  if (!all) return nullptr;
  for (const json& v : *all) {
    if (v["label"] == label) return v;
  }
  return nullptr;
}

// Opens a tab on stage and waits for its channel page's own document.
bool open_on_stage(Program& app, const std::string& login) {
  if (!invoke(app, "viewer_layout", {{"video", {0, 0, 640, 360}}, {"chat", {650, 0, 300, 360}}}).is_null()) {
    return false;
  }
  if (!invoke(app, "open_channel", {{"login", login}}).is_null()) return false;
  auto loaded =
      app.wait_for("s1", "location.pathname === '/" + login + "' && document.readyState === 'complete'");
  if (!loaded) ADD_FAILURE() << loaded.error();
  return loaded.has_value();
}

}  // namespace

// The slot's mute is the engine's: the page keeps its video playing with
// its own sound on, and the view stops giving it to the speakers until
// unmuted.
TEST(ViewerWeb, MutingASlotSilencesItsPlayingVideo) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto app = launch(svc);
  ASSERT_TRUE(app);
  ASSERT_TRUE(open_on_stage(*app, "loud"));
  // The service's player plays with sound; the fixture's video starts muted,
  // as pages that autoplay do, so the page turns its sound on here.
  auto sound = app->eval("s1", "(() => { const v = document.getElementById('video'); v.muted = false; v.volume = 1;"
                               " return true; })()");
  ASSERT_TRUE(sound) << sound.error();
  const std::string video_plays =
      "(() => { const v = document.getElementById('video');"
      " return !v.paused && !v.muted && v.played.length > 0 && v.played.end(0) > 0; })()";
  auto playing = app->wait_for("s1", video_plays);
  ASSERT_TRUE(playing) << playing.error();

  auto heard = [&](bool yes) {
    return Program::wait_until([&] {
      json v = view(*app, "s1");
      return !v.is_null() && v["engine_muted"] == !yes && v["playing_audio"] == true;
    });
  };
  EXPECT_TRUE(heard(true)) << view(*app, "s1").dump();
  ASSERT_TRUE(invoke(*app, "viewer_mute", {{"id", 1}}).is_null());
  EXPECT_TRUE(heard(false)) << view(*app, "s1").dump();
  EXPECT_EQ(invoke(*app, "viewer_state")["tabs"][0]["muted"], true);
  // The page is not told: its video is neither paused nor muted by it.
  auto page = app->eval("s1", video_plays);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(*page, true);

  ASSERT_TRUE(invoke(*app, "viewer_mute", {{"id", 1}}).is_null());
  EXPECT_TRUE(heard(true)) << view(*app, "s1").dump();
  EXPECT_EQ(app->stop(), 0);
}
