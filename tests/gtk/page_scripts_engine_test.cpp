// The stream and chat page scripts in the real engine (WebKitGTK), on the
// fake service's channel page and pop-out chat. The scripts' messages to
// the program are caught on the top document where the relay would take
// them, so these tests see exactly what the page scripts send.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <filesystem>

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
// post, counts audio contexts, and counts the ticks of their intervals.
constexpr const char* kCatch = R"JS(
window.__posted = [];
window.__errors = [];
window.addEventListener("error", function (e) { window.__errors.push(String(e.message)); });
document.addEventListener("vimble-page-message", function (e) { window.__posted.push(e.detail); }, true);
window.__audioContexts = 0;
(function () {
  var Real = window.AudioContext;
  window.AudioContext = function () { window.__audioContexts++; return new Real(); };
  var every = window.setInterval;
  window.__ticks = 0;
  window.setInterval = function (fn, ms) {
    return every.call(window, function () { fn.apply(this, arguments); window.__ticks++; }, ms);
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
  void open(shell::GtkShell& shell, const std::string& label, const std::string& path,
            std::vector<std::string> scripts) {
    shell::WindowSpec w;
    w.label = "w" + label;
    w.title = "pages-" + label;
    w.inner_size = {800, 450};
    ASSERT_TRUE(shell.create_window(w));
    shell::WebViewSpec v;
    v.label = label;
    v.url = svc.base_url() + path;
    v.init_scripts = std::move(scripts);
    std::string origin = hosts.origin;
    // The fixture's outside frame comes from "localhost" at the same port.
    std::string other = "http://localhost:" + std::to_string(hosts.port) + "/";
    v.on_navigation = [origin, other](const std::string& url) {
      return url.starts_with(origin + "/") || url.starts_with(other);
    };
    v.on_new_window = [](const std::string&) {};
    ASSERT_TRUE(shell.create_webview(w.label, v));
  }
};

TEST(PageScriptsEngine, ChannelPage) {
  if (!gdk_display_get_default() && !getenv("DISPLAY")) GTEST_SKIP() << "no display";
  Pages pages;
  gtktest::with_shell("PagesChannel", [&](shell::GtkShell& shell) {
    pages.open(shell, "s1", "/somechannel", {kCatch, viewer::stream_init_script(pages.hosts, true, "")});
    ASSERT_TRUE(wait_true(shell, "s1", "window.__posted.indexOf('vimble:hello') >= 0"));
    EXPECT_EQ(value(shell, "s1", "window.__posted"), json({"vimble:nav:somechannel", "vimble:hello"}));

    // The page believes it is visible.
    EXPECT_EQ(value(shell, "s1", "[document.hidden, document.visibilityState, document.hasFocus()]"),
              json({false, "visible", true}));

    // The player fills the view; the chat column is collapsed once.
    ASSERT_TRUE(wait_true(shell, "s1",
                          "(function () { var r = document.getElementById('video').getBoundingClientRect();"
                          " return r.left === 0 && r.top === 0 && r.width === innerWidth && r.height === innerHeight;"
                          " })()"));
    EXPECT_TRUE(wait_until([&] { return clicks(pages.svc, "collapse") == 1; }));
    EXPECT_EQ(value(shell, "s1", "!!document.querySelector('.channel-root__right-column--expanded')"), false);
    // A real video plays in it.
    EXPECT_TRUE(wait_true(shell, "s1", "var v = document.getElementById('video'); !v.paused && v.currentTime > 0"));

    // No buttons before the page state; after it, present but invisible
    // until the pointer moves.
    EXPECT_EQ(value(shell, "s1", "document.querySelectorAll('body > button').length"), 0);
    ASSERT_TRUE(
        eval(shell, "s1",
             "window.__vimbleCloseBtn = true; window.__vimbleMuteState = false; window.__vimbleMuteBtn(); true"));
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
    ASSERT_TRUE(eval(shell, "s1", "window.__vimbleGain = 1; window.__vimbleBg = true; true"));
    ASSERT_TRUE(wait_true(shell, "s1", "window.__fixturePlayer.changes.length === 1"));
    EXPECT_EQ(value(shell, "s1", "window.__fixturePlayer.changes[0].group"), "160p30");
    EXPECT_EQ(value(shell, "s1", "window.__audioContexts"), 0) << "no audio graph at gain 1";
    ASSERT_TRUE(eval(shell, "s1", "var p = window.__fixturePlayer; p.current = p.getQualities()[0]; true"));
    ASSERT_TRUE(wait_true(shell, "s1", "window.__fixturePlayer.changes.length === 2"));
    EXPECT_GE(value(shell, "s1", "var c = window.__fixturePlayer.changes; c[1].at - c[0].at").get<double>(), 3000);
    ASSERT_TRUE(eval(shell, "s1", "window.__vimbleBg = false; true"));
    ASSERT_TRUE(wait_true(shell, "s1", "window.__fixturePlayer.changes.length === 3"));
    EXPECT_EQ(value(shell, "s1", "window.__fixturePlayer.changes[2].group"), "auto");
    EXPECT_EQ(value(shell, "s1", "window.__audioContexts"), 0);

    // A gain above 1 builds the graph once.
    ASSERT_TRUE(eval(shell, "s1", "window.__vimbleGain = 2.5; true"));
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

}  // namespace
