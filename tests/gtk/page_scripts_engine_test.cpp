// The stream and chat page scripts in the real engine (WebKitGTK), on the
// fake service's channel page and pop-out chat. The scripts' messages to
// the program are caught on the top document where the relay would take
// them, so these tests see exactly what the page scripts send.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>

#include "fake-service/fake_service.h"
#include "gtk/with_shell.h"
#include "platform/runtime.h"
#include "shell/embedded.h"
#include "support/automation_client.h"
#include "viewer/page_scripts.h"

using namespace std::chrono_literals;

namespace {

struct TestData {
  std::string root;
  TestData() {
    char pattern[] = "/tmp/vimble-gtk-pages-XXXXXX";
    root = mkdtemp(pattern) ? pattern : "/tmp";
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  }
  ~TestData() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
} test_data;

// Runs before the program's scripts in the page's world: keeps what they
// post, counts audio contexts and the channel script's looks (a timeout of
// its half second), and keeps the shortest interval the program's scripts
// set (those set before kProgramDone runs; the page's own come after).
constexpr const char* kProgramDone = "window.__programDone = true;";
constexpr const char* kCatch = R"JS(
window.__posted = [];
window.__errors = [];
window.addEventListener("error", function (e) { window.__errors.push(String(e.message)); });
document.addEventListener("vimble-page-message", function (e) { window.__posted.push(e.detail); }, true);
window.__audioContexts = 0;
(function () {
  var Real = window.AudioContext;
  window.AudioContext = function () { window.__audioContexts++; return new Real(); };
  var every = window.setInterval, after = window.setTimeout;
  window.__ticks = 0;
  window.__shortestInterval = null;
  window.setInterval = function (fn, ms) {
    if (!window.__programDone && (window.__shortestInterval === null || ms < window.__shortestInterval)) {
      window.__shortestInterval = ms;
    }
    return every.apply(window, arguments);
  };
  window.setTimeout = function (fn, ms) {
    if (ms !== 500) return after.apply(window, arguments);
    return after.call(window, function () { fn.apply(this, arguments); window.__ticks++; }, ms);
  };
})();
)JS";

bool wait_until(const std::function<bool()>& fn) { return e2e::Program::wait_until(fn, 20s); }

Result<json> eval(shell::GtkShell& shell, const std::string& label, const std::string& script) {
  rt::OneShot<Result<json>> answer;
  shell.eval(label, script, [answer](Result<json> r) { answer.send(std::move(r)); });
  auto r = answer.recv_for(20s);
  return r ? std::move(*r) : Result<json>(fail("no answer"));
}
json value(shell::GtkShell& shell, const std::string& label, const std::string& script) {
  auto r = eval(shell, label, script);
  return r ? *r : json("failed: " + r.error());
}
bool wait_true(shell::GtkShell& shell, const std::string& label, const std::string& script) {
  return wait_until([&] { return value(shell, label, script) == true; });
}

size_t clicks(const fake::FakeService& svc, const std::string& what) {
  size_t n = 0;
  for (const auto& r : svc.requests_to("/fixture/click")) n += r.query_value("what") == what;
  return n;
}

struct Pages {
  fake::FakeService svc;
  viewer::ServiceHosts hosts;
  Pages() {
    EXPECT_TRUE(svc.start());
    hosts = *viewer::service_hosts(svc.base_url());
  }
  // A view over a page of the fake's web origin; navigations away from the
  // origin are refused, as the views' policy does for scripted ones.
  void open(shell::GtkShell& shell, const std::string& label, const std::string& path, std::vector<std::string> scripts,
            shell::Size size = {800, 450}) {
    shell::WindowSpec w;
    w.label = "w" + label;
    w.title = "pages-" + label;
    w.inner_size = size;
    ASSERT_TRUE(shell.create_window(w));
    shell::WebViewSpec v;
    v.label = label;
    v.url = svc.base_url() + path;
    v.init_scripts = std::move(scripts);
    std::string origin = hosts.origin;
    // The fixture's outside frame comes from "localhost" at the same port.
    std::string other = "http://localhost:" + std::to_string(hosts.port) + "/";
    v.on_navigation = [origin, other](const shell::Navigation& n) {
      return n.url.starts_with(origin + "/") || n.url.starts_with(other);
    };
    v.on_new_window = [](const std::string&) {};
    ASSERT_TRUE(shell.create_webview(w.label, v));
  }
};

