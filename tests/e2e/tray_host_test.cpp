// The main window where no tray host shows the program's icon, in the real
// program under a window manager: a close or a start with --hidden would
// leave a running program the user cannot reach, so the window is
// minimised instead of hidden. With a host it hides as before. The
// StatusNotifier watcher (and the host behind it) may come and go while the
// program runs.
#include <gtest/gtest.h>

#include <string>

#include "e2e/launch.h"
#include "support/automation_client.h"
#include "support/tray_host.h"
#include "support/wm_display.h"

using e2e::Program;
using namespace std::chrono_literals;

namespace {

bool window_is(Program& app, bool visible, bool minimized) {
  auto w = app.window("main");
  return w && (*w)["visible"] == visible && (*w)["minimized"] == minimized;
}

// Runs the watcher's answers (they are served on this thread) while waiting
// for the program.
template <class F>
bool serve_until(F done) {
  return support::spin_until(done, std::chrono::milliseconds(60s));
}

struct Desk {
  std::unique_ptr<e2e::WmDisplay> display;
  e2e::LaunchOptions options(std::vector<std::string> args) const {
    return {.args = std::move(args), .env = {{"DISPLAY", display->name()}, {"WAYLAND_DISPLAY", e2e::kUnset}}};
  }
};

}  // namespace

TEST(TrayHost, WithoutAHostTheMainWindowIsMinimisedInsteadOfHidden) {
  if (!e2e::WmDisplay::openbox_available()) GTEST_SKIP() << "openbox is not installed (scripts/deps.sh installs it)";
  auto display = e2e::WmDisplay::start(1280, 800);
  ASSERT_TRUE(display) << display.error();
  const Desk desk{std::move(*display)};

  // No watcher on the bus: closing minimises.
  auto app = e2e::launch_ready(desk.options({}));
  ASSERT_TRUE(app);
  ASSERT_TRUE(Program::wait_until([&] { return window_is(*app, true, false); }));
  ASSERT_TRUE(app->close_window("main"));
  EXPECT_TRUE(Program::wait_until([&] { return window_is(*app, true, true); }))
      << app->window("main").value_or(nullptr).dump();

  // A panel starts: its watcher takes the icon and a host shows it. From the
  // icon the window comes back, and a close now hides it.
  support::TrayHost host;
  ASSERT_TRUE(host.start_watcher());
  auto item = host.wait_for_item();
  ASSERT_TRUE(item) << item.error();
  ASSERT_TRUE(serve_until([&] { return host.host_asked() >= 1; }));
  ASSERT_TRUE(host.activate(*item));
  ASSERT_TRUE(Program::wait_until([&] { return window_is(*app, true, false); }));
  ASSERT_TRUE(app->close_window("main"));
  EXPECT_TRUE(Program::wait_until([&] { return window_is(*app, false, false); }))
      << app->window("main").value_or(nullptr).dump();

  // The host goes (the watcher stays): the hidden window comes back minimised.
  host.set_host(false);
  EXPECT_TRUE(serve_until([&] { return window_is(*app, true, true); })) << app->window("main").value_or(nullptr).dump();
  // And with the watcher gone too, a close still minimises.
  host.stop_watcher();
  ASSERT_TRUE(host.activate(*item));
  ASSERT_TRUE(Program::wait_until([&] { return window_is(*app, true, false); }));
  ASSERT_TRUE(app->close_window("main"));
  EXPECT_TRUE(Program::wait_until([&] { return window_is(*app, true, true); }));
  EXPECT_EQ(app->stop(), 0);
}

