// Windows over the service's pages: only the service's own addresses go in,
// one window per kind, reused as each kind should be.
#include <gtest/gtest.h>

#include <algorithm>

#include "app_test_util.h"
#include "commands/dispatch.h"
#include "config/app_config.h"
#include "viewer/viewer.h"

namespace {

// The fixture installs this as the web origin, while the tests spell out their expected addresses
// in full, so a change here means changing those too.
constexpr const char* kOrigin = "https://www.twitch.tv";

// Members are made before the constructor's body runs, so the config is installed after World is
// set up and replaces what was there before.
struct ServiceWindows : ::testing::Test {
  ServiceWindows() {
    // The lookup ignores the name it is asked for, so no setting of the machine reaches the config
    // through it.
    auto c = config::build([](const char*) { return std::string(); });
    c->web_origin = kOrigin;
    config::install(*c);
  }
  testutil::World w;
  // Refers into w, so it has to stay declared after it.
  shell::FakeShell& shell = w.shell;
  std::string url_of(const std::string& view) { return shell.webviews().at(view).url; }
  // Sends a command the way a page would and waits for its answer. If none comes, the expectation
  // fails but the answer is still returned, so a caller then sees it unanswered.
  std::shared_ptr<shell::FakeShell::Answer> call(const std::string& command, json args) {
    w.bridge();
    auto answer = shell.invoke(command, std::move(args));
    EXPECT_TRUE(testutil::eventually([&] { return answer->answered; })) << command;
    return answer;
  }
};

TEST_F(ServiceWindows, OnlyTheServicesOwnAddressesGoIntoTheSignInWindow) {
  struct Case {
    const char* url;
    const char* refusal;  // none: opened
  };
  const Case cases[] = {
      {"https://www.twitch.tv/activate?device-code=ABC", nullptr},
      {"https://WWW.Twitch.tv:443/login", nullptr},
      {"http://www.twitch.tv/login", "bad url"},
      {"https://evil.example/login", "bad url"},
      {"https://www.twitch.tv.evil.example/login", "bad url"},
      {"https://www.twitch.tv@evil.example/login", "bad url"},
      {"https://user@www.twitch.tv/login", "bad url"},
      {"https://www.twitch.tv:8443/login", "bad url"},
      {"javascript:alert(1)", "bad url"},
      {"file:///etc/passwd", "bad url"},
      {"not an address", "bad url"},
  };
  for (const Case& c : cases) {
    // A window left by an accepted case would make has_window true for the next refused one, so
    // each case starts without it.
    viewer::close_twitch_login_window(shell);
    auto opened = viewer::open_twitch_login_window(shell, c.url);
    if (c.refusal) {
      ASSERT_FALSE(opened) << c.url;
      EXPECT_EQ(opened.error(), c.refusal) << c.url;
      EXPECT_FALSE(shell.has_window("twlogin")) << c.url;
    } else {
      EXPECT_TRUE(opened) << c.url;
      EXPECT_TRUE(shell.has_window("twlogin")) << c.url;
    }
  }
}

TEST_F(ServiceWindows, SignInWindowIsReusedAndKeepsItsTitle) {
  app::LANG_EN.store(true);
  ASSERT_TRUE(viewer::open_twitch_login_window(shell, "https://www.twitch.tv/activate"));
  auto made = shell.windows().at("twlogin").spec;
  EXPECT_EQ(made.title, "Log in to Twitch – Vimble");
  EXPECT_EQ(made.inner_size, (shell::Size{520, 780}));
  EXPECT_TRUE(made.centered);
  // The language changes between the two openings, so a title set anew would show up as a
  // set_title in the calls below.
  app::LANG_EN.store(false);
  shell.clear_records();
  ASSERT_TRUE(viewer::open_twitch_login_window(shell, "https://www.twitch.tv/login"));
  EXPECT_EQ(shell.calls(),
            (std::vector<std::string>{"navigate twlogin-ui https://www.twitch.tv/login", "focus_window twlogin"}));
}

TEST_F(ServiceWindows, SubscribeChecksTheLoginAndReusesItsWindowWithANewTitle) {
  // Each of these would not stay one plain path segment: a slash, question mark or hash would
  // change which page the address names.
  for (const char* bad : {"", "a b", "ä", "a/../b", "a?x", "a#b"}) {
    auto r = viewer::open_subscribe(shell, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "bad login") << bad;
  }
  EXPECT_FALSE(shell.has_window("subs"));
  app::LANG_EN.store(true);
  ASSERT_TRUE(viewer::open_subscribe(shell, "Some_User"));
  // The login is put in lower case for the address.
  EXPECT_EQ(url_of("subs-ui"), "https://www.twitch.tv/subs/some_user");
  EXPECT_EQ(shell.windows().at("subs").spec.title, "Subscribe – Vimble");
  EXPECT_EQ(shell.windows().at("subs").spec.inner_size, (shell::Size{560, 800}));
  app::LANG_EN.store(false);
  // Minimized first, so that reuse has to restore the window before focusing it. Unlike the
  // sign-in window, this one also gets a new title, here in the other language.
  shell.set_minimized("subs", true);
  shell.clear_records();
  ASSERT_TRUE(viewer::open_subscribe(shell, "other"));
  EXPECT_EQ(url_of("subs-ui"), "https://www.twitch.tv/subs/other");
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"navigate subs-ui https://www.twitch.tv/subs/other",
                                                     "set_title subs Tilaa – Vimble", "set_minimized subs false",
                                                     "focus_window subs"}));
}

