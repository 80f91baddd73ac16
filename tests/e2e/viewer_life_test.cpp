// The viewer in the real program as a user first meets it: a clip of an
// offline channel plays in its tab and Back returns to the channel page, a
// switched chat add-on reaches the chats already open, tabs closed while
// they open leave no view behind, and no box from the page makes a view
// larger than its window.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "e2e/launch.h"
#include "fake-service/fake_service.h"
#include "support/automation_client.h"
#include "support/fake_env.h"
#include "support/page_call.h"

using e2e::invoke;
using e2e::Program;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<Program> launch(const fake::FakeService& svc) {
  return e2e::launch_ready({.env = e2e::fake_service_env(svc)});
}

json view(Program& app, const std::string& label) { return app.webview(label).value_or(nullptr); }

// The labels of the slots' stream and chat views ("s7", "c7").
std::vector<std::string> slot_views(Program& app) {
  std::vector<std::string> out;
  auto all = app.webviews();
  if (!all) return {"(no answer)"};
  for (const auto& v : *all) {
    std::string label = v.value("label", "");
    if (label.size() > 1 && (label[0] == 's' || label[0] == 'c') &&
        label.find_first_not_of("0123456789", 1) == std::string::npos) {
      out.push_back(label);
    }
  }
  return out;
}

void sign_in(Program& app, fake::FakeService& svc) {
  ASSERT_TRUE(invoke(app, "start_login").is_null());
  ASSERT_TRUE(svc.approve());
  ASSERT_TRUE(Program::wait_until([&] { return invoke(app, "get_state")["loaded"] == true; }));
}

// Closes every tab the viewer still lists.
void close_all_tabs(Program& app) {
  json state = invoke(app, "viewer_state");
  for (const auto& tab : state["tabs"]) {
    if (tab.value("child", false)) continue;
    EXPECT_TRUE(invoke(app, "viewer_close", {{"id", tab["id"]}}).is_null());
  }
}

}  // namespace

TEST(ViewerLife, AClipOfAnOfflineChannelPlaysInItsTabAndBackReturns) {
  fake::Options options;
  options.device_interval = 1;
  fake::FakeService svc(options);
  ASSERT_TRUE(svc.start());
  fake::Channel c;
  c.id = "7001";
  c.login = "clipper";
  c.name = "Clipper";
  c.live = true;
  c.title = "Highlights";
  c.game = "Chess";
  svc.put_channel(c);
  auto app = launch(svc);
  ASSERT_TRUE(app);
  sign_in(*app, svc);
  // A clip made while the channel was live, on the service's clip host,
  // listed at once (the channel page asks for its clips when it opens).
  svc.set_new_clip_delay(0ms);
  ASSERT_TRUE(invoke(*app, "create_clip", {{"login", "clipper"}}).is_null());
  ASSERT_TRUE(svc.set_live("7001", false));
  const std::string clip = svc.clip_origin() + "/FakeClip1";

  ASSERT_TRUE(invoke(*app, "viewer_layout", {{"video", {0, 0, 640, 360}}, {"chat", {650, 0, 300, 360}}}).is_null());
  ASSERT_TRUE(invoke(*app, "open_channel", {{"login", "clipper"}}).is_null());
  // The offline channel page lists the clip; the user clicks it.
  auto listed = app->wait_for("main-ui", "!!document.querySelector('.clip')");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_TRUE(app->eval("main-ui", "document.querySelector('.clip').click(), true"));
  EXPECT_TRUE(Program::wait_until([&] {
    json v = view(*app, "s1");
    return !v.is_null() && v["url"] == clip && v["shown"] == true;
  })) << view(*app, "s1").dump();
  auto playing = app->wait_for("s1",
                               "location.href === " + json(clip).dump() + " && !!document.querySelector('video')");
  EXPECT_TRUE(playing) << playing.error();
  EXPECT_EQ(invoke(*app, "viewer_state")["tabs"][0]["offline"], false);

  // Back: the stream view returns to the channel page, the offline page shows.
  ASSERT_TRUE(app->eval("main-ui", "document.getElementById('btnBack').click(), true"));
  EXPECT_TRUE(Program::wait_until([&] { return view(*app, "s1")["url"] == svc.base_url() + "/clipper"; }));
  EXPECT_TRUE(Program::wait_until([&] { return invoke(*app, "viewer_state")["tabs"][0]["offline"] == true; }));
  auto page = app->wait_for("main-ui", "!!document.querySelector('.clip')");
  EXPECT_TRUE(page) << page.error();
  EXPECT_EQ(app->stop(), 0);
}

