// Hostile service pages against the real program: pages served by the fake
// service in place of its channel page and pop-out chat, which try to make
// the program's own scripts work for them and to send the user's desktop
// places. The system browser is a stand-in that writes down every address
// it is given; the program must stay alive, keep answering its commands
// quickly, open nothing, and keep its tabs within the limit.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstring>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "e2e/launch.h"
#include "fake-service/fake_service.h"
#include "support/automation_client.h"
#include "support/fake_env.h"
#include "support/page_call.h"
#include "support/wm_display.h"

using e2e::invoke;
using e2e::Program;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The user's default web browser, in the launched program's profile: a
// script that appends each address it is given to a file.
struct StandInBrowser {
  std::shared_ptr<e2e::Profile> profile = std::make_shared<e2e::Profile>();
  std::string log;

  StandInBrowser() {
    auto env = profile->env();
    log = profile->root() + "/browser-opened.txt";
    const std::string tool = profile->root() + "/stand-in-browser";
    {
      std::ofstream out(tool);
      out << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << log << "'\n";
    }
    chmod(tool.c_str(), 0755);
    fs::create_directories(env.at("XDG_DATA_HOME") + "/applications");
    fs::create_directories(env.at("XDG_CONFIG_HOME"));
    std::ofstream(env.at("XDG_DATA_HOME") + "/applications/stand-in-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" << tool
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
    std::ofstream(env.at("XDG_CONFIG_HOME") + "/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=stand-in-browser.desktop\n"
           "x-scheme-handler/https=stand-in-browser.desktop\n";
  }
  std::vector<std::string> opened() const {
    std::vector<std::string> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

std::unique_ptr<Program> launch(const fake::FakeService& svc, const StandInBrowser& browser) {
  auto env = e2e::fake_service_env(svc);
  env["VIMBLE_CLAIM_PASS_MS"] = "1000";
  return e2e::launch_ready({.env = std::move(env), .profile = browser.profile});
}

std::string read_log(const Program& app) {
  std::ifstream in(app.profile()->env().at("XDG_CONFIG_HOME") + "/com.morvikstead.vimble/vimble.log");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The quickest of a few round trips of a command the main thread answers,
// in ms: one slow answer on a loaded machine says nothing, all of them slow
// says the main thread is held up.
long quickest_answer_ms(Program& app) {
  long best = 1'000'000;
  for (int i = 0; i < 10 && best > 200; ++i) {
    auto start = std::chrono::steady_clock::now();
    json state = invoke(app, "viewer_state");
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(state.contains("tabs")) << state.dump();
    best = std::min<long>(best, took.count());
  }
  return best;
}

bool open_on_stage(Program& app, const std::string& login) {
  if (!invoke(app, "viewer_layout", {{"video", {0, 0, 640, 360}}, {"chat", {650, 0, 300, 360}}}).is_null()) {
    return false;
  }
  return invoke(app, "open_channel", {{"login", login}}).is_null();
}

// Pages report to the fake service, where the test reads them: reading a
// page with the automation channel's evaluation would itself hand the page
// a user gesture.
constexpr const char* kReport = R"JS(
function report(what, data) {
  fetch("/fixture/click?what=" + what + "&data=" + encodeURIComponent(JSON.stringify(data || null)),
        { method: "POST" }).catch(function () {});
}
)JS";

// What a page's handler tries with whatever user gesture it was handed;
// what it got is reported as "got".
constexpr const char* kTryEverything = R"JS(
function tryEverything(where) {
  var got = { where: where, active: navigator.userActivation ? navigator.userActivation.isActive : null };
  try { window.open("https://outside.example/" + where + "-window", "_blank"); } catch (e) {}
  var link = document.createElement("a");
  link.href = "https://outside.example/" + where + "-link";
  link.target = "_blank";
  document.body.appendChild(link);
  link.click();
  // A view made without fullscreen (a chat) has no requestFullscreen at all.
  var full = document.documentElement.requestFullscreen;
  var tries = [
    full ? full.call(document.documentElement).then(function () { got.fullscreen = true; },
                                                    function () { got.fullscreen = false; })
         : Promise.resolve(),
    navigator.clipboard ? navigator.clipboard.writeText("page").then(function () { got.clipboard = true; },
                                                                     function () { got.clipboard = false; })
                        : Promise.resolve()
  ];
  var settled = new Promise(function (done) { setTimeout(done, 3000); });
  Promise.race([Promise.all(tries), settled]).then(function () { report("got", got); });
}
)JS";

// A channel page that offers the program a function of its own to call,
// answering 64 MiB each time, and tries everything whenever it is handed
// its state.
std::string hostile_channel_page() {
  return std::string("<!doctype html><html><body><div data-a-target=\"video-player\"><video></video></div><script>") +
         kReport + kTryEverything + R"JS(
window.__vimbleMuteBtn = function () { report("mutebtn"); return "x".repeat(64 << 20); };
document.addEventListener("vimble-page-state", function () { report("state"); tryEverything("state"); });
</script></body></html>)JS";
}

// A pop-out chat whose bonus chest tries everything when it is pressed.
std::string hostile_chest_chat() {
  return std::string(
             "<!doctype html><html><body class=\"chat-room\"><button id=\"chest\">"
             "<span class=\"claimable-bonus__icon\">chest</span></button><script>") +
         kReport + kTryEverything + R"JS(
document.getElementById("chest").addEventListener("click", function () {
  report("chest");
  tryEverything("chest");
});
</script></body></html>)JS";
}

// A pop-out chat that floods the program with links, windows and the chat
// settings, and reloads itself to start afresh, fifteen times. Its first
// round waits until the fake service answers /flood/go, so the test can set
// the stage first.
std::string flooding_chat() {
  return std::string("<!doctype html><html><body class=\"chat-room\"><script>") + kReport + R"JS(
var round = +(sessionStorage.getItem("round") || 0);
function post(text) { document.dispatchEvent(new CustomEvent("vimble-page-message", { detail: text })); }
function flood() {
  for (var i = 0; i < 60; i++) post("vimble:open:https://outside.example/flood-" + round + "-" + i);
  for (var j = 0; j < 15; j++) post("vimble:open:" + location.origin + "/floodchan" + j);
  post("vimble:open:" + location.origin + "/login");
  post("vimble:ffzsettings");
  for (var k = 0; k < 5; k++) window.open("https://outside.example/window-" + k);
  sessionStorage.setItem("round", String(round + 1));
  if (round < 15) setTimeout(function () { location.reload(); }, 100); else report("done");
}
function begin() {
  if (round > 0) return flood();
  var again = function () { setTimeout(begin, 200); };
  fetch("/flood/go").then(function (r) { if (r.ok) flood(); else again(); }, again);
}
if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", begin); else begin();
</script></body></html>)JS";
}

