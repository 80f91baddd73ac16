// The viewer in the real program against the fake service: tabs open at the
// boxes the page reports, switch, reorder, close, go two-stream and swap,
// and a stream pops out into its own window and back in without a second
// page load.
#include <gtest/gtest.h>

#include "e2e/launch.h"
#include "fake-service/fake_service.h"
#include "support/automation_client.h"
#include "support/fake_env.h"
#include "support/page_call.h"
#include "support/tray_host.h"

using e2e::invoke;
using e2e::Program;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<Program> launch(const fake::FakeService& svc, std::vector<std::string> args = {}) {
  return e2e::launch_ready({.args = std::move(args), .env = e2e::fake_service_env(svc)});
}

// The view's state as the automation channel lists it; null when missing.
json view(Program& app, const std::string& label) { return app.webview(label).value_or(nullptr); }

bool view_at(Program& app, const std::string& label, double x, double y, double w, double h) {
  return Program::wait_until([&] {
    json v = view(app, label);
    return !v.is_null() && v["shown"] == true && v["bounds"].is_object() && v["bounds"]["x"] == x &&
           v["bounds"]["y"] == y && v["bounds"]["width"] == w && v["bounds"]["height"] == h;
  });
}

bool view_hidden(Program& app, const std::string& label) {
  return Program::wait_until([&] {
    json v = view(app, label);
    return !v.is_null() && v["shown"] == false;
  });
}

// A stream view off the stage: still shown (the engine keeps its page
// running) but parked far beyond the window's edge.
bool view_parked(Program& app, const std::string& label) {
  return Program::wait_until([&] {
    json v = view(app, label);
    return !v.is_null() && v["shown"] == true && v["bounds"].is_object() && v["bounds"]["x"] >= 16000 &&
           v["bounds"]["y"] >= 16000;
  });
}

bool view_gone(Program& app, const std::string& label) {
  return Program::wait_until([&] { return view(app, label).is_null(); });
}

}  // namespace

TEST(Viewer, TabsOpenSwitchReorderCloseAndGoTwoStream) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto app = launch(svc);
  ASSERT_TRUE(app);
  // The stage's boxes, as the page reports them.
  ASSERT_TRUE(invoke(*app, "viewer_layout", {{"video", {10, 20, 600, 400}}, {"chat", {620, 20, 300, 400}}}).is_null());

  // From the side bar.
  ASSERT_TRUE(invoke(*app, "open_channel", {{"login", "first"}}).is_null());
  EXPECT_TRUE(view_at(*app, "s1", 10, 20, 600, 400));
  EXPECT_TRUE(view_at(*app, "c1", 620, 20, 300, 400));
  EXPECT_EQ(view(*app, "s1")["window"], "main");

  ASSERT_TRUE(invoke(*app, "open_channel", {{"login", "second"}}).is_null());
  EXPECT_TRUE(view_at(*app, "s2", 10, 20, 600, 400));
  EXPECT_TRUE(view_parked(*app, "s1"));
  EXPECT_TRUE(view_hidden(*app, "c1"));

  ASSERT_TRUE(invoke(*app, "viewer_activate", {{"id", 1}}).is_null());
  EXPECT_TRUE(view_at(*app, "s1", 10, 20, 600, 400));
  EXPECT_TRUE(view_parked(*app, "s2"));

  ASSERT_TRUE(invoke(*app, "viewer_reorder", {{"ids", {2, 1}}}).is_null());
  json state = invoke(*app, "viewer_state");
  ASSERT_EQ(state["tabs"].size(), 2u);
  EXPECT_EQ(state["tabs"][0]["id"], 2);
  EXPECT_EQ(state["active"], 1);

  // Two streams side by side; swapped they trade places.
  ASSERT_TRUE(invoke(*app, "viewer_add_partner", {{"id", 1}, {"login", "third"}}).is_null());
  EXPECT_TRUE(view_at(*app, "s1", 10, 20, 298, 400));
  EXPECT_TRUE(view_at(*app, "s3", 312, 20, 298, 400));
  ASSERT_TRUE(invoke(*app, "viewer_swap", {{"id", 1}}).is_null());
  EXPECT_TRUE(view_at(*app, "s1", 312, 20, 298, 400));
  EXPECT_TRUE(view_at(*app, "s3", 10, 20, 298, 400));
  EXPECT_EQ(invoke(*app, "viewer_popout", {{"id", 1}})["error"],
            "A multistream tab can't be popped out. Remove the second stream first.");

  // Closing the tab takes both streams; the other tab comes on stage.
  ASSERT_TRUE(invoke(*app, "viewer_close", {{"id", 1}}).is_null());
  EXPECT_TRUE(view_gone(*app, "s1"));
  EXPECT_TRUE(view_gone(*app, "s3"));
  EXPECT_TRUE(view_at(*app, "s2", 10, 20, 600, 400));
  EXPECT_EQ(invoke(*app, "viewer_activate", {{"id", 1.5}})["error"].get<std::string>().find("viewer_activate") !=
                std::string::npos,
            true);
  EXPECT_EQ(app->stop(), 0);
}