TEST(ViewerLife, ASwitchedChatAddOnReachesTheChatsAlreadyOpen) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto app = launch(svc);
  ASSERT_TRUE(app);
  ASSERT_TRUE(invoke(*app, "viewer_layout", {{"video", {0, 0, 640, 360}}, {"chat", {650, 0, 300, 360}}}).is_null());
  ASSERT_TRUE(invoke(*app, "open_channel", {{"login", "first"}}).is_null());
  ASSERT_TRUE(invoke(*app, "open_channel", {{"login", "second"}}).is_null());
  // What a chat page reports: its add-on line, and the list it left in the
  // store that every chat page shares.
  auto reports = [](bool bttv) {
    std::string want = bttv ? "true" : "false";
    return "document.readyState === 'complete' && !window.__before && window.__vimbleAddons &&"
           " window.__vimbleAddons['ffzap-bttv'] === " +
           want +
           " && JSON.parse(localStorage.getItem('FFZ:setting:addons.enabled') || '[]')"
           ".includes('ffzap-bttv') === " +
           want;
  };
  for (const char* chat : {"c1", "c2"}) {
    auto ready = app->wait_for(chat, reports(true));
    ASSERT_TRUE(ready) << chat << ": " << ready.error();
    ASSERT_TRUE(app->eval(chat, "window.__before = true"));
  }

  ASSERT_TRUE(invoke(*app, "set_settings", {{"emoteBttv", false}}).is_null());
  // Both reload with the new choice; neither writes the old one back.
  for (const char* chat : {"c1", "c2"}) {
    auto reloaded = app->wait_for(chat, reports(false));
    EXPECT_TRUE(reloaded) << chat << ": " << reloaded.error();
  }
  // A reload of the user's own, later, keeps it too.
  ASSERT_TRUE(app->eval("c1", "window.__before = true, setTimeout(() => location.reload(), 0), true"));
  auto again = app->wait_for("c1", reports(false));
  EXPECT_TRUE(again) << again.error();
  auto store = app->eval("c2", "localStorage.getItem('FFZ:setting:addons.enabled')");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->get<std::string>().find("ffzap-bttv"), std::string::npos) << *store;

  // A chat opened later agrees.
  ASSERT_TRUE(invoke(*app, "open_channel", {{"login", "third"}}).is_null());
  auto third = app->wait_for("c3", reports(false));
  EXPECT_TRUE(third) << third.error();
  EXPECT_EQ(app->stop(), 0);
}

TEST(ViewerLife, TabsClosedWhileTheyOpenLeaveNoView) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto app = launch(svc);
  ASSERT_TRUE(app);
  ASSERT_TRUE(invoke(*app, "viewer_layout", {{"video", {0, 0, 640, 360}}, {"chat", {650, 0, 300, 360}}}).is_null());
  // 50 tabs, each closed from the page a few milliseconds after it was
  // asked for: before, during or after its views are made.
  auto raced = app->eval("main-ui", R"((async () => {
    const calls = [];
    for (let i = 1; i <= 50; i++) {
      calls.push(vimble.invoke('open_channel', { login: 'racer' + i }).catch(() => null));
      await new Promise((r) => setTimeout(r, Math.floor(Math.random() * 12)));
      calls.push(vimble.invoke('viewer_close', { id: i }).catch(() => null));
    }
    await Promise.all(calls);
    return true;
  })())");
  ASSERT_TRUE(raced) << raced.error();
  // A close that came before its tab existed closed nothing: those tabs go now.
  close_all_tabs(*app);
  EXPECT_TRUE(Program::wait_until([&] { return slot_views(*app).empty(); })) << json(slot_views(*app)).dump();

  // The main window closed to the tray right after a tab was asked for.
  std::mt19937 rng(std::random_device{}());
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(app->eval("main-ui", "vimble.invoke('open_channel', { login: 'hider" + std::to_string(i) +
                                         "' }).catch(() => null), true"));
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 25));
    auto closed = app->close_window("main");
    ASSERT_TRUE(closed) << closed.error();
  }
  EXPECT_TRUE(Program::wait_until([&] {
    close_all_tabs(*app);
    return slot_views(*app).empty() && invoke(*app, "viewer_state")["tabs"].empty();
  })) << json(slot_views(*app)).dump();
  EXPECT_EQ(app->stop(), 0);
}

TEST(ViewerLife, NoBoxFromThePageMakesAViewLargerThanItsWindow) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto app = launch(svc);
  ASSERT_TRUE(app);
  ASSERT_TRUE(invoke(*app, "open_channel", {{"login", "huge"}}).is_null());
  ASSERT_TRUE(
      invoke(*app, "viewer_layout", {{"video", {0, 0, 16384, 16384}}, {"chat", {0, 0, 16384, 16384}}}).is_null());
  auto main = app->window("main");
  ASSERT_TRUE(main) << main.error();
  const int width = (*main)["width"].get<int>(), height = (*main)["height"].get<int>();
  for (const char* label : {"s1", "c1"}) {
    EXPECT_TRUE(Program::wait_until([&] {
      json v = view(*app, label);
      return !v.is_null() && v["shown"] == true && v["allocation"]["width"].get<int>() > 100 &&
             v["allocation"]["width"].get<int>() <= width && v["allocation"]["height"].get<int>() <= height;
    })) << label
        << " " << view(*app, label).dump() << " in " << width << "x" << height;
  }
  EXPECT_EQ(app->stop(), 0);
}