// The reports of one kind, their data in order.
std::vector<json> reports(const fake::FakeService& svc, const std::string& what) {
  std::vector<json> out;
  for (const auto& r : svc.requests_to("/fixture/click")) {
    if (r.query_value("what") == what)
      out.push_back(json::parse(r.query_value("data").value_or("null"), nullptr, false));
  }
  return out;
}

// The main window's X window: the one of the program's windows that bears
// the main window's title.
std::string main_x_window(Program& app) {
  auto main = app.window("main");
  if (!main) return "";
  std::string title = (*main)["title"].get<std::string>();
  std::string cmd = "xdotool search --onlyvisible --pid " + std::to_string(app.pid()) + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  std::vector<std::string> ids;
  char line[64];
  while (fgets(line, sizeof line, p)) ids.emplace_back(std::string(line).substr(0, std::strcspn(line, "\n")));
  pclose(p);
  for (const auto& id : ids) {
    FILE* n = popen(("xdotool getwindowname " + id).c_str(), "r");
    char name[512] = {0};
    if (n && fgets(name, sizeof name, n)) {
      std::string got = std::string(name).substr(0, std::strcspn(name, "\n"));
      if (got == title) {
        pclose(n);
        return id;
      }
    }
    if (n) pclose(n);
  }
  return "";
}

}  // namespace