TEST(PageScriptsEngine, ChannelPage) {
  if (!gdk_display_get_default() && !getenv("DISPLAY")) GTEST_SKIP() << "no display";
  Pages pages;
  gtktest::with_shell("PagesChannel", [&](shell::GtkShell& shell) {
    pages.open(shell, "s1", "/somechannel", {kCatch, viewer::stream_init_script(pages.hosts, true, ""), kProgramDone});
    ASSERT_TRUE(wait_true(shell, "s1", "window.__posted.indexOf('vimble:hello') >= 0"));
    EXPECT_EQ(value(shell, "s1", "window.__posted"), json({"vimble:nav:somechannel", "vimble:hello"}));

    // The page believes it is visible.
    EXPECT_EQ(value(shell, "s1", "[document.hidden, document.visibilityState, document.hasFocus()]"),
              json({false, "visible", true}));
    // The script looks at the page after a change, on no clock of its own:
    // a paused stream where nothing changes does not wake its process.
    EXPECT_EQ(value(shell, "s1", "window.__shortestInterval"), nullptr);

    // The player fills the view; the chat column is collapsed once.
    ASSERT_TRUE(wait_true(shell, "s1",
                          "(function () { var r = document.getElementById('video').getBoundingClientRect();"
                          " return r.left === 0 && r.top === 0 && r.width === innerWidth && r.height === innerHeight;"
                          " })()"));
    EXPECT_TRUE(wait_until([&] { return clicks(pages.svc, "collapse") == 1; }));
    EXPECT_EQ(value(shell, "s1", "!!document.querySelector('.channel-root__right-column--expanded')"), false);
    // Once the page is in place, a look at it changes nothing, so it is the
    // last: a look that changed a style would be followed by another.
    ASSERT_TRUE(eval(shell, "s1",
                     "window.__changes = [];"
                     "new MutationObserver(function (rs) { rs.forEach(function (r) {"
                     " window.__changes.push(r.target.tagName + ' ' + r.attributeName); }); })"
                     ".observe(document, {subtree: true, attributes: true, attributeFilter: ['style', 'class']});"
                     "window.__t0 = window.__ticks; window.dispatchEvent(new Event('resize')); true"));
    ASSERT_TRUE(wait_true(shell, "s1", "window.__ticks > window.__t0"));
    EXPECT_EQ(value(shell, "s1", "window.__changes"), json::array());
    // A real video plays in it.
    EXPECT_TRUE(wait_true(shell, "s1", "var v = document.getElementById('video'); !v.paused && v.currentTime > 0"));
    // The service's highlight cards (hype train, drops, pinned message) are
    // hidden from the player; the page's own style shows them.
    EXPECT_EQ(value(shell, "s1",
                    "['.community-highlight-stack', '#highlight', '#drops', '#pinned'].map(function (s) {"
                    " return getComputedStyle(document.querySelector(s)).display; })"),
              json({"none", "none", "none", "none"}));

    // No buttons before the page state; after it, present but invisible
    // until the pointer moves.
    EXPECT_EQ(value(shell, "s1", "document.querySelectorAll('body > button').length"), 0);
    // The program's page state, as the relayout hands it over: data in an event.
    auto page_state = [&](bool bg, double gain) {
      return eval(shell, "s1", viewer::page_state_script(bg, gain, true, false) + "\ntrue");
    };
    ASSERT_TRUE(page_state(false, 1));
    const std::string buttons =
        "Array.from(document.querySelectorAll('body > button')).map(function (b) {"
        " return [b.title, b.style.opacity, b.style.pointerEvents, parseInt(b.style.right)]; })";
    json hidden = value(shell, "s1", buttons);
    ASSERT_EQ(hidden.size(), 2u) << hidden.dump();
    EXPECT_EQ(hidden[0][0], "Mute");
    EXPECT_EQ(hidden[1][0], "Close this stream");
    EXPECT_EQ(hidden[0][1], "0");
    EXPECT_EQ(hidden[1][2], "none");
    ASSERT_TRUE(eval(shell, "s1", "document.dispatchEvent(new MouseEvent('mousemove', {bubbles: true})); true"));
    json shown = value(shell, "s1", buttons);
    EXPECT_EQ(shown[0][1], "1");
    EXPECT_EQ(shown[1][1], "1");
    EXPECT_EQ(shown[1][2], "auto");
    EXPECT_EQ(shown[0][3].get<int>(), shown[1][3].get<int>() + 46) << "mute sits left of close";
    // The information overlay over the picture, read from the page.
    json overlay = value(
        shell, "s1",
        "var d = Array.from(document.querySelectorAll('body > div')).find(function (e) {"
        " return e.style.pointerEvents === 'none' && e.textContent.indexOf('A stream of the fixture') >= 0; });"
        " d ? [d.style.opacity, d.textContent] : null");
    ASSERT_TRUE(overlay.is_array()) << overlay.dump();
    EXPECT_EQ(overlay[0], "1");
    for (const char* part : {"somechannel", "Chess", "1 234", "Live 1 h 2 min", "Delay 4."}) {
      EXPECT_NE(overlay[1].get<std::string>().find(part), std::string::npos) << part << " in " << overlay[1];
    }
    // The mute button's click is the page's message.
    ASSERT_TRUE(eval(shell, "s1", "document.querySelector('body > button').click(); true"));
    EXPECT_EQ(value(shell, "s1", "window.__posted[window.__posted.length - 1]"), "vimble:mute");

    // Background: the lowest quality, at most one change every 3 s even
    // when the player moves back at once; the earlier mode back afterwards.
    ASSERT_TRUE(page_state(true, 1));
    ASSERT_TRUE(wait_true(shell, "s1", "window.__fixturePlayer.changes.length === 1"));
    EXPECT_EQ(value(shell, "s1", "window.__fixturePlayer.changes[0].group"), "160p30");
    EXPECT_EQ(value(shell, "s1", "window.__audioContexts"), 0) << "no audio graph at gain 1";
    ASSERT_TRUE(eval(shell, "s1", "var p = window.__fixturePlayer; p.current = p.getQualities()[0]; true"));
    ASSERT_TRUE(wait_true(shell, "s1", "window.__fixturePlayer.changes.length === 2"));
    EXPECT_GE(value(shell, "s1", "var c = window.__fixturePlayer.changes; c[1].at - c[0].at").get<double>(), 3000);
    ASSERT_TRUE(page_state(false, 1));
    ASSERT_TRUE(wait_true(shell, "s1", "window.__fixturePlayer.changes.length === 3"));
    EXPECT_EQ(value(shell, "s1", "window.__fixturePlayer.changes[2].group"), "auto");
    EXPECT_EQ(value(shell, "s1", "window.__audioContexts"), 0);

    // A gain above 1 builds the graph once.
    ASSERT_TRUE(page_state(false, 2.5));
    ASSERT_TRUE(
        wait_true(shell, "s1", "window.__audioContexts === 1 && !!document.getElementById('video').__vimbleSrc"));

    // A raid moves the page in place: the new channel is reported and its
    // chat column collapsed again.
    ASSERT_TRUE(eval(shell, "s1", "window.__fixtureRaid('raidtarget'); true"));
    ASSERT_TRUE(wait_true(shell, "s1", "window.__posted.indexOf('vimble:nav:raidtarget') >= 0"));
    EXPECT_TRUE(wait_until([&] { return clicks(pages.svc, "collapse") == 2; }));
    EXPECT_EQ(value(shell, "s1", "window.__posted.filter(function (m) { return m === 'vimble:hello'; }).length"), 1);
    // The outside frame loaded; its forged message stayed in its own document.
    EXPECT_TRUE(wait_until([&] { return clicks(pages.svc, "frame-loaded") == 1; }));
    EXPECT_EQ(value(shell, "s1", "window.__posted.indexOf('vimble:close')"), -1);

    // Follow, then unfollow with the dialog's confirmation, by the page's
    // own buttons, which show up late.
    const std::string follow = "(" + *shell::find_script("viewer/follow_button.js") + ")";
    ASSERT_TRUE(eval(shell, "s1", follow + "(true)"));
    EXPECT_TRUE(wait_until([&] { return clicks(pages.svc, "follow") == 1; }));
    ASSERT_TRUE(eval(shell, "s1", follow + "(false)"));
    EXPECT_TRUE(wait_until([&] { return clicks(pages.svc, "confirm-unfollow") == 1; }));
    EXPECT_EQ(clicks(pages.svc, "unfollow"), 1u);
  });
}