TEST(Viewer, AStreamPopsOutAndBackInWithoutASecondLoad) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto app = launch(svc, {"--open=Popper"});
  ASSERT_TRUE(app);
  ASSERT_TRUE(invoke(*app, "viewer_layout", {{"video", {0, 0, 640, 360}}}).is_null());
  // "--open=" opens the tab shortly after the start.
  ASSERT_TRUE(view_at(*app, "s1", 0, 0, 640, 360));
  EXPECT_NE(view(*app, "s1")["url"].get<std::string>().find("/popper"), std::string::npos);
  // The channel's own document, not the view's first empty one.
  auto origin = app->wait_for(
      "s1", "location.pathname === '/popper' && document.readyState === 'complete' && performance.timeOrigin");
  ASSERT_TRUE(origin) << origin.error();

  ASSERT_TRUE(invoke(*app, "viewer_popout", {{"id", 1}}).is_null());
  ASSERT_TRUE(Program::wait_until([&] { return view(*app, "s1")["window"] == "pop1"; }));
  auto pop = app->window("pop1");
  ASSERT_TRUE(pop) << pop.error();
  auto still = app->eval("s1", "performance.timeOrigin");
  ASSERT_TRUE(still) << still.error();
  EXPECT_EQ(*still, *origin);

  ASSERT_TRUE(invoke(*app, "viewer_popin", {{"id", 1}}).is_null());
  ASSERT_TRUE(Program::wait_until([&] { return view(*app, "s1")["window"] == "main"; }));
  EXPECT_TRUE(Program::wait_until([&] { return !app->window("pop1"); }));
  EXPECT_TRUE(view_at(*app, "s1", 0, 0, 640, 360));
  still = app->eval("s1", "performance.timeOrigin");
  ASSERT_TRUE(still) << still.error();
  EXPECT_EQ(*still, *origin);

  // Closing the pop-out window, as its title bar's button does, brings the
  // stream back in, still the same page.
  ASSERT_TRUE(invoke(*app, "viewer_popout", {{"id", 1}}).is_null());
  ASSERT_TRUE(Program::wait_until([&] { return view(*app, "s1")["window"] == "pop1"; }));
  auto closed = app->close_window("pop1");
  ASSERT_TRUE(closed) << closed.error();
  ASSERT_TRUE(Program::wait_until([&] { return view(*app, "s1")["window"] == "main"; }));
  EXPECT_TRUE(Program::wait_until([&] { return !app->window("pop1"); }));
  EXPECT_TRUE(view_at(*app, "s1", 0, 0, 640, 360));
  still = app->eval("s1", "performance.timeOrigin");
  ASSERT_TRUE(still) << still.error();
  EXPECT_EQ(*still, *origin);
  EXPECT_EQ(app->stop(), 0);
}