TEST(TrayHost, AHiddenStartIsMinimisedWithoutAHostAndHiddenWithOne) {
  if (!e2e::WmDisplay::openbox_available()) GTEST_SKIP() << "openbox is not installed (scripts/deps.sh installs it)";
  auto display = e2e::WmDisplay::start(1280, 800);
  ASSERT_TRUE(display) << display.error();
  const Desk desk{std::move(*display)};
  struct Case {
    const char* name;
    bool watcher, host;
  };
  for (const Case c :
       {Case{"no watcher", false, false}, Case{"a watcher without a host", true, false}, Case{"a host", true, true}}) {
    SCOPED_TRACE(c.name);
    support::TrayHost tray;
    tray.set_host(c.host);
    if (c.watcher) {
      ASSERT_TRUE(tray.start_watcher());
    }
    auto app = e2e::launch_ready(desk.options({"--hidden"}));
    ASSERT_TRUE(app);
    if (!c.host) {
      EXPECT_TRUE(serve_until([&] { return window_is(*app, true, true); }))
          << app->window("main").value_or(nullptr).dump();
    } else {
      // Asked and answered: the window stays hidden ...
      ASSERT_TRUE(tray.wait_for_item());
      ASSERT_TRUE(serve_until([&] { return tray.host_asked() >= 1; }));
      ASSERT_TRUE(app->request({{"op", "stats"}}));  // a round trip through the main loop
      EXPECT_TRUE(window_is(*app, false, false)) << app->window("main").value_or(nullptr).dump();
      // ... until the panel goes away.
      tray.stop_watcher();
      EXPECT_TRUE(Program::wait_until([&] { return window_is(*app, true, true); }))
          << app->window("main").value_or(nullptr).dump();
    }
    EXPECT_EQ(app->stop(), 0) << app->err();
  }
}

// Nobody sees the page of a main window hidden in the tray or minimised: an
// event that only asks it to ask again waits, and the page hears the latest
// one once the window shows again (the window manager's minimising, the
// tray's showing and the desktop's own window states all take part).
TEST(TrayHost, AHiddenOrMinimisedMainWindowsPageHearsTheLatestEventOnceShownAgain) {
  if (!e2e::WmDisplay::openbox_available()) GTEST_SKIP() << "openbox is not installed (scripts/deps.sh installs it)";
  auto display = e2e::WmDisplay::start(1280, 800);
  ASSERT_TRUE(display) << display.error();
  const Desk desk{std::move(*display)};
  support::TrayHost host;
  ASSERT_TRUE(host.start_watcher());
  auto app = e2e::launch_ready(desk.options({}));
  ASSERT_TRUE(app);
  auto item = host.wait_for_item();
  ASSERT_TRUE(item) << item.error();
  ASSERT_TRUE(serve_until([&] { return host.host_asked() >= 1; }));
  ASSERT_TRUE(Program::wait_until([&] { return window_is(*app, true, false); }));
  // The program raises no such event of its own here: what the page hears
  // is what the test sends.
  const char* event = "web-login-changed";
  ASSERT_EQ(app->eval("main-ui", std::string("window.__heard = []; vimble.listen('") + event +
                                     "', (e) => __heard.push(e.payload)); true"),
            json(true));
  auto heard = [&] { return app->eval("main-ui", "window.__heard").value_or(nullptr); };
  ASSERT_TRUE(app->emit(event, 1, "main"));
  ASSERT_TRUE(Program::wait_until([&] { return heard() == json::array({1}); }));

  struct Case {
    const char* name;
    bool host;  // with a host a close hides the window; without, it minimises it
    bool visible, minimized;
  };
  json expected = json::array({1});
  int n = 1;
  for (const Case& c : {Case{"hidden in the tray", true, false, false}, Case{"minimised", false, true, true}}) {
    SCOPED_TRACE(c.name);
    host.set_host(c.host);
    ASSERT_TRUE(app->close_window("main"));
    ASSERT_TRUE(serve_until([&] { return window_is(*app, c.visible, c.minimized); }))
        << app->window("main").value_or(nullptr).dump();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(app->emit(event, ++n, "main"));
    EXPECT_EQ(heard(), expected);  // the eval runs after the events on the main loop
    ASSERT_TRUE(host.activate(*item));
    ASSERT_TRUE(serve_until([&] { return window_is(*app, true, false); }));
    expected.push_back(n);
    EXPECT_TRUE(Program::wait_until([&] { return heard() == expected; })) << heard().dump();
  }
  EXPECT_EQ(heard(), expected);
  EXPECT_EQ(app->stop(), 0);
}