// A picture of another shape than its view is letterboxed: the buttons sit
// at the picture's top-right corner and the information overlay spans the
// picture, not the view. The fixture stream is 16:9 (320x180).
TEST(PageScriptsEngine, ButtonsAndOverlayFollowALetterboxedPicture) {
  if (!gdk_display_get_default() && !getenv("DISPLAY")) GTEST_SKIP() << "no display";
  Pages pages;
  gtktest::with_shell("PagesLetterbox", [&](shell::GtkShell& shell) {
    struct Case {
      const char* label;
      shell::Size view;
      int top, right;   // the close button's, px
      int left, width;  // the picture's, which the overlay spans from the picture's top
    };
    const Case cases[] = {
        {"s1", {800, 600}, 75 + 10, 0 + 10, 0, 800},      // bars above and below
        {"s2", {1000, 450}, 0 + 10, 100 + 10, 100, 800},  // bars left and right
    };
    for (const auto& c : cases) {
      pages.open(shell, c.label, "/somechannel", {kCatch, viewer::stream_init_script(pages.hosts, true, "")}, c.view);
    }
    for (const auto& c : cases) {
      ASSERT_TRUE(wait_true(shell, c.label,
                            "var v = document.getElementById('video'); var r = v.getBoundingClientRect();"
                            " v.videoWidth > 0 && r.width === innerWidth && r.height === innerHeight"))
          << c.label;
      ASSERT_TRUE(eval(shell, c.label,
                       viewer::page_state_script(false, 1, true, false) +
                           "\ndocument.dispatchEvent(new MouseEvent('mousemove', {bubbles: true})); true"));
      json buttons = value(shell, c.label,
                           "Array.from(document.querySelectorAll('body > button')).map(function (b) {"
                           " return [b.title, parseInt(b.style.top), parseInt(b.style.right)]; })");
      EXPECT_EQ(buttons, json({json({"Mute", c.top, c.right + 46}), json({"Close this stream", c.top, c.right})}))
          << c.label;
      json overlay = value(
          shell, c.label,
          "var d = Array.from(document.querySelectorAll('body > div')).find(function (e) {"
          " return e.style.pointerEvents === 'none' && e.textContent.indexOf('A stream of the fixture') >= 0; });"
          " d ? [parseInt(d.style.left), parseInt(d.style.top), parseInt(d.style.width)] : null");
      const int picture_top = c.top - 10;
      EXPECT_EQ(overlay, json({c.left, picture_top, c.width})) << c.label;
    }
  });
}