// Closing the main window sends it to the tray: the tabs the user opened
// close with their views and pop-out windows, and the program stays.
TEST(Viewer, ClosingTheMainWindowToTheTrayClosesTheUsersTabs) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  // A tray host shows the icon, so the window can hide.
  support::TrayHost host;
  ASSERT_TRUE(host.start_watcher());
  auto app = launch(svc);
  ASSERT_TRUE(app);
  ASSERT_TRUE(host.wait_until_asked());
  ASSERT_TRUE(invoke(*app, "viewer_layout", {{"video", {0, 0, 640, 360}}, {"chat", {650, 0, 300, 360}}}).is_null());
  ASSERT_TRUE(invoke(*app, "open_channel", {{"login", "staying"}}).is_null());
  ASSERT_TRUE(invoke(*app, "open_channel", {{"login", "floating"}}).is_null());
  ASSERT_TRUE(invoke(*app, "viewer_popout", {{"id", 2}}).is_null());
  ASSERT_TRUE(Program::wait_until([&] { return app->window("pop2").has_value(); }));

  auto closed = app->close_window("main");
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_TRUE(Program::wait_until([&] {
    auto main = app->window("main");
    return main && (*main)["visible"] == false;
  }));
  EXPECT_TRUE(Program::wait_until([&] { return invoke(*app, "viewer_state")["tabs"].empty(); }));
  for (const char* label : {"s1", "c1", "s2", "c2"}) EXPECT_TRUE(view_gone(*app, label)) << label;
  EXPECT_TRUE(Program::wait_until([&] { return !app->window("pop2"); }));
  EXPECT_EQ(app->stop(), 0);
}

// A notification card opens its channel through the notification page's
// own bridge; the main window comes up with the tab on stage.
TEST(Viewer, ANotificationCardOpensItsChannel) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto app = launch(svc, {"--hidden", "--test-popup"});
  ASSERT_TRUE(app);
  auto ready = app->wait_for("popup", e2e::kMainPageReady);
  ASSERT_TRUE(ready) << ready.error();
  auto opened = app->eval("popup", "vimble.invoke('open_channel', {login: 'carded'}).then(() => 'ok', (e) => e)");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, "ok");
  EXPECT_TRUE(Program::wait_until([&] {
    auto w = app->window("main");
    return w && (*w)["visible"] == true;
  }));
  ASSERT_TRUE(invoke(*app, "viewer_layout", {{"video", {0, 0, 500, 300}}}).is_null());
  EXPECT_TRUE(view_at(*app, "s1", 0, 0, 500, 300));
  EXPECT_NE(view(*app, "s1")["url"].get<std::string>().find("/carded"), std::string::npos);
  EXPECT_EQ(invoke(*app, "viewer_state")["active"], 1);
  EXPECT_EQ(app->stop(), 0);
}

// The tray's entry of a live channel opens its tab in the main window.
TEST(Viewer, TheTraysLiveEntryOpensItsChannel) {
  fake::Options options;
  options.device_interval = 1;
  fake::FakeService svc(options);
  ASSERT_TRUE(svc.start());
  svc.clear_channels();
  fake::Channel c;
  c.id = "5001";
  c.login = "livechan";
  c.name = "LiveChan";
  c.followed = true;
  svc.put_channel(c);
  ASSERT_TRUE(svc.set_live("5001", true));

  support::TrayHost host;
  ASSERT_TRUE(host.start_watcher());
  auto app = launch(svc, {"--hidden"});
  ASSERT_TRUE(app);
  auto item = host.wait_for_item();
  ASSERT_TRUE(item) << item.error();
  ASSERT_TRUE(invoke(*app, "start_login").is_null());
  ASSERT_TRUE(svc.approve());

  std::optional<support::TrayMenuRow> entry;
  ASSERT_TRUE(support::spin_until([&] {
    auto menu = host.menu(*item);
    if (!menu) return false;
    for (const auto& row : *menu) {
      if (row.label.find("LiveChan") != std::string::npos) entry = row;
    }
    return entry.has_value();
  }));
  ASSERT_TRUE(host.menu_event(*item, entry->number));
  EXPECT_TRUE(Program::wait_until([&] {
    json v = view(*app, "s1");
    return !v.is_null() && v["url"].get<std::string>().find("/livechan") != std::string::npos;
  }));
  EXPECT_TRUE(Program::wait_until([&] {
    auto w = app->window("main");
    return w && (*w)["visible"] == true;
  }));
  EXPECT_EQ(app->stop(), 0);
}

