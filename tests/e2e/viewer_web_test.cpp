// The slots' web views in the real program over the fake service's pages:
// a slot's mute reaches the engine that plays its video, the program's page
// scripts run once in each top document and never in its frames, and a page
// that floods the program with messages gets only what the relay lets
// through while the program goes on answering.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "e2e/launch.h"
#include "fake-service/fake_service.h"
#include "support/automation_client.h"
#include "support/fake_env.h"
#include "support/page_call.h"

using e2e::invoke;
using e2e::Program;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<Program> launch(const fake::FakeService& svc, std::shared_ptr<e2e::Profile> profile = {}) {
  return e2e::launch_ready({.env = e2e::fake_service_env(svc), .profile = std::move(profile)});
}

// The view's state as the automation channel lists it; null when missing.
json view(Program& app, const std::string& label) { return app.webview(label).value_or(nullptr); }

// Opens a tab on stage and waits for its channel page's own document.
bool open_on_stage(Program& app, const std::string& login) {
  if (!invoke(app, "viewer_layout", {{"video", {0, 0, 640, 360}}, {"chat", {650, 0, 300, 360}}}).is_null()) {
    return false;
  }
  if (!invoke(app, "open_channel", {{"login", login}}).is_null()) return false;
  auto loaded = app.wait_for("s1", "location.pathname === '/" + login + "' && document.readyState === 'complete'");
  if (!loaded) ADD_FAILURE() << loaded.error();
  return loaded.has_value();
}

}  // namespace

// Every chat view loads the emote add-ons' loader from the configured
// address: here the fake's, whose script reports that it ran in the chat.
TEST(ViewerWeb, TheChatsEmoteAddOnScriptComesFromTheConfiguredAddress) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto app = launch(svc);
  ASSERT_TRUE(app);
  ASSERT_TRUE(open_on_stage(*app, "emotes"));
  auto marked = app->wait_for("c1", "document.documentElement.getAttribute('data-emote-addons') === 'fake'");
  ASSERT_TRUE(marked) << marked.error();
  ASSERT_TRUE(Program::wait_until([&] { return !svc.requests_to("/emote-addons/ran").empty(); }));
  auto ran = svc.requests_to("/emote-addons/ran");
  EXPECT_EQ(ran.front().query_value("page"), svc.base_url() + "/popout/emotes/chat?darkpopout");
  auto loads = svc.requests_to("/emote-addons/script.min.js");
  ASSERT_FALSE(loads.empty());
  EXPECT_TRUE(loads.front().query_value("_").has_value()) << "a fresh copy each time";
}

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
  auto sound = app->eval("s1",
                         "(() => { const v = document.getElementById('video'); v.muted = false; v.volume = 1;"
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

namespace {

// The user's own script of the stream views (the ad-blocking piece), here a
// probe: it is the one part of a stream view's initialization script with
// no guard of its own, so it counts every run the engine gives the script.
constexpr const char* kProbe = "window.__probeRuns = (window.__probeRuns || 0) + 1;\n";

std::shared_ptr<e2e::Profile> profile_with_probe() {
  auto profile = std::make_shared<e2e::Profile>();
  std::filesystem::path dir = std::filesystem::path(profile->root()) / "config" / "com.morvikstead.vimble";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "adblock.js") << kProbe;
  return profile;
}

}  // namespace