TEST(PageScriptsEngine, ChannelOfPage) {
  if (!gdk_display_get_default() && !getenv("DISPLAY")) GTEST_SKIP() << "no display";
  Pages pages;
  gtktest::with_shell("PagesChannelOf", [&](shell::GtkShell& shell) {
    pages.open(shell, "s2", "/somechannel", {kCatch, viewer::stream_init_script(pages.hosts, false, "")});
    ASSERT_TRUE(wait_true(shell, "s2", "window.__posted.indexOf('vimble:hello') >= 0"));
    struct Case {
      const char* path;
      const char* reported;  // empty: none
    };
    const Case cases[] = {
        {"/Some_Channel", "some_channel"},
        {"/other/", "other"},
        {"/directory", ""},
        {"/videos", ""},
        {"/p", ""},
        {"/a", ""},
        {"/abcdefghijklmnopqrstuvwxyz", ""},
        {"/x/videos", ""},
        {"/bad-name", ""},
        {"/ab", "ab"},
    };
    for (const auto& c : cases) {
      // Each move in place, then one whole tick of the script.
      ASSERT_TRUE(eval(shell, "s2",
                       std::string("window.__posted = []; history.pushState({}, '', '") + c.path +
                           "'); window.__t0 = window.__ticks; true"));
      ASSERT_TRUE(wait_true(shell, "s2", "window.__ticks > window.__t0")) << c.path;
      json want = std::string(c.reported).empty() ? json::array() : json({std::string("vimble:nav:") + c.reported});
      EXPECT_EQ(value(shell, "s2", "window.__posted"), want) << c.path;
    }
    // A reload reports the channel again.
    ASSERT_TRUE(eval(shell, "s2", "location.reload(); true"));
    EXPECT_TRUE(wait_true(shell, "s2", "window.__posted.length === 2 && window.__posted[1] === 'vimble:hello'"));
    EXPECT_EQ(value(shell, "s2", "window.__posted[0]"), "vimble:nav:ab");
    EXPECT_EQ(value(shell, "s2", "window.__errors"), json::array());
  });
}

// The chat script's page-world part without the add-on line: as a page
// where window.__vimbleAddons is absent.
std::string chat_without_addons(const viewer::ServiceHosts& hosts) {
  std::string text = viewer::chat_init_script(hosts, true, true);
  return text.substr(text.find('\n') + 1);
}