TEST_F(ServiceWindows, ModeratorViewIsMutedWhenOpenedAndWhenReused) {
  ASSERT_TRUE(viewer::open_mod_view_window(shell, "somechan"));
  EXPECT_EQ(url_of("modview-ui"), "https://www.twitch.tv/moderator/somechan");
  EXPECT_EQ(shell.windows().at("modview").spec.title, "Mod View: somechan – Vimble");
  EXPECT_TRUE(shell.webviews().at("modview-ui").muted);
  // Sound is turned on by hand, so the mute seen after the second opening can only come from the
  // reuse itself.
  shell.set_muted("modview-ui", false);
  ASSERT_TRUE(viewer::open_mod_view_window(shell, "another"));
  EXPECT_TRUE(shell.webviews().at("modview-ui").muted);
  EXPECT_EQ(url_of("modview-ui"), "https://www.twitch.tv/moderator/another");
}

TEST_F(ServiceWindows, ChatSettingsAreBroughtBackAsTheUserLeftThem) {
  ASSERT_TRUE(viewer::open_chat_settings_window(shell));
  EXPECT_EQ(url_of("ffzsettings-ui"), "https://www.twitch.tv/popout/frankerfacez/chat?ffz-settings=chat.input");
  EXPECT_EQ(shell.windows().at("ffzsettings").spec.inner_size, (shell::Size{1000, 760}));
  // Stands for the user moving on within the window. The calls recorded after this hold no
  // navigate, so the page the user went to is kept.
  shell.navigate("ffzsettings-ui", "https://www.twitch.tv/elsewhere");
  shell.set_minimized("ffzsettings", true);
  shell.clear_records();
  ASSERT_TRUE(viewer::open_chat_settings_window(shell));
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"set_minimized ffzsettings false", "focus_window ffzsettings"}));
  EXPECT_EQ(url_of("ffzsettings-ui"), "https://www.twitch.tv/elsewhere");
}

// No window over the service's pages follows a redirect off the service's
// hosts or takes the screen; an outside address the user clicks opens in
// the system browser.
TEST_F(ServiceWindows, EachWindowKeepsToTheServicesHosts) {
  ASSERT_TRUE(viewer::open_twitch_login_window(shell, "https://www.twitch.tv/login"));
  ASSERT_TRUE(viewer::open_subscribe(shell, "chan"));
  ASSERT_TRUE(viewer::open_mod_view_window(shell, "chan"));
  ASSERT_TRUE(viewer::open_chat_settings_window(shell));
  using Stage = shell::Navigation::Stage;
  for (const char* view : {"twlogin-ui", "subs-ui", "modview-ui", "ffzsettings-ui"}) {
    EXPECT_FALSE(shell.webviews().at(view).spec.fullscreen) << view;
    // Other hosts of the service are allowed too, not just the configured origin, since signing in
    // can pass through them.
    EXPECT_TRUE(shell.navigation(view, {"https://passport.twitch.tv/login", Stage::MainFrameResponse, false})) << view;
    EXPECT_FALSE(shell.navigation(view, {"https://evil.example/login", Stage::MainFrameResponse, false})) << view;
    EXPECT_FALSE(shell.navigation(view, {"javascript:alert(1)", Stage::Action, false})) << view;
    // An outside address goes to the system browser only right after the
    // user's own press in that view.
    EXPECT_FALSE(shell.navigation(view, {"https://evil.example/unasked", Stage::Action, true})) << view;
    // The input is noted per view and with its time. The request after it is of the same kind as
    // the unasked one before, so the press alone decides whether the browser opens; the view
    // itself refuses to follow in both cases.
    shell.note_user_input(view, std::chrono::steady_clock::now());
    EXPECT_FALSE(shell.navigation(view, {std::string("https://evil.example/") + view, Stage::Action, true})) << view;
  }
  // One address for each of the four views. They are opened in the background, hence the wait.
  ASSERT_TRUE(testutil::eventually([&] { return w.desktop->opened_urls().size() == 4; }));
  EXPECT_EQ(w.desktop->opened_urls()[0].rfind("https://evil.example/", 0), 0u);
}

