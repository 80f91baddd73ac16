/*
 * Checks how the main window is created, restored, captured, saved, closed and shown again, and
 * how other windows answer a close. Most tests build a testutil::World, whose fake shell holds
 * windows, webviews and injected failures, and whose desktop holds the tray. Event tests call
 * app::install_handlers before they raise anything, then read the effect from the windows, the
 * settings or the events heard. Whether the tray icon is shown decides if a close hides or
 * minimises, so tests that depend on it create the tray first. Where table rows need a World, each
 * gets its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "app/instance.h"
#include "app/state.h"
#include "app/tray.h"
#include "app/window.h"
#include "app_test_util.h"
#include "main/setup.h"
#include "shell/events.h"
#include "viewer/viewer.h"

using app::WindowBounds;
using shell::Monitor;

namespace {
Monitor monitor(int x, int y, int w, int h) { return Monitor{{x, y}, {w, h}, {x, y}, {w, h}, 1.0}; }
// Decodes the file on disk instead of asking w.settings(), so a test can tell saved bounds from
// bounds held in memory. Undecodable text and settings without a window both give nullopt.
std::optional<WindowBounds> saved_window(testutil::World& w) {
  auto s = app::decode_settings(testutil::read_text(w.dir.path() / "settings.json"));
  return s ? s->window : std::nullopt;
}
}  // namespace

TEST(MainWindow, OnScreenTest) {
  const std::vector<Monitor> two = {monitor(0, 0, 1920, 1080), monitor(1920, 0, 2560, 1440)};
  struct Case {
    int32_t x, y;
    uint32_t width;
    bool on;
  };
  // Limits are tested one pixel apart. For a width of 1280 the first monitor takes x from -640 and
  // y from -10 to 1080 - 60 = 1020. At 1280,1021 it fails on y, but the second monitor accepts:
  // its left limit is 1920 - 640 = 1280, and it is taller. 100,1021 lies left of that limit, so
  // neither monitor takes it.
  const Case cases[] = {
      {100, 100, 1280, true},        {-640, 0, 1280, true},  // up to half the width left of the left edge
      {-641, 0, 1280, false},                                // (nothing lies left of the first monitor)
      {0, -10, 1280, true},          {0, -11, 1280, false},
      {1840, 0, 1280, true},                                 // monitor width - 80 from the left edge
      {1920 + 2480, 0, 1280, true},                          // the second monitor
      {1920 + 2481, 0, 1280, false}, {0, 1020, 1280, true},  // monitor height - 60
      {1280, 1021, 1280, true},                              // on the taller second monitor, half a window left of it
      {100, 1021, 1280, false},      {5000, 5000, 1280, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::position_on_screen(two, c.x, c.y, c.width), c.on) << c.x << "," << c.y;
  }
  EXPECT_FALSE(app::position_on_screen({}, 0, 0, 1280));
}

TEST(MainWindow, FirstStartUsesDefaults) {
  testutil::World w;
  ASSERT_TRUE(app::create_main_window(w.shell, true, std::nullopt));
  auto win = w.shell.windows().at("main");
  EXPECT_EQ(win.spec.title, "Vimble");
  EXPECT_EQ(win.spec.inner_size, (shell::Size{1280, 800}));
  EXPECT_EQ(win.spec.min_inner_size, (shell::Size{820, 520}));
  EXPECT_EQ(win.spec.background, (std::array<int, 4>{14, 14, 16, 255}));
  EXPECT_TRUE(win.spec.dark);
  EXPECT_FALSE(win.spec.visible);  // made invisible, shown once restored
  EXPECT_TRUE(win.visible);
  EXPECT_TRUE(win.focused);
  auto view = w.shell.webviews().at("main-ui");
  EXPECT_EQ(view.window, "main");
  EXPECT_EQ(view.spec.url, "vimble://app/index.html");
  EXPECT_FALSE(view.spec.bounds);  // fills the window and follows it
}

TEST(MainWindow, HiddenStartStaysHidden) {
  testutil::World w;
  ASSERT_TRUE(app::create_main_window(w.shell, false, WindowBounds{10, 10, 1000, 700, false}));
  auto win = w.shell.windows().at("main");
  EXPECT_FALSE(win.visible);
  EXPECT_FALSE(win.spec.focus);
  EXPECT_EQ(win.size, (shell::Size{1000, 700}));
}

TEST(MainWindow, RestoresWhatFits) {
  struct Case {
    WindowBounds saved;
    shell::Size size;
    shell::Point position;
    bool maximized;
  };
  // Size and position are judged apart. A width of 800 is under the window's minimum of 820, so
  // the size falls back while 300,200 stays; an x of 9000 loses the position but keeps 1000x700. A
  // maximised window still gets its saved size and place, which it needs when it is restored.
  const Case cases[] = {
      {{300, 200, 1000, 700, false}, {1000, 700}, {300, 200}, false},
      {{300, 200, 800, 700, false}, {1280, 800}, {300, 200}, false},    // too narrow: default size, saved place
      {{9000, 200, 1000, 700, false}, {1000, 700}, {100, 100}, false},  // gone monitor: the system's place
      {{300, 200, 1000, 700, true}, {1000, 700}, {300, 200}, true},
  };
  for (const auto& c : cases) {
    testutil::World w;
    ASSERT_TRUE(app::create_main_window(w.shell, true, c.saved));
    auto win = w.shell.windows().at("main");
    EXPECT_EQ(win.size, c.size) << c.saved.x;
    EXPECT_EQ(win.position, c.position) << c.saved.x;
    EXPECT_EQ(win.maximized, c.maximized) << c.saved.x;
  }
}

TEST(MainWindow, FailuresOfWindowOrViewFailTheStart) {
  for (const char* call : {"create_window", "create_webview", "inner_size", "scale_factor"}) {
    testutil::World w;
    w.shell.fail_next(call, "no display");
    EXPECT_FALSE(app::create_main_window(w.shell, true, std::nullopt)) << call;
  }
  testutil::World w;
  // Both failures are armed together and the start still succeeds. The bounds say maximised so
  // that set_maximized is wanted; losing it or the monitor list must not cost the user the window.
  w.shell.fail_next("monitors", "no answer");
  w.shell.fail_next("set_maximized", "refused");
  EXPECT_TRUE(app::create_main_window(w.shell, true, WindowBounds{1, 1, 900, 600, true}));
}

TEST(MainWindow, CaptureBounds) {
  testutil::World w;
  ASSERT_TRUE(w.shell.create_window(testutil::window_spec("main")));
  auto set = [&](bool minimized, bool maximized, shell::Point p, shell::Size s) {
    auto win = w.shell.windows().at("main");
    win.minimized = minimized;
    win.maximized = maximized;
    win.position = p;
    win.size = s;
    w.shell.set_window("main", win);
  };
  const WindowBounds old{5, 6, 1100, 700, false};
  set(true, false, {1, 2}, {1000, 600});
  // A minimised window gives no bounds at all, not even the old ones, so the caller has nothing
  // new to store.
  EXPECT_EQ(app::capture_window_bounds(w.shell, "main", old), std::nullopt);
  set(false, true, {0, 0}, {1920, 1080});
  // The 1920x1080 of the maximised window is not taken over. The old rectangle stays and the flag
  // alone changes, so the size from before maximising is not lost.
  EXPECT_EQ(app::capture_window_bounds(w.shell, "main", old), (WindowBounds{5, 6, 1100, 700, true}));
  EXPECT_EQ(app::capture_window_bounds(w.shell, "main", std::nullopt), (WindowBounds{100, 100, 1280, 800, true}));
  set(false, false, {-20, 30}, {1000, 600});
  EXPECT_EQ(app::capture_window_bounds(w.shell, "main", old), (WindowBounds{-20, 30, 1000, 600, false}));
  set(false, false, {-20, 30}, {399, 600});
  // Bounds under 400 wide or 300 high are dropped whole: 399x600 fails on its width, 400x299 below
  // on its height.
  EXPECT_EQ(app::capture_window_bounds(w.shell, "main", old), std::nullopt);
  set(false, false, {-20, 30}, {400, 299});
  EXPECT_EQ(app::capture_window_bounds(w.shell, "main", old), std::nullopt);
  // A position the system will not tell (Wayland) keeps the stored one.
  set(false, false, {-20, 30}, {1000, 600});
  w.shell.fail_next("outer_position", "unsupported");
  // The result is mixed: 5,6 comes from the old bounds, 1000x600 from the window itself.
  EXPECT_EQ(app::capture_window_bounds(w.shell, "main", old), (WindowBounds{5, 6, 1000, 600, false}));
}

TEST(WindowEvents, MovesSaveAtMostEveryThreeSeconds) {
  rt::FakeClock clock;
  testutil::World w({}, clock);
  app::install_handlers(w.shell, w.app);
  // A tray host shows the icon, so a close hides the window.
  ASSERT_TRUE(w.desktop->create_tray("main", {}, "Vimble", app::tray_handlers(w.shell, w.app)));
  ASSERT_TRUE(w.shell.create_window(testutil::window_spec("main")));
  // The position is set before Moved is raised, because the handler must find the new place when
  // the event arrives.
  auto move_to = [&](int x) {
    auto win = w.shell.windows().at("main");
    win.position = {x, 10};
    w.shell.set_window("main", win);
    w.shell.raise("main", shell::WindowEventKind::Moved);
  };
  move_to(1);
  EXPECT_EQ(saved_window(w)->x, 1);
  clock.advance(std::chrono::milliseconds(2999));
  move_to(2);
  EXPECT_EQ(saved_window(w)->x, 1);
  EXPECT_EQ(w.settings().window->x, 2);  // kept in memory for the next save
  // 2999 + 1 ms makes exactly 3000 since the first save, and that is enough. The move to 2 wrote
  // nothing, so it did not restart the interval.
  clock.advance(std::chrono::milliseconds(1));
  move_to(3);
  EXPECT_EQ(saved_window(w)->x, 3);

  // Closing saves at once, hides, and keeps the window.
  move_to(4);
  // No time has passed since 3 was saved, so the move to 4 is held in memory, and the close has to
  // write it without waiting for the interval.
  EXPECT_TRUE(w.shell.raise("main", shell::WindowEventKind::CloseRequested));
  EXPECT_EQ(saved_window(w)->x, 4);
  EXPECT_TRUE(w.shell.has_window("main"));
  EXPECT_FALSE(w.shell.windows().at("main").visible);
}

TEST(WindowEvents, CloseToTrayClosesManualTabs) {
  testutil::World w;
  app::install_handlers(w.shell, w.app);
  ASSERT_TRUE(w.shell.create_window(testutil::window_spec("main")));
  {
    // v holds the lock on the viewer's state. The inner block releases it before the close is
    // raised, since closing the manual tab changes these same slots.
    auto v = viewer::get(w.shell)->lock();
    viewer::Slot manual;
    manual.id = ++v->last_id;
    manual.login = "manual_one";
    v->slots.push_back(manual);
    // auto_kind is what sets this slot apart: the manual one leaves it at its default and is
    // closed, this one survives.
    viewer::Slot streak;
    streak.id = ++v->last_id;
    streak.login = "streaky";
    streak.auto_kind = viewer::AutoKind::Streak;
    v->slots.push_back(streak);
  }
  w.shell.raise("main", shell::WindowEventKind::CloseRequested);
  auto tabs = viewer::viewer_state(w.shell, *w.app)["tabs"];
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(tabs[0]["login"], "streaky");
}

// Where no tray host shows the icon, a hidden main window could not be
// found again: a close minimises it, and a window hidden before the host
// went (or a start with --hidden) is shown minimised. With a host, nothing
// changes.
TEST(WindowEvents, WithoutATrayHostTheMainWindowIsMinimisedNotHidden) {
  testutil::World w;
  app::install_handlers(w.shell, w.app);
  ASSERT_TRUE(w.desktop->create_tray("main", {}, "Vimble", app::tray_handlers(w.shell, w.app)));
  ASSERT_TRUE(w.shell.create_window(testutil::window_spec("main")));
  auto main = [&] { return w.shell.windows().at("main"); };
  ASSERT_TRUE(w.shell.show_window("main", true));

  ASSERT_TRUE(w.desktop->set_tray_shown("main", false));
  EXPECT_TRUE(main().visible);  // a shown window stays as it is
  EXPECT_FALSE(main().minimized);
  EXPECT_TRUE(w.shell.raise("main", shell::WindowEventKind::CloseRequested));
  EXPECT_TRUE(main().visible);
  EXPECT_TRUE(main().minimized);

  // Undoes the minimising, and the next line brings the host back, so the second close starts from
  // a normal shown window and can hide it.
  app::show_main_window(w.shell, *w.app);
  ASSERT_TRUE(w.desktop->set_tray_shown("main", true));
  EXPECT_TRUE(w.shell.raise("main", shell::WindowEventKind::CloseRequested));
  EXPECT_FALSE(main().visible);
  // The host goes while the window is hidden: it comes back minimised.
  ASSERT_TRUE(w.desktop->set_tray_shown("main", false));
  EXPECT_TRUE(main().visible);
  EXPECT_TRUE(main().minimized);
  EXPECT_FALSE(main().focused);
}

// Nobody sees the page of a main window closed to the tray or minimised:
// it hears nothing of the polls meanwhile and, once shown again, the latest
// of each event that asks it to ask again, once. The tray, a native
// listener, still follows every state.
TEST(WindowEvents, AHiddenMainWindowsPageHearsTheLatestStateOnceWhenShownAgain) {
  struct Case {
    const char* name;
    std::function<void(testutil::World&)> hide;
  };
  const Case cases[] = {
      {"closed to the tray", [](testutil::World& w) { w.shell.raise("main", shell::WindowEventKind::CloseRequested); }},
      {"minimised", [](testutil::World& w) { ASSERT_TRUE(w.shell.set_minimized("main", true)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::World w;
    app::install_handlers(w.shell, w.app);
    ASSERT_TRUE(w.desktop->create_tray("main", {}, "Vimble", app::tray_handlers(w.shell, w.app)));
    ASSERT_TRUE(app::create_main_window(w.shell, true, std::nullopt));
    int tray_heard = 0;
    w.shell.listen(events::kState, [&](const json&) { ++tray_heard; });
    app::emit_state(w.shell);
    using Heard = std::vector<shell::HeldEvents::Event>;
    // The payloads are null: the events carry no state and tell the page to ask for it, so one
    // event can stand for several missed ones.
    const Heard once{{events::kState, nullptr}, {events::kViewerState, nullptr}};
    EXPECT_EQ(w.shell.heard("main-ui"), once);

    c.hide(w);
    for (int poll = 0; poll < 3; ++poll) app::emit_state(w.shell);
    EXPECT_EQ(w.shell.heard("main-ui"), once);
    // One emit before the hiding and three during it: 1 + 3 = 4.
    EXPECT_EQ(tray_heard, 4);

    // Shown again it hears the state once, then what the showing itself
    // raises (the viewer's relayout).
    app::on_tray_icon_event(w.shell, *w.app);
    Heard since = w.shell.heard("main-ui");
    // The record still holds what was heard before the hiding, so that part is cut off first.
    since.erase(since.begin(), since.begin() + once.size());
    ASSERT_GE(since.size(), once.size());
    EXPECT_EQ(Heard(since.begin(), since.begin() + once.size()), once);
    // The three missed polls must collapse into one kState. kViewerState is not counted, as the
    // relayout may raise it again after the held pair.
    EXPECT_EQ(std::count(since.begin(), since.end(), once[0]), 1);
  }
}

TEST(WindowEvents, OtherWindows) {
  testutil::World w;
  app::install_handlers(w.shell, w.app);
  // All three labels begin with pop, but just pop7 goes on with a number, so the handler takes
  // over its close and leaves the others alone.
  ASSERT_TRUE(w.shell.create_window(testutil::window_spec("pop7")));
  ASSERT_TRUE(w.shell.create_window(testutil::window_spec("pop")));
  ASSERT_TRUE(w.shell.create_window(testutil::window_spec("popx")));
  EXPECT_TRUE(w.shell.raise("pop7", shell::WindowEventKind::CloseRequested));  // back into the main window
  EXPECT_FALSE(w.shell.raise("pop", shell::WindowEventKind::CloseRequested));
  EXPECT_FALSE(w.shell.raise("popx", shell::WindowEventKind::CloseRequested));
  ASSERT_TRUE(viewer::open_twitch_login_window(w.shell, "https://www.twitch.tv/activate"));
  // Drops whatever opening the login window recorded, so the list checked below shows the effect
  // of Destroyed alone.
  w.shell.clear_records();
  w.shell.raise("twlogin", shell::WindowEventKind::Destroyed);  // to the login window's own handler
  EXPECT_EQ(w.events(), (std::vector<std::string>{"web-login-changed"}));
  EXPECT_FALSE(w.shell.raise("popup", shell::WindowEventKind::CloseRequested));
}

TEST(MainWindow, ShownFromTheTrayOrASecondStartComesBackFromTheTaskbar) {
  struct Case {
    const char* name;
    std::function<void(testutil::World&)> show;
  };
  const Case cases[] = {
      {"tray icon", [](testutil::World& w) { app::on_tray_icon_event(w.shell, *w.app); }},
      {"tray menu", [](testutil::World& w) { app::on_tray_menu_event(w.shell, w.app, "open"); }},
      {"second start", [](testutil::World& w) { app::on_second_instance(w.shell, w.app, {"vimble"}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::World w;
    ASSERT_TRUE(w.shell.create_window(testutil::window_spec("main")));
    // The window is both hidden and minimised, so a way of showing it that undoes just one of the
    // two fails below.
    ASSERT_TRUE(w.shell.show_window("main", false));
    ASSERT_TRUE(w.shell.set_minimized("main", true));
    c.show(w);
    auto main = w.shell.windows().at("main");
    EXPECT_FALSE(main.minimized);
    EXPECT_TRUE(main.visible);
    EXPECT_TRUE(main.focused);
  }
}

TEST(PopLabels, Table) {
  struct Case {
    const char* label;
    std::optional<uint32_t> id;
  };
  // What follows pop must be a whole uint32_t: 4294967295 is the largest, and one more gives no id
  // instead of wrapping round. A plus sign is accepted; a minus, a space, trailing letters and a
  // capital P are not. pop0 yields the id 0, which differs from no id, so callers must test the
  // optional and not the number.
  const Case cases[] = {{"pop7", 7u},  {"pop+7", 7u}, {"pop0", 0u}, {"pop4294967295", 4294967295u},
                        {"pop", {}},   {"pop+", {}},  {"popx", {}}, {"pop4294967296", {}},
                        {"pop-1", {}}, {"pop 7", {}}, {"Pop7", {}}, {"pop7a", {}},
                        {"popup", {}}};
  for (const auto& c : cases) EXPECT_EQ(viewer::parse_pop_label(c.label), c.id) << c.label;
}

TEST(MainWindow, SoftwareOnlyRendererTurnsTheEngineAccelerationOffAndSaysWhy) {
  const std::string line =
      "[INFO] Hardware acceleration is off for this run: the only GL renderer is software (llvmpipe)";
  // The engine keeps acceleration when the setting is on and no software renderer is reported. The
  // line is logged when the renderer, not the user, turned it off.
  struct Case {
    bool hw_accel;
    std::optional<std::string> software;
    bool engine;
    bool logged;
  } cases[] = {
      {true, std::nullopt, true, false},
      {true, "llvmpipe", false, true},
      {false, std::nullopt, false, false},
      {false, "llvmpipe", false, false},  // off by the user: nothing to say
  };
  for (const Case& c : cases) {
    testutil::World w;
    w.shell.software_gl = c.software;
    auto count = [&] {
      std::string log = testutil::log_text();
      size_t n = 0;
      for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
      return n;
    };
    // The log can already hold this line from earlier, so the test checks how much the count
    // grows, not the total.
    size_t before = count();
    EXPECT_EQ(app::engine_acceleration(w.shell, c.hw_accel), c.engine) << c.hw_accel << " " << c.software.value_or("-");
    EXPECT_EQ(count() - before, c.logged ? 1u : 0u) << c.hw_accel << " " << c.software.value_or("-");
  }
}