// A stream view's initialization script runs once in each top document at
// its start, never in a frame of the page, and again in a new document.
TEST(ViewerWeb, TheInitScriptRunsOncePerTopDocumentAndNeverInAFrame) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto app = launch(svc, profile_with_probe());
  ASSERT_TRUE(app);
  ASSERT_TRUE(invoke(*app, "set_settings", {{"adblock", true}}).is_null());
  ASSERT_TRUE(open_on_stage(*app, "framed"));
  const std::string runs = "window.__vimble === true && window.__probeRuns";
  auto once = app->wait_for("s1", runs);
  ASSERT_TRUE(once) << once.error();
  EXPECT_EQ(*once, 1);

  // A frame of the service's own origin, so the top page can look into it
  // once the frame's document has run its own script.
  auto added = app->eval("s1",
                         "(() => { const f = document.createElement('iframe'); f.id = 'probe-frame';"
                         " f.src = '/fixture/frame'; document.body.appendChild(f); return true; })()");
  ASSERT_TRUE(added) << added.error();
  auto frame = app->wait_for("s1",
                             "(() => { const f = document.getElementById('probe-frame');"
                             " const d = f && f.contentDocument; return !!d && d.readyState === 'complete' &&"
                             " f.contentWindow.location.pathname === '/fixture/frame' &&"
                             " d.querySelector('p') !== null; })()");
  ASSERT_TRUE(frame) << frame.error();
  auto inside = app->eval("s1",
                          "(() => { const w = document.getElementById('probe-frame').contentWindow;"
                          " return [w.__probeRuns === undefined, w.__vimble === undefined,"
                          " w.__vimbleVisibleOn === undefined]; })()");
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ(*inside, json({true, true, true}));

  // A raid moves the page without a new document: no second run.
  auto raided = app->eval("s1", "window.__fixtureRaid('moved_on'), true");
  ASSERT_TRUE(raided) << raided.error();
  EXPECT_TRUE(Program::wait_until([&] { return invoke(*app, "viewer_state")["tabs"][0]["login"] == "moved_on"; }));
  auto same = app->eval("s1", "window.__probeRuns");
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(*same, 1);

  // A reload is a new document: the script runs in it once again.
  auto before = app->eval("s1", "performance.timeOrigin");
  ASSERT_TRUE(before) << before.error();
  auto reload = app->eval("s1", "setTimeout(() => location.reload(), 0), true");
  ASSERT_TRUE(reload) << reload.error();
  auto again = app->wait_for(
      "s1", "performance.timeOrigin !== " + before->dump() + " && document.readyState === 'complete' && " + runs);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, 1);
  EXPECT_EQ(app->stop(), 0);
}

namespace {

// Posts from the stream page's own world the way the program's page-world
// scripts do: an event on the top document that the relay picks up.
std::string post_script(const std::string& body) {
  return "(() => { const post = (t) => document.dispatchEvent(new CustomEvent('vimble-page-message', "
         "{ detail: t })); " +
         body + " })()";
}

// Posts the message until the slot shows its effect (the relay may be out of
// room for a while after a burst).
bool nav_until(Program& app, const std::string& login) {
  return Program::wait_until([&] {
    (void)app.eval("s1", post_script("post('vimble:nav:" + login + "'); return true;"));
    json tabs = invoke(app, "viewer_state")["tabs"];
    return tabs.size() == 1 && tabs[0]["login"] == login;
  });
}

}  // namespace