TEST_F(ServiceWindows, AViewThatCannotBeMadeTakesItsWindowWithIt) {
  // The window is made before its view, so a failed view must remove it again; otherwise an empty
  // window would stay and count as already open.
  shell.fail_next("create_webview", "no engine");
  auto r = viewer::open_subscribe(shell, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no engine");
  EXPECT_FALSE(shell.has_window("subs"));
}

TEST_F(ServiceWindows, Commands) {
  auto login = call("viewer_twitch_login", json::object());
  EXPECT_TRUE(login->ok) << login->value.dump();
  EXPECT_EQ(url_of("twlogin-ui"), "https://www.twitch.tv/login");
  auto bad = call("open_subscribe", json{{"login", "a b"}});
  EXPECT_FALSE(bad->ok);
  // A refusal reaches the page as the answer's value, with ok false. A login of the wrong JSON
  // type is refused as well.
  EXPECT_EQ(bad->value, "bad login");
  EXPECT_FALSE(call("open_subscribe", json{{"login", 5}})->ok);
  EXPECT_TRUE(call("open_subscribe", json{{"login", "Chan"}})->ok);
  EXPECT_EQ(url_of("subs-ui"), "https://www.twitch.tv/subs/chan");
  EXPECT_TRUE(call("open_chat_settings", json::object())->ok);
  EXPECT_TRUE(shell.has_window("ffzsettings"));
  // The cookie store answers on the main thread: pumped here.
  auto status = [&] {
    // The comma runs the posted work before each look at answered. The fixture's call() only waits
    // and never pumps, so it would not get this answer.
    auto answer = shell.invoke("twitch_web_status", json::object());
    EXPECT_TRUE(testutil::eventually([&] { return shell.run_posted(), answer->answered; }));
    EXPECT_TRUE(answer->ok);
    return answer->value;
  };
  EXPECT_EQ(status(), false);
  shell.cookie_jar = {{"auth-token", "t", ".twitch.tv", "/"}};
  EXPECT_EQ(status(), true);
}

}  // namespace

// The pages hear of a web sign-in (or sign-out) in the sign-in window as
// the cookie comes or goes, not only when the window closes; other cookie
// changes, and any while the window is closed, say nothing.
TEST_F(ServiceWindows, TheSignInCookieIsToldWhileTheWindowIsOpen) {
  const shell::Cookie signed_in{"auth-token", "web-session", ".twitch.tv", "/"};
  const shell::Cookie other{"unique_id", "x", ".twitch.tv", "/"};
  // Counts from the start of the test, so the numbers expected below are running totals.
  auto told = [&] {
    auto e = w.events();
    return std::count(e.begin(), e.end(), "web-login-changed");
  };
  shell.change_cookies({signed_in});  // no window: nothing to tell
  shell.change_cookies({});
  EXPECT_EQ(told(), 0);

  ASSERT_TRUE(viewer::open_twitch_login_window(shell, "https://www.twitch.tv/login"));
  shell.change_cookies({other});
  EXPECT_EQ(told(), 0);
  shell.change_cookies({other, signed_in});
  EXPECT_EQ(told(), 1);
  // Only the order differs, and the sign-in cookie is there before and after, so nothing is told.
  shell.change_cookies({signed_in, other});  // still signed in
  EXPECT_EQ(told(), 1);
  shell.change_cookies({other, {"auth-token", "", ".twitch.tv", "/"}});  // signed out
  EXPECT_EQ(told(), 2);
  // The end of the window is told once by itself, whatever the cookies are; after it, cookie
  // changes are silent again.
  shell.raise("twlogin", shell::WindowEventKind::Destroyed);
  shell.close_window("twlogin");
  EXPECT_EQ(told(), 3);  // the window's end, as before
  shell.change_cookies({signed_in});
  EXPECT_EQ(told(), 3);

  // Opened again while signed in: that is how it stands, not a change.
  ASSERT_TRUE(viewer::open_twitch_login_window(shell, "https://www.twitch.tv/login"));
  // The state at opening is the starting point for comparison, so the same sign-in cookie here is
  // no news.
  shell.change_cookies({signed_in, other});
  EXPECT_EQ(told(), 3);
}