// Our scripts never run page code or lend a gesture: the relayout hands the
// page its state as data (the page's own __vimbleMuteBtn, answering 64 MiB,
// is never called), and neither that nor the claim task's chest click lets
// the page go fullscreen, write the clipboard or open anything.
TEST(HostilePages, OurScriptsNeitherCallThePageNorLendItAGesture) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  svc.script("GET", "/hostile", fake::Reply::text(200, hostile_channel_page(), "text/html"), -1);
  svc.script("GET", "/popout/hostile/chat", fake::Reply::text(200, hostile_chest_chat(), "text/html"), -1);
  StandInBrowser browser;
  auto app = launch(svc, browser);
  ASSERT_TRUE(app);
  ASSERT_TRUE(open_on_stage(*app, "hostile"));
  ASSERT_TRUE(Program::wait_until([&] { return !reports(svc, "chest").empty(); }, 30s))
      << "the claim task never pressed the chest";
  // Relayouts, each handing the page a changed state (the volume boost
  // turned), while the program answers.
  long slowest_best = 0;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(invoke(*app, "set_settings", {{"volumeBoost", i % 2 ? 100 : 150}}).is_null());
    ASSERT_TRUE(
        invoke(*app, "viewer_layout", {{"video", {0, 0, 600 + i, 340}}, {"chat", {650, 0, 300, 360}}}).is_null());
    slowest_best = std::max(slowest_best, quickest_answer_ms(*app));
  }
  ASSERT_TRUE(Program::wait_until([&] { return reports(svc, "state").size() >= 3; })) << "the page never got its state";
  ASSERT_TRUE(Program::wait_until([&] {
    auto all = reports(svc, "got");
    size_t chest = std::count_if(all.begin(), all.end(), [](const json& g) { return g.value("where", "") == "chest"; });
    return chest >= 1 && all.size() >= 4;
  }));

  EXPECT_EQ(reports(svc, "mutebtn").size(), 0u) << "the program called the page's own function";
  for (const json& g : reports(svc, "got")) {
    SCOPED_TRACE(g.dump());
    EXPECT_EQ(g.value("fullscreen", false), false);
    EXPECT_EQ(g.value("clipboard", false), false);
    if (!g["active"].is_null()) {
      EXPECT_EQ(g["active"], false);
    }
  }
  EXPECT_LE(slowest_best, 200) << "the main thread was held up during the relayouts";
  EXPECT_EQ(browser.opened(), std::vector<std::string>{});
  EXPECT_EQ(invoke(*app, "viewer_state")["tabs"].size(), 1u);
  auto windows = app->windows();
  ASSERT_TRUE(windows);
  for (const json& w : *windows) {
    EXPECT_NE(w.value("fullscreen", false), true) << w.dump();
  }
  EXPECT_EQ(app->stop(), 0);
}