// A page that posts thousands of messages, and messages of 1 MiB: the relay
// lets through only short ones at its own rate, the program answers its
// commands all along, and the one message that should take effect does.
TEST(ViewerWeb, AFloodOfPageMessagesLeavesTheProgramAnswering) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto app = launch(svc);
  ASSERT_TRUE(app);
  ASSERT_TRUE(open_on_stage(*app, "flooded"));
  auto settled = app->wait_for("s1", "window.__vimble === true");
  ASSERT_TRUE(settled) << settled.error();

  // 1 MiB links to a channel, each within what the shell itself takes: were
  // they let through, each would open that channel's tab.
  auto big = app->eval("s1", post_script("const head = 'vimble:open:' + location.origin + '/bigchan?pad=';"
                                         " const text = head + 'x'.repeat((1 << 20) - head.length);"
                                         " for (let i = 0; i < 20; i++) post(text); return text.length;"));
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(*big, 1 << 20);
  ASSERT_TRUE(nav_until(*app, "after_big")) << invoke(*app, "viewer_state").dump();
  json tabs = invoke(*app, "viewer_state")["tabs"];
  ASSERT_EQ(tabs.size(), 1u) << tabs.dump();

  // Every "hello" that reaches the program runs a relayout, which tells the
  // main page "viewer-state": the main page counts them.
  auto counting = app->eval("main-ui",
                            "(window.__states = 0,"
                            " vimble.listen('viewer-state', () => window.__states++).then(() => true))");
  ASSERT_TRUE(counting) << counting.error();
  constexpr int kRounds = 4;
  constexpr int kPerRound = 5000;
  for (int round = 0; round < kRounds; ++round) {
    auto sent = app->eval("s1", post_script("window.__floodStart = window.__floodStart || Date.now();"
                                            " for (let i = 0; i < " +
                                            std::to_string(kPerRound) +
                                            "; i++) post('vimble:hello');"
                                            " window.__floodEnd = Date.now(); return true;"));
    ASSERT_TRUE(sent) << sent.error();
    json state = invoke(*app, "viewer_state");
    ASSERT_FALSE(state.contains("error")) << "no answer after round " << round << ": " << state.dump();
  }
  ASSERT_TRUE(nav_until(*app, "final_one")) << invoke(*app, "viewer_state").dump();
  EXPECT_TRUE(Program::wait_until([&] {
    json v = view(*app, "c1");
    return !v.is_null() && v["url"].get<std::string>().find("/popout/final_one/chat") != std::string::npos;
  }));

  // The relay's room: a burst of 50, and one more per 100 ms of the flood.
  auto span = app->eval("s1", "window.__floodEnd - window.__floodStart");
  ASSERT_TRUE(span) << span.error();
  const int allowed = 50 + span->get<int>() / 100 + 1;
  auto counted = [&] {
    auto n = app->eval("main-ui", "window.__states");
    return n ? n->get<int>() : -1;
  };
  EXPECT_TRUE(Program::wait_until([&] { return counted() >= 40; })) << counted();
  // A few relayouts of the program's own (the retargets) come on top.
  constexpr int kOwnRelayouts = 10;
  EXPECT_LE(counted(), allowed + kOwnRelayouts) << kRounds * kPerRound << " messages, " << *span << " ms";
  EXPECT_EQ(app->stop(), 0);
}

// A page that keeps sending itself away without the user: to another site
// and to a mail address. Each attempt is cancelled where it starts, the page
// stays, and the program goes on answering.
TEST(ViewerWeb, APageThatNavigatesAwayInALoopStaysWhereItIs) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto app = launch(svc);
  ASSERT_TRUE(app);
  ASSERT_TRUE(open_on_stage(*app, "restless"));
  auto before = app->stats();
  ASSERT_TRUE(before) << before.error();
  const uint64_t refused_before = (*before)["navigations_refused"].get<uint64_t>();

  constexpr int kTries = 1000;
  auto started = app->eval("s1",
                           "(window.__mark = 'same document', window.__tries = 0,"
                           " window.__loop = setInterval(() => {"
                           "   if (++window.__tries > " +
                               std::to_string(kTries) +
                               ") return clearInterval(window.__loop);"
                               "   location.href = (window.__tries % 2 ? 'https://outside.example/'"
                               " : 'mailto:someone@outside.example?n=') + window.__tries;"
                               " }, 0), true)");
  ASSERT_TRUE(started) << started.error();
  auto done = app->wait_for("s1", "window.__tries > " + std::to_string(kTries), 120s);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(Program::wait_until([&] {
    auto now = app->stats();
    return now && (*now)["navigations_refused"].get<uint64_t>() >= refused_before + kTries / 2;
  })) << app->stats().value_or(nullptr).dump();

  auto stayed = app->eval("s1", "location.pathname + ' ' + window.__mark");
  ASSERT_TRUE(stayed) << stayed.error();
  EXPECT_EQ(*stayed, "/restless same document");
  json tabs = invoke(*app, "viewer_state")["tabs"];
  ASSERT_EQ(tabs.size(), 1u) << tabs.dump();
  EXPECT_EQ(tabs[0]["login"], "restless");
  EXPECT_EQ(app->stop(), 0);
}