// The sign-in window opens beside the main window, so the code the user
// compares stays in sight.
TEST(SignInWindowPlace, BesideTheMainWindowInsideTheWorkArea) {
  // Place and size of the whole screen, then of its work area, then the scale. The work area is
  // what limits the placement: 1040 high here, not 1080.
  const shell::Monitor wide{{0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0};
  const shell::Monitor hidpi{{0, 0}, {3840, 2160}, {0, 0}, {3840, 2112}, 2.0};
  const shell::Monitor second{{1920, 0}, {1280, 1024}, {1920, 30}, {1280, 994}, 1.0};
  struct Case {
    const char* name;
    shell::Point main_at;
    shell::Size main_size, own;
    const shell::Monitor& monitor;
    shell::Point want;
  };
  // The gap is 16 times the scale. On the right: 100 + 1280 + 16 = 1396, and 1396 + 520 = 1916
  // still fits in 1920. On the left: 620 - 16 - 520 = 84. With no room, 320 is free on the right
  // and 200 on the left, so the window goes to the right edge, 1920 - 520 = 1400. Near the bottom,
  // y moves up to 1040 - 780 = 260. At scale 2 the gap is 32, giving 2560 + 32 = 2592.
  const Case cases[] = {
      {"room on the right", {100, 50}, {1280, 800}, {520, 780}, wide, {1396, 50}},
      {"room only on the left", {620, 50}, {1280, 800}, {520, 780}, wide, {84, 50}},
      {"no room: the wider side's edge", {200, 0}, {1400, 900}, {520, 780}, wide, {1400, 0}},
      {"no room, more on the left", {500, 0}, {1400, 900}, {520, 780}, wide, {0, 0}},
      {"kept above the bottom", {0, 600}, {800, 600}, {520, 780}, wide, {816, 260}},
      {"scaled gap", {0, 0}, {2560, 1600}, {1040, 1560}, hidpi, {2592, 0}},
      {"on the second monitor", {1920, 30}, {700, 700}, {520, 780}, second, {2636, 30}},
  };
  for (const Case& c : cases) {
    auto at = viewer::place_beside(c.main_at, c.main_size, c.own, c.monitor);
    EXPECT_EQ(at.x, c.want.x) << c.name;
    EXPECT_EQ(at.y, c.want.y) << c.name;
  }
}

TEST_F(ServiceWindows, TheSignInWindowIsPlacedBesideAShownMainWindow) {
  shell.set_monitors({{{0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0}});
  ASSERT_TRUE(shell.create_window(testutil::window_spec("main")));
  // This is a copy, so the changes count only once set_window writes them back. The window must
  // also be visible, as placing beside it is meant for a shown main window.
  auto main = shell.windows().at("main");
  main.position = {100, 40};
  main.size = {1280, 800};
  main.visible = true;
  shell.set_window("main", main);
  ASSERT_TRUE(viewer::open_twitch_login_window(shell, "https://www.twitch.tv/login"));
  auto spec = shell.windows().at("twlogin").spec;
  // Centering has to be off for the position to count; without a main window the sign-in window is
  // centered instead. Here x is 100 + 1280 + 16 = 1396, and y is the main window's own top.
  EXPECT_FALSE(spec.centered);
  EXPECT_EQ(spec.position, (shell::Point{1396, 40}));
}