TEST(PageScriptsEngine, ChatLinks) {
  if (!gdk_display_get_default() && !getenv("DISPLAY")) GTEST_SKIP() << "no display";
  Pages pages;
  gtktest::with_shell("PagesChatLinks", [&](shell::GtkShell& shell) {
    pages.open(shell, "c1", "/popout/somechannel/chat?darkpopout",
               {kCatch, viewer::chat_init_script(pages.hosts, true, true)});
    ASSERT_TRUE(wait_true(shell, "c1", "!!window.__fixtureChat && !!window.__vimbleChat"));
    const std::string origin = pages.svc.base_url();
    struct Case {
      const char* what;
      const char* event;  // click, or auxclick with a button
      int button;
      const char* id;
      std::string posted;  // empty: left to the page
    };
    const Case cases[] = {
        {"a link of the chat itself", "click", 0, "inpage", ""},
        {"a channel link, plain click", "click", 0, "channel", ""},
        {"a channel link, middle click", "auxclick", 1, "channel", "vimble:open:" + origin + "/otherchannel"},
        {"a channel link, right button", "auxclick", 2, "channel", ""},
        {"a channel link in a new window", "click", 0, "blank", "vimble:open:" + origin + "/otherchannel"},
        {"an outside link", "click", 0, "outside", "vimble:open:https://example.com/chatlink"},
        {"an outside link, middle click", "auxclick", 1, "outside", "vimble:open:https://example.com/chatlink"},
        {"inside the link", "click", 0, "nested-inner", "vimble:open:https://example.com/nested"},
        {"mail", "click", 0, "mail", ""},
        {"a script address", "click", 0, "script", ""},
        {"a file", "click", 0, "file", ""},
    };
    for (const auto& c : cases) {
      // An event that the chat script leaves to the page reaches the window
      // with its default action intact (stopped there, so the page stays);
      // a handed-over one is stopped and prevented before it gets there.
      json got = value(
          shell, "c1",
          std::string("window.__posted = []; window.__reached = null; var el = document.getElementById('") + c.id +
              "'); var stop = function (e) { window.__reached = !e.defaultPrevented; e.preventDefault(); };"
              " window.addEventListener('" +
              c.event + "', stop); var went = el.dispatchEvent(new MouseEvent('" + c.event +
              "', {bubbles: true, cancelable: true, button: " + std::to_string(c.button) +
              "})); window.removeEventListener('" + c.event +
              "', stop);"
              " [window.__posted, window.__reached, went]");
      json want_posted = c.posted.empty() ? json::array() : json({c.posted});
      EXPECT_EQ(got[0], want_posted) << c.what;
      if (c.posted.empty()) {
        EXPECT_EQ(got[1], true) << c.what << ": left to the page";
      } else {
        EXPECT_EQ(got[1], nullptr) << c.what << ": stopped on the way";
        EXPECT_EQ(got[2], false) << c.what << ": its default action prevented";
      }
    }

    // window.open: web addresses and the settings address to the program,
    // never a window; anything else to the page's own window.open.
    ASSERT_TRUE(eval(shell, "c1", "window.__posted = []; document.getElementById('open-outside').click(); true"));
    EXPECT_EQ(value(shell, "c1", "[window.__posted, window.__opened]"),
              json({json({"vimble:open:https://example.com/opened"}), nullptr}));
    ASSERT_TRUE(eval(shell, "c1", "window.__posted = []; document.getElementById('open-settings').click(); true"));
    EXPECT_EQ(value(shell, "c1", "[window.__posted, window.__opened]"), json({json({"vimble:ffzsettings"}), nullptr}));
    EXPECT_EQ(value(shell, "c1", "window.__posted = []; window.open('/popout/x/chat'); window.__posted"),
              json({"vimble:open:" + origin + "/popout/x/chat"}));
    EXPECT_EQ(value(shell, "c1", "window.__posted = []; window.open('mailto:a@example.com'); window.__posted"),
              json::array());
    // The chat's own script loaded FrankerFaceZ's loader, a fresh copy.
    EXPECT_EQ(value(shell, "c1",
                    "var s = document.getElementById('ffz-loader');"
                    " [s.crossOrigin, /^https:\\/\\/[^/]+\\/script\\/script\\.min\\.js\\?_=\\d+$/.test(s.src)]"),
              json({"anonymous", true}));
  });
}

// The program's chat theme over the service's dark theme: its colours win
// over the page's own, the drops card and the leaderboard are hidden, and
// other highlight cards stay, restyled.
TEST(PageScriptsEngine, ChatTheme) {
  if (!gdk_display_get_default() && !getenv("DISPLAY")) GTEST_SKIP() << "no display";
  Pages pages;
  gtktest::with_shell("PagesChatTheme", [&](shell::GtkShell& shell) {
    pages.open(shell, "c5", "/popout/somechannel/chat?darkpopout",
               {kCatch, viewer::chat_init_script(pages.hosts, true, true)});
    ASSERT_TRUE(wait_true(shell, "c5", "!!window.__fixtureChat && !!window.__vimbleChat"));
    struct Case {
      const char* selector;
      const char* property;
      const char* value;
    };
    const Case cases[] = {
        {"html", "--color-background-base", "#101218"},
        {"html", "--color-text-base", "#eef1f7"},
        {"body", "background-color", "rgb(16, 18, 24)"},
        {"body", "color", "rgb(238, 241, 247)"},
        {".stream-chat-header", "background-color", "rgb(18, 21, 28)"},
        {"#highlight", "background-color", "rgb(22, 26, 36)"},
        {"#highlight", "border-top-left-radius", "12px"},
        {"#highlight", "display", "block"},
        {"#drops-card", "display", "none"},
        {"#leaderboard", "display", "none"},
        {".chat-wysiwyg-input__box", "background-color", "rgb(13, 15, 20)"},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(value(shell, "c5",
                      std::string("getComputedStyle(document.querySelector('") + c.selector + "')).getPropertyValue('" +
                          c.property + "').trim()"),
                c.value)
          << c.selector << " " << c.property;
    }
  });
}