// A stream page that reports another channel (a raid) retargets its slot:
// the tab shows the new login and the chat follows it.
TEST(Viewer, ARaidInThePageRetargetsTheSlot) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto app = launch(svc);
  ASSERT_TRUE(app);
  ASSERT_TRUE(invoke(*app, "open_channel", {{"login", "raider"}}).is_null());
  auto loaded = app->wait_for("s1", "location.pathname === '/raider' && document.readyState === 'complete'");
  ASSERT_TRUE(loaded) << loaded.error();
  // The fixture page raids the way the service's page does: a pushState to
  // the other channel; the stream page's script reports it.
  auto sent = app->eval("s1", "window.__fixtureRaid('raided_one'), true");
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE(Program::wait_until([&] {
    json tabs = invoke(*app, "viewer_state")["tabs"];
    return tabs.size() == 1 && tabs[0]["login"] == "raided_one";
  }));
  EXPECT_TRUE(Program::wait_until([&] {
    json v = view(*app, "c1");
    return !v.is_null() && v["url"].get<std::string>().find("/popout/raided_one/chat") != std::string::npos;
  }));
  EXPECT_EQ(app->stop(), 0);
}

namespace {

// The service's page reaches none of the program's messages by itself: its
// own world has no message handler, its outside frame never loads, and only
// the program's scripts in the page report what happens in it.
TEST(Viewer, OnlyTheProgramsScriptsInTheTopPageSpeakForIt) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto app = launch(svc);
  ASSERT_TRUE(app);
  ASSERT_TRUE(invoke(*app, "open_channel", {{"login", "host"}}).is_null());
  auto loaded = app->wait_for("s1", "location.pathname === '/host' && document.readyState === 'complete'");
  ASSERT_TRUE(loaded) << loaded.error();
  auto handler = app->eval("s1",
                           "typeof (window.webkit && window.webkit.messageHandlers && "
                           "window.webkit.messageHandlers.webmsg)");
  ASSERT_TRUE(handler) << handler.error();
  EXPECT_EQ(*handler, "undefined");
  // The genuine report comes after the frame had its chance.
  auto sent = app->eval("s1", "window.__fixtureRaid('after_frame'), true");
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE(Program::wait_until([&] {
    json tabs = invoke(*app, "viewer_state")["tabs"];
    return tabs.size() == 1 && tabs[0]["login"] == "after_frame";
  })) << invoke(*app, "viewer_state").dump();
  for (const auto& r : svc.requests_to("/fixture/click")) {
    EXPECT_NE(r.query_value("what").value_or(""), "frame-loaded") << "the outside frame loaded";
  }
  EXPECT_EQ(app->stop(), 0);
}

}  // namespace

namespace {

// The web sign-in status follows the service's cookie: the sign-in window's
// page sets it, signing out of the program clears it.
TEST(Viewer, TheWebSignInFollowsTheServicesCookie) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto app = launch(svc);
  ASSERT_TRUE(app);
  EXPECT_EQ(invoke(*app, "twitch_web_status"), false);
  ASSERT_TRUE(invoke(*app, "viewer_twitch_login").is_null());
  auto signed_in = app->wait_for("twlogin-ui", "!!document.getElementById('signed-in')");
  ASSERT_TRUE(signed_in) << signed_in.error();
  EXPECT_TRUE(Program::wait_until([&] { return invoke(*app, "twitch_web_status") == true; }));
  invoke(*app, "logout");
  EXPECT_TRUE(Program::wait_until([&] { return invoke(*app, "twitch_web_status") == false; }));
  EXPECT_EQ(app->stop(), 0);
}

}  // namespace