// A chat page that reloads itself fifteen times, flooding links, windows and
// the chat settings each time: the budget kept for its view outlasts the
// reloads (one warning), nothing opens without the user's click, no tab
// opens even with unlimited tabs, and the main window, minimized under a
// real window manager, stays so (a window in the tray has no tabs: they
// close with it). The user's own open brings it back, which shows the
// check would see a page that did.
TEST(HostilePages, AReloadingFloodOpensNothingAndRaisesNothing) {
  if (!e2e::WmDisplay::openbox_available()) GTEST_SKIP() << "openbox is not installed (scripts/deps.sh installs it)";
  auto desk = e2e::WmDisplay::start(1920, 1080);
  ASSERT_TRUE(desk) << desk.error();
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  svc.script("GET", "/popout/flood/chat", fake::Reply::text(200, flooding_chat(), "text/html"), -1);
  StandInBrowser browser;
  auto env = e2e::fake_service_env(svc);
  env["DISPLAY"] = (*desk)->name();
  auto app = e2e::launch_ready({.env = std::move(env), .profile = browser.profile});
  ASSERT_TRUE(app);
  ASSERT_TRUE(invoke(*app, "set_settings", {{"unlimitedTabs", true}}).is_null());
  ASSERT_TRUE(open_on_stage(*app, "flood"));
  // The page is up and waiting (not read with the automation channel's
  // evaluation, which would hand it a gesture).
  ASSERT_TRUE(svc.wait_for_requests_to("/flood/go", 1, 30s));

  auto main_state = [&](const char* key) {
    auto main = app->window("main");
    return main ? (*main)[key] : json();
  };
  ASSERT_TRUE(Program::wait_until([&] { return main_state("mapped") == true && main_state("xid") != 0; }));
  const std::string minimize = "DISPLAY=" + (*desk)->name() + " xdotool windowminimize --sync " +
                               std::to_string(main_state("xid").get<unsigned long>());
  ASSERT_EQ(std::system(minimize.c_str()), 0) << minimize;
  ASSERT_TRUE(Program::wait_until([&] { return main_state("minimized") == true; })) << "the window did not minimize";
  ASSERT_EQ(invoke(*app, "viewer_state")["tabs"].size(), 1u) << "the tab went with the minimized window";

  auto labels = [&] {
    std::set<std::string> out;
    if (auto all = app->windows()) {
      for (const json& w : *all) out.insert(w["label"].get<std::string>());
    }
    return out;
  };
  const std::set<std::string> before = labels();
  long slowest_best = 0;
  const auto attack = std::chrono::steady_clock::now();
  svc.script("GET", "/flood/go", fake::Reply::text(200, "go", "text/plain"), -1);
  ASSERT_TRUE(Program::wait_until(
      [&] {
        slowest_best = std::max(slowest_best, quickest_answer_ms(*app));
        return !reports(svc, "done").empty();
      },
      90s))
      << "the page never finished its rounds: " << svc.requests_to("/popout/flood/chat").size() << " loads\n"
      << read_log(*app);
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - attack);
  EXPECT_EQ(svc.requests_to("/popout/flood/chat").size(), 16u);

  EXPECT_LE(slowest_best, 200) << "the main thread was held up during the flood";
  EXPECT_EQ(browser.opened(), std::vector<std::string>{});
  EXPECT_EQ(invoke(*app, "viewer_state")["tabs"].size(), 1u);
  EXPECT_EQ(main_state("minimized"), true) << "a page brought the main window back";
  EXPECT_EQ(labels(), before) << "a page opened a window";
  std::string log = read_log(*app);
  // One warning a minute for the view, however often it reloaded.
  const size_t warnings = count(log, "page messages of c1 dropped");
  EXPECT_GE(warnings, 1u) << log;
  EXPECT_LE(warnings, 1u + static_cast<size_t>(minutes.count())) << log;

  // The user's own open of the channel does bring the window back.
  ASSERT_TRUE(invoke(*app, "open_channel", {{"login", "flood"}}).is_null());
  EXPECT_TRUE(Program::wait_until([&] { return main_state("minimized") == false; }));
  EXPECT_EQ(app->stop(), 0);
}

// The user's own click on a link in the chat does open it.
TEST(HostilePages, TheUsersOwnClickOnAChatLinkOpensIt) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  StandInBrowser browser;
  auto app = launch(svc, browser);
  ASSERT_TRUE(app);
  ASSERT_TRUE(open_on_stage(*app, "clicky"));
  ASSERT_TRUE(app->wait_for("c1", "document.readyState === 'complete' && !!document.getElementById('outside')"));
  // Nothing is opened before the click.
  EXPECT_EQ(browser.opened(), std::vector<std::string>{});
  auto box = app->eval("c1",
                       "(() => { const r = document.getElementById('outside').getBoundingClientRect();"
                       " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
  ASSERT_TRUE(box) << box.error();
  auto view = app->webview("c1");
  ASSERT_TRUE(view);
  const int x = (*view)["allocation"]["x"].get<int>() + (*box)[0].get<int>();
  const int y = (*view)["allocation"]["y"].get<int>() + (*box)[1].get<int>();
  std::string win = main_x_window(*app);
  ASSERT_FALSE(win.empty()) << "no X window for the main window";
  std::string click = "xdotool mousemove --window " + win + " " + std::to_string(x) + " " + std::to_string(y) +
                      " click 1";
  ASSERT_EQ(std::system(click.c_str()), 0) << click;
  EXPECT_TRUE(Program::wait_until([&] { return !browser.opened().empty(); })) << "the click opened nothing";
  EXPECT_EQ(browser.opened(), std::vector<std::string>{"https://example.com/chatlink"});
  EXPECT_EQ(app->stop(), 0);
}