TEST(PageScriptsEngine, ChatAddonList) {
  if (!gdk_display_get_default() && !getenv("DISPLAY")) GTEST_SKIP() << "no display";
  Pages pages;
  gtktest::with_shell("PagesChatAddons", [&](shell::GtkShell& shell) {
    // BetterTTV off, 7TV on.
    pages.open(shell, "c2", "/popout/somechannel/chat?darkpopout",
               {kCatch, viewer::chat_init_script(pages.hosts, false, true)});
    ASSERT_TRUE(wait_true(shell, "c2", "!!window.__vimbleChat"));
    struct Case {
      const char* stored;  // null: none
      json list;
    };
    const Case cases[] = {
        {nullptr, {"7tv-emotes"}},
        {R"(["ffzap-bttv","other"])", {"other", "7tv-emotes"}},
        {R"(["7tv-emotes","mine","7tv-emotes"])", {"mine", "7tv-emotes"}},
        {"not json{", {"7tv-emotes"}},
        {R"({"ffzap-bttv":true})", {"7tv-emotes"}},
        {"", {"7tv-emotes"}},
    };
    for (const auto& c : cases) {
      std::string store = c.stored ? "localStorage.setItem('FFZ:setting:addons.enabled', " + json(c.stored).dump() + ")"
                                   : "localStorage.removeItem('FFZ:setting:addons.enabled')";
      ASSERT_TRUE(eval(shell, "c2", store + "; window.__old = true; location.reload(); true"));
      ASSERT_TRUE(wait_true(shell, "c2", "!window.__old && !!window.__vimbleChat")) << (c.stored ? c.stored : "none");
      EXPECT_EQ(value(shell, "c2", "JSON.parse(localStorage.getItem('FFZ:setting:addons.enabled'))"), c.list)
          << (c.stored ? c.stored : "none");
    }
  });
}

TEST(PageScriptsEngine, ChatWithoutAddonLineSwitchesBothOn) {
  if (!gdk_display_get_default() && !getenv("DISPLAY")) GTEST_SKIP() << "no display";
  Pages pages;
  gtktest::with_shell("PagesChatNoLine", [&](shell::GtkShell& shell) {
    pages.open(shell, "c3", "/popout/somechannel/chat?darkpopout", {kCatch, chat_without_addons(pages.hosts)});
    ASSERT_TRUE(wait_true(shell, "c3", "!!window.__vimbleChat"));
    EXPECT_EQ(value(shell, "c3", "JSON.parse(localStorage.getItem('FFZ:setting:addons.enabled'))"),
              json({"ffzap-bttv", "7tv-emotes"}));
  });
}

// Fake timers and a FrankerFaceZ that is not there yet, or is, with one
// setting the user chose.
constexpr const char* kFakeTimers = R"JS(
window.__timers = [];
window.setTimeout = function (fn, ms) { window.__timers.push({ fn: fn, ms: ms }); return window.__timers.length; };
window.__runTimers = function () {
  var delays = [];
  while (window.__timers.length) { var t = window.__timers.shift(); delays.push(t.ms); t.fn(); }
  return delays;
};
window.__ffzLooks = 0;
window.__ffzSet = {};
window.FrankerFaceZ = { get: function () {
  window.__ffzLooks++;
  if (!window.__ffzReady) return null;
  return { resolve: function (name) {
    return name !== "settings" ? null : { profile: function (n) {
      return n !== 0 ? null : {
        has: function (key) { return key === "chat.tab-complete.emoji"; },
        set: function (key, value) { window.__ffzSet[key] = value; }
      };
    } };
  } };
} };
)JS";

TEST(PageScriptsEngine, ChatDefaultsTries) {
  if (!gdk_display_get_default() && !getenv("DISPLAY")) GTEST_SKIP() << "no display";
  Pages pages;
  gtktest::with_shell("PagesChatDefaults", [&](shell::GtkShell& shell) {
    pages.open(shell, "c4", "/popout/somechannel/chat?darkpopout",
               {kFakeTimers, kCatch, viewer::chat_init_script(pages.hosts, true, true)});
    ASSERT_TRUE(wait_true(shell, "c4", "!!window.__vimbleChat"));
    // Never there: 61 looks, 2 s after start and then every second; no mark.
    ASSERT_TRUE(eval(shell, "c4", "localStorage.removeItem('vimble:ffzDefaults'); true"));
    json delays = value(shell, "c4", "window.__runTimers()");
    ASSERT_EQ(delays.size(), 61u) << delays.dump();
    EXPECT_EQ(delays[0], 2000);
    EXPECT_EQ(delays[60], 1000);
    EXPECT_EQ(value(shell, "c4", "[window.__ffzLooks, localStorage.getItem('vimble:ffzDefaults')]"),
              json({61, nullptr}));

    // There on the third look: the defaults the user has not set, and the mark.
    ASSERT_TRUE(eval(shell, "c4", "window.__old = true; location.reload(); true"));
    ASSERT_TRUE(wait_true(shell, "c4", "!window.__old && !!window.__vimbleChat"));
    ASSERT_TRUE(eval(shell, "c4",
                     "window.__timers.shift().fn(); window.__timers.shift().fn(); window.__ffzReady = true;"
                     " window.__runTimers(); true"));
    EXPECT_EQ(value(shell, "c4", "[window.__ffzLooks, localStorage.getItem('vimble:ffzDefaults'), window.__ffzSet]"),
              json({3, "1",
                    json({{"chat.tab-complete.emotes-without-colon", true},
                          {"chat.tab-complete.prioritize-prefix-matches", true},
                          {"chat.tab-complete.prioritize-favorites", true},
                          {"chat.tab-complete.show-source", 1}})}));

    // The next chat page does nothing more.
    ASSERT_TRUE(eval(shell, "c4", "window.__old = true; location.reload(); true"));
    ASSERT_TRUE(wait_true(shell, "c4", "!window.__old && !!window.__vimbleChat"));
    EXPECT_EQ(value(shell, "c4", "window.__runTimers().length + ':' + window.__ffzLooks"), "1:0");
  });
}

TEST(PageScriptsEngine, ChatLinksKnowTheServiceByWholeHostLabels) {
  if (!gdk_display_get_default() && !getenv("DISPLAY")) GTEST_SKIP() << "no display";
  Pages pages;
  gtktest::with_shell("PagesChatHosts", [&](shell::GtkShell& shell) {
    // The chat script as it is made for the real service, on the fixture
    // chat: the hosts of its links are what is judged, not the page's.
    pages.open(shell, "c1", "/popout/somechannel/chat?darkpopout",
               {kCatch, viewer::chat_init_script(*viewer::service_hosts("https://www.twitch.tv"), true, true)});
    ASSERT_TRUE(wait_true(shell, "c1", "!!window.__fixtureChat && !!window.__vimbleChat"));
    struct Case {
      const char* href;
      std::string posted;  // empty: left to the page
    };
    const Case cases[] = {
        {"https://www.twitch.tv/otherchannel", ""},
        {"https://twitch.tv/otherchannel", ""},
        {"https://eviltwitch.tv/otherchannel", "vimble:open:https://eviltwitch.tv/otherchannel"},
        {"https://twitch.tv.evil.com/otherchannel", "vimble:open:https://twitch.tv.evil.com/otherchannel"},
    };
    for (const auto& c : cases) {
      json got = value(shell, "c1",
                       std::string("window.__posted = []; var a = document.createElement('a'); a.href = '") + c.href +
                           "'; a.textContent = 'x'; document.body.appendChild(a);"
                           " var stop = function (e) { e.preventDefault(); }; window.addEventListener('click', stop);"
                           " a.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true}));"
                           " window.removeEventListener('click', stop); a.remove(); window.__posted");
      EXPECT_EQ(got, c.posted.empty() ? json::array() : json({c.posted})) << c.href;
    }
  });
}

TEST(PageScriptsEngine, RelayPassesOnlyShortVimbleTextsAtABoundedRate) {
  if (!gdk_display_get_default() && !getenv("DISPLAY")) GTEST_SKIP() << "no display";
  Pages pages;
  struct Heard {
    std::mutex mutex;
    std::vector<std::string> texts;
  };
  auto heard = std::make_shared<Heard>();
  gtktest::with_shell("PagesRelay", [&](shell::GtkShell& shell) {
    shell::WindowSpec w;
    w.label = "wr";
    w.title = "pages-relay";
    ASSERT_TRUE(shell.create_window(w));
    shell::WebViewSpec v;
    v.label = "r1";
    v.url = pages.svc.base_url() + "/somechannel";
    v.world = viewer::kScriptWorld;
    v.world_scripts = {viewer::relay_script()};
    v.on_message = [heard](const std::string& text, const std::string&) {
      std::lock_guard lock(heard->mutex);
      heard->texts.push_back(text);
    };
    ASSERT_TRUE(shell.create_webview("wr", v));
    // The page itself, not the empty document before it.
    ASSERT_TRUE(wait_true(shell, "r1",
                          "location.pathname === '/somechannel' && document.readyState === 'complete' &&"
                          " !!document.getElementById('video')"));
    auto send = [&](const std::string& detail_js) {
      return eval(shell, "r1",
                  "document.dispatchEvent(new CustomEvent('vimble-page-message', {detail: " + detail_js + "})); true");
    };
    ASSERT_TRUE(send("'vimble:hello'"));
    ASSERT_TRUE(send("'vimble:open:' + 'x'.repeat(5000)"));  // too long
    ASSERT_TRUE(send("'hello'"));                            // not ours
    ASSERT_TRUE(send("{text: 'vimble:close'}"));             // not a text
    ASSERT_TRUE(send("'vimble:mute'"));
    auto texts = [&] {
      std::lock_guard lock(heard->mutex);
      return heard->texts;
    };
    ASSERT_TRUE(wait_until([&] { return texts().size() >= 2; }));
    EXPECT_EQ(texts(), (std::vector<std::string>{"vimble:hello", "vimble:mute"}));

    // A flood: a burst goes through, the rest is dropped, and the page goes on.
    // The budget earns one message back per 100 ms: a slow machine that takes
    // longer over the flood earns more, so the bound follows the flood's time.
    json flood_ms = value(shell, "r1",
                          "var t0 = Date.now(); for (var i = 0; i < 5000; i++)"
                          " document.dispatchEvent(new CustomEvent('vimble-page-message',"
                          " {detail: 'vimble:nav:flood' + i})); Date.now() - t0");
    ASSERT_TRUE(flood_ms.is_number()) << flood_ms;
    ASSERT_TRUE(wait_until([&] { return texts().size() >= 50; }));
    ASSERT_TRUE(send("'vimble:nav:after'"));
    EXPECT_EQ(value(shell, "r1", "1 + 1"), 2);
    const size_t earned = flood_ms.get<size_t>() / 100 + 1;  // and the last message's own
    EXPECT_LE(texts().size(), 2u + 50u + earned + 2u) << "at most a burst and what it earned back meanwhile";
  });
}

TEST(PageScriptsEngine, RelayBudgetIsCappedAtItsBurstAndItsLengthIsExact) {
  if (!gdk_display_get_default() && !getenv("DISPLAY")) GTEST_SKIP() << "no display";
  Pages pages;
  auto heard = std::make_shared<std::atomic<size_t>>(0);
  auto longest = std::make_shared<std::atomic<size_t>>(0);
  gtktest::with_shell("PagesRelayBurst", [&](shell::GtkShell& shell) {
    shell::WindowSpec w;
    w.label = "wr";
    w.title = "pages-relay-burst";
    ASSERT_TRUE(shell.create_window(w));
    shell::WebViewSpec v;
    v.label = "r1";
    v.url = pages.svc.base_url() + "/somechannel";
    v.world = viewer::kScriptWorld;
    v.world_scripts = {viewer::relay_script()};
    v.on_message = [heard, longest](const std::string& text, const std::string&) {
      heard->fetch_add(1);
      if (text.size() > longest->load()) longest->store(text.size());
    };
    ASSERT_TRUE(shell.create_webview("wr", v));
    ASSERT_TRUE(wait_true(shell, "r1",
                          "location.pathname === '/somechannel' && document.readyState === 'complete' &&"
                          " !!document.getElementById('video')"));
    auto send = [&](const std::string& detail_js) {
      return eval(shell, "r1",
                  "document.dispatchEvent(new CustomEvent('vimble-page-message', {detail: " + detail_js + "})); true");
    };
    // Exactly the longest text goes; one character more does not.
    ASSERT_TRUE(send("'vimble:open:' + 'x'.repeat(4096 - 12)"));
    ASSERT_TRUE(send("'vimble:open:' + 'y'.repeat(4096 - 11)"));
    ASSERT_TRUE(wait_until([&] { return heard->load() >= 1; }));
    ASSERT_TRUE(send("'vimble:hello'"));
    ASSERT_TRUE(wait_until([&] { return heard->load() >= 2; }));
    EXPECT_EQ(heard->load(), 2u);
    EXPECT_EQ(longest->load(), 4096u);

    // A page quiet for long has saved no more than one burst: a flood after
    // the quiet spell gets the burst through (of 50) and not what the quiet
    // spell would have earned beyond it (30 more).
    std::this_thread::sleep_for(3s);
    heard->store(0);
    ASSERT_TRUE(eval(shell, "r1",
                     "for (var i = 0; i < 200; i++) document.dispatchEvent(new CustomEvent('vimble-page-message',"
                     " {detail: 'vimble:nav:flood' + i})); true"));
    ASSERT_TRUE(wait_until([&] { return heard->load() >= 50; }));
    EXPECT_EQ(value(shell, "r1", "1 + 1"), 2);  // every message of the flood has been handed on by now
    EXPECT_GE(heard->load(), 50u);
    EXPECT_LE(heard->load(), 50u + 5u) << "the burst, and at most a few earned while the flood ran";
  });
}

}  // namespace
