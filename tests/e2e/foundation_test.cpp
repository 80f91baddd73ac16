// The real program under a display and a session bus: it starts, serves its
// own pages with their security policy, answers the page bridge, delivers
// events, keeps other origins away from the bridge, refuses bad input, keeps
// to one instance and fails clearly without a display.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.h"
#include "e2e/launch.h"
#include "support/automation_client.h"
#include "support/page_server.h"
#include "support/tray_host.h"

using e2e::PageServer;
using e2e::Program;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<Program> launch(e2e::LaunchOptions options = {}) {
  auto p = Program::launch(std::move(options));
  if (!p) ADD_FAILURE() << p.error();
  return p ? std::move(*p) : nullptr;
}

// Waits until the main page has its bridge (it is ready to call).
void wait_for_main_page(Program& app) {
  auto ready = app.wait_for("main-ui", e2e::kMainPageReady);
  ASSERT_TRUE(ready) << ready.error();
}

// A raw bridge message from the main page, past window.vimble; gives the
// parsed reply envelope.
json raw_call(Program& app, const std::string& message_expression) {
  auto r = app.eval("main-ui", "window.webkit.messageHandlers.vimble.postMessage(" + message_expression +
                                   ").then((reply) => JSON.parse(reply))");
  EXPECT_TRUE(r) << r.error();
  return r ? *r : json(nullptr);
}

}  // namespace

TEST(Foundation, StartsShowingTheMainWindowWithItsPage) {
  auto app = launch();
  ASSERT_TRUE(app);
  ASSERT_TRUE(Program::wait_until([&] {
    auto w = app->window("main");
    return w && (*w)["visible"] == true && (*w)["mapped"] == true;
  }));
  auto main = app->window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ((*main)["title"], "Vimble");
  EXPECT_EQ((*main)["width"], 1280);
  EXPECT_EQ((*main)["height"], 800);
  auto view = app->webview("main-ui");
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)["url"], "vimble://app/index.html");
  EXPECT_EQ((*view)["own"], true);
  // The page view fills the window.
  EXPECT_EQ((*view)["allocation"]["width"], 1280);
  EXPECT_EQ((*view)["allocation"]["height"], 800);
  wait_for_main_page(*app);
  EXPECT_EQ(*app->eval("main-ui", "document.title"), "Vimble");
}

TEST(Foundation, HiddenStartShowsNothingAndASecondStartHandsOver) {
  // A tray host shows the icon: hidden stays hidden.
  support::TrayHost host;
  ASSERT_TRUE(host.start_watcher());
  auto first = launch({.args = {"--hidden"}});
  ASSERT_TRUE(first);
  ASSERT_TRUE(host.wait_until_asked());
  wait_for_main_page(*first);
  auto main = first->window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ((*main)["visible"], false);
  EXPECT_EQ((*main)["mapped"], false);

  // A second start on the same session bus ends at once with 0 and hands
  // its arguments to the first, which shows its window.
  auto second = e2e::run_to_end({.args = {"--open=somebody"}, .profile = first->profile()});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  ASSERT_TRUE(Program::wait_until([&] {
    auto stats = first->stats();
    return stats && !(*stats)["second_instances"].empty();
  }));
  json handed = (*first->stats())["second_instances"][0];
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[1], "--open=somebody");
  EXPECT_TRUE(Program::wait_until([&] {
    auto w = first->window("main");
    return w && (*w)["visible"] == true;
  }));
}

TEST(Foundation, OwnPagesCarryTheSecurityPolicy) {
  auto app = launch({.args = {"--hidden"}});
  ASSERT_TRUE(app);
  wait_for_main_page(*app);
  auto header = app->eval("main-ui", "fetch('index.html').then((r) => r.headers.get('content-security-policy'))");
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(*header, config::get().csp);
  // The policy is in force: an inline script does not run.
  auto inline_ran = app->eval("main-ui", R"((() => {
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true';
      document.head.appendChild(s);
      return window.__inlineRan === true;
    })())");
  ASSERT_TRUE(inline_ran) << inline_ran.error();
  EXPECT_EQ(*inline_ran, false);
  // Only stored pages are served; anything else is 404, never a file.
  for (const char* path : {"nothing.html", "../../../../etc/passwd", "%2e%2e/%2e%2e/etc/hostname"}) {
    auto status = app->eval("main-ui", std::string("fetch('") + path + "').then((r) => r.status)");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, 404) << path;
  }
}

TEST(Foundation, BridgeCallsAreAnswered) {
  auto app = launch({.args = {"--hidden"}});
  ASSERT_TRUE(app);
  wait_for_main_page(*app);
  auto settle = [&](const std::string& call) {
    auto r = app->eval("main-ui", call + ".then((v) => ({ ok: v === undefined ? null : v }), (e) => ({ error: e }))");
    EXPECT_TRUE(r) << r.error();
    return r ? *r : json(nullptr);
  };
  EXPECT_EQ(settle("vimble.invoke('no_such_command')"), (json{{"error", "Command no_such_command not found"}}));
  EXPECT_EQ(settle("vimble.invoke('GET_STATE', {})"), (json{{"error", "Command GET_STATE not found"}}));
  // A command of the table gets past the name check and answers: the state,
  // with the build's version.
  json known = settle("vimble.invoke('get_state')");
  ASSERT_TRUE(known.contains("ok")) << known;
  ASSERT_TRUE(known["ok"].is_object()) << known;
  EXPECT_EQ(known["ok"]["version"], config::build()->version.text());
  EXPECT_EQ(known["ok"]["user"], nullptr);
  EXPECT_TRUE(known["ok"]["channels"].is_array());
  auto stats = app->stats();
  ASSERT_TRUE(stats);
  EXPECT_GE((*stats)["answered"].get<int>(), 3);
}

TEST(Foundation, EventsReachTheListeningPages) {
  auto app = launch({.args = {"--hidden"}});
  ASSERT_TRUE(app);
  wait_for_main_page(*app);
  auto listening = app->eval("main-ui", R"((
      window.__heard = [],
      vimble.listen('probe-event', (e) => window.__heard.push(e)).then((unlisten) => typeof unlisten)))");
  ASSERT_TRUE(listening) << listening.error();
  EXPECT_EQ(*listening, "function");

  ASSERT_TRUE(app->emit("probe-event", json{{"n", 1}, {"text", "ä\u2028"}}));
  ASSERT_TRUE(app->emit("probe-event", json{{"n", 2}}, "popup"));  // another window: not delivered here
  ASSERT_TRUE(app->emit("probe-event", json{{"n", 3}}, "main"));
  auto heard = app->wait_for("main-ui", "window.__heard.length >= 2 && window.__heard");
  ASSERT_TRUE(heard) << heard.error();
  EXPECT_EQ(*heard, (json::array({json{{"event", "probe-event"}, {"payload", {{"n", 1}, {"text", "ä\u2028"}}}},
                                  json{{"event", "probe-event"}, {"payload", {{"n", 3}}}}})));
}

TEST(Foundation, PagesOfOtherOriginsGetNoBridge) {
  PageServer server("<!doctype html><title>elsewhere</title><p>hello</p>");
  auto app = launch();  // shown, so the views get their places
  ASSERT_TRUE(app);
  wait_for_main_page(*app);
  ASSERT_TRUE(
      app->create_webview("main", "ext", server.url(), json{{"x", 10}, {"y", 20}, {"width", 300}, {"height", 200}}));
  auto loaded = app->wait_for("ext", "document.readyState === 'complete' && document.title === 'elsewhere'");
  ASSERT_TRUE(loaded) << loaded.error();
  auto view = app->webview("ext");
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)["own"], false);
  EXPECT_EQ((*view)["allocation"], (json{{"x", 10}, {"y", 20}, {"width", 300}, {"height", 200}}));

  auto surface = app->eval("ext", R"(({
      vimble: typeof window.vimble,
      dispatch: typeof window.__vimbleDispatch,
      bridge: typeof window.webkit.messageHandlers.vimble,
      webmsg: typeof window.webkit.messageHandlers.webmsg,
    }))");
  ASSERT_TRUE(surface) << surface.error();
  EXPECT_EQ(*surface,
            (json{{"vimble", "undefined"}, {"dispatch", "undefined"}, {"bridge", "undefined"}, {"webmsg", "object"}}));

  // A command-shaped web message is only a message: it reaches the view's
  // message handler and runs no command.
  auto before = app->stats();
  ASSERT_TRUE(before);
  std::string message = R"({"cmd":"get_state","args":{}})";
  ASSERT_TRUE(app->eval("ext", "window.webkit.messageHandlers.webmsg.postMessage('" + message + "'); true"));
  ASSERT_TRUE(Program::wait_until([&] {
    auto m = app->messages("ext");
    return m && m->size() == 1;
  }));
  EXPECT_EQ((*app->messages("ext"))[0], message);
  EXPECT_EQ((*app->stats())["calls"], (*before)["calls"]);

  // The own scheme is out of its reach: it can neither load from it nor go there.
  auto fetched = app->eval("ext", "fetch('vimble://app/index.html').then(() => 'loaded', () => 'refused')");
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(*fetched, "refused");
  // The engine already stops a page's own step to the own scheme; the page
  // then goes on to a page of its own origin, which marks that everything
  // asked before it has been dealt with: the own page never came between.
  ASSERT_TRUE(app->eval("ext", "location.href = 'vimble://app/index.html'; true"));
  EXPECT_EQ(*app->eval("ext", "typeof window.vimble"), "undefined");
  ASSERT_TRUE(app->eval("ext", "location.href = '" + server.url("/after") + "'; true"));
  EXPECT_TRUE(Program::wait_until([&] { return (*app->webview("ext"))["url"] == server.url("/after"); }));
  auto visited = app->wait_for("ext", "document.readyState === 'complete' && history.length");
  ASSERT_TRUE(visited) << visited.error();
  EXPECT_EQ(*visited, 2);
  EXPECT_EQ(*app->eval("ext", "typeof window.vimble"), "undefined");
}

TEST(Foundation, OwnPagesStayOnTheOwnScheme) {
  PageServer server("<!doctype html><title>elsewhere</title>");
  auto app = launch({.args = {"--hidden"}});
  ASSERT_TRUE(app);
  wait_for_main_page(*app);
  auto refused = (*app->stats())["navigations_refused"].get<uint64_t>();
  // window.open gives no window (null) there and then; the navigation's
  // refusal is counted.
  auto opened = app->eval("main-ui",
                          "location.href = '" + server.url() + "'; window.open('" + server.url() + "') === null");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, true);
  EXPECT_TRUE(Program::wait_until([&] { return (*app->stats())["navigations_refused"].get<uint64_t>() > refused; }));
  EXPECT_EQ((*app->webview("main-ui"))["url"], "vimble://app/index.html");
  // No window beyond the program's own two ("main" and the hidden "popup").
  auto windows = app->windows();
  ASSERT_TRUE(windows) << windows.error();
  std::vector<std::string> labels;
  for (const json& w : *windows) labels.push_back(w.value("label", ""));
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::string>{"main", "popup"}));
  EXPECT_EQ(*app->eval("main-ui", "typeof window.vimble"), "object");
}

TEST(Foundation, BadMessagesAreRefusedWithoutACrash) {
  auto app = launch({.args = {"--hidden"}});
  ASSERT_TRUE(app);
  wait_for_main_page(*app);
  struct Case {
    const char* message;  // a script expression
    const char* error;
  };
  const Case cases[] = {
      {"'not json'", "Malformed command message: not JSON"},
      {"'[1, 2]'", "Malformed command message: expected {\"cmd\": text, \"args\": object}"},
      {"'{\"cmd\": 5}'", "Malformed command message: expected {\"cmd\": text, \"args\": object}"},
      {"'{\"args\": {}}'", "Malformed command message: expected {\"cmd\": text, \"args\": object}"},
      {"'{\"cmd\": \"get_state\", \"args\": [1]}'",
       "Malformed command message: the arguments of get_state are not an object"},
      {"'{\"cmd\": \"get_state\", \"args\": null}'",
       "Malformed command message: the arguments of get_state are not an object"},
      {"'[' .repeat(100000)", "Malformed command message: nested deeper than 64 levels"},
      {"'x'.repeat(2 * 1024 * 1024)", "Command message too large: 2097152 bytes, at most 1048576"},
      {"42", "Malformed command message: not a text"},
      {"({cmd: 'get_state'})", "Malformed command message: not a text"},
  };
  for (const Case& c : cases) {
    json reply = raw_call(*app, c.message);
    EXPECT_EQ(reply, (json{{"ok", false}, {"error", c.error}})) << c.message;
  }
  // Still alive and answering.
  auto alive = app->eval("main-ui", "vimble.invoke('nope').catch((e) => e)");
  ASSERT_TRUE(alive) << alive.error();
  EXPECT_EQ(*alive, "Command nope not found");
}

TEST(Foundation, LocalStorageOfOwnPagesSurvivesARestart) {
  auto profile = std::make_shared<e2e::Profile>();
  {
    auto app = launch({.args = {"--hidden"}, .profile = profile});
    ASSERT_TRUE(app);
    wait_for_main_page(*app);
    ASSERT_TRUE(app->eval("main-ui", "localStorage.setItem('probe', 'kept'); true"));
    EXPECT_EQ(app->stop(), 0);
  }
  auto again = launch({.args = {"--hidden"}, .profile = profile});
  ASSERT_TRUE(again);
  wait_for_main_page(*again);
  EXPECT_EQ(*again->eval("main-ui", "localStorage.getItem('probe')"), "kept");
}

TEST(Foundation, RestartStartsTheSameProgramAgain) {
  // A tray host shows the icon: hidden stays hidden.
  support::TrayHost host;
  ASSERT_TRUE(host.start_watcher());
  auto app = launch({.args = {"--hidden", "--test-arg"}});
  ASSERT_TRUE(app);
  ASSERT_TRUE(host.wait_until_asked());
  wait_for_main_page(*app);
  ASSERT_TRUE(app->eval("main-ui", "window.__beforeRestart = true"));
  ASSERT_TRUE(app->request({{"op", "restart"}}));
  // The socket of the old program closes; the new one opens it again. Until
  // then the old one may still answer.
  ASSERT_TRUE(Program::wait_until([&] {
    if (!app->reconnect(5s)) return false;
    auto fresh = app->eval("main-ui", "window.__beforeRestart !== true");
    return fresh && *fresh == true;
  }));
  ASSERT_TRUE(host.wait_until_asked(2));
  wait_for_main_page(*app);
  // Same arguments: still hidden. And it holds the single-instance name.
  EXPECT_EQ((*app->window("main"))["visible"], false);
  auto second = e2e::run_to_end({.args = {"--again"}, .profile = app->profile()});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(Program::wait_until([&] {
    auto stats = app->stats();
    return stats && (*stats)["second_instances"].size() == 1;
  }));
}

// "Restart now" after a start from the autostart entry, with the switches a
// start may carry: the program comes back with its window and without the
// one-time switches, so no sample card and no channel open again.
TEST(Foundation, RestartNowLeavesTheStartsOneTimeSwitchesBehind) {
  auto app = launch({.args = {"--hidden", "--test-popup", "--open=somebody", "--keep-me"}});
  ASSERT_TRUE(app);
  wait_for_main_page(*app);
  // The restart may come before the script's own answer does.
  (void)app->eval("main-ui", "window.__beforeRestart = true; vimble.invoke('restart_app'); true", 5s);
  ASSERT_TRUE(Program::wait_until([&] {
    if (!app->reconnect(5s)) return false;
    auto fresh = app->eval("main-ui", "window.__beforeRestart !== true");
    return fresh && *fresh == true;
  }));
  wait_for_main_page(*app);
  EXPECT_EQ((*app->window("main"))["visible"], true);
  // The same process, now running with the arguments the restart gave it.
  std::ifstream cmdline(fmt::format("/proc/{}/cmdline", app->pid()), std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1], "--keep-me");
}

// A program that stops answering (here: stopped outright, as a blocked main
// thread looks from outside) fails each request at its deadline, both while
// sending and while waiting for the answer, instead of hanging the test.
TEST(Foundation, AProgramThatStopsAnsweringFailsRequestsAtTheirDeadline) {
  auto app = launch();
  ASSERT_TRUE(app);
  wait_for_main_page(*app);
  ASSERT_EQ(::kill(app->pid(), SIGSTOP), 0);
  // Far more than the socket holds: the send itself has to give up.
  std::string big = "'" + std::string(size_t(32) << 20, 'x') + "'.length";
  auto unsent = app->eval("main-ui", big, 2s);
  ASSERT_FALSE(unsent);
  EXPECT_NE(unsent.error().find("took no request in time"), std::string::npos) << unsent.error();
  ASSERT_TRUE(app->reconnect(5s));  // the kernel still accepts for it
  auto unanswered = app->eval("main-ui", "1 + 1", 2s);
  ASSERT_FALSE(unanswered);
  EXPECT_NE(unanswered.error().find("no answer in time"), std::string::npos) << unanswered.error();
  ASSERT_EQ(::kill(app->pid(), SIGCONT), 0);
  ASSERT_TRUE(app->reconnect(5s));
  EXPECT_EQ(*app->wait_for("main-ui", "1 + 1"), 2);
}

TEST(Foundation, StartsWithoutASessionBus) {
  auto app = launch({.env = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}}});
  ASSERT_TRUE(app);
  wait_for_main_page(*app);
  EXPECT_EQ(*app->eval("main-ui", "vimble.invoke('nope').catch((e) => e)"), "Command nope not found");
}

TEST(Foundation, FailedStartsSayWhy) {
  struct Case {
    std::map<std::string, std::string> env;
    int exit_code;
    const char* message;
  };
  const Case cases[] = {
      {{{"DISPLAY", e2e::kUnset}, {"WAYLAND_DISPLAY", e2e::kUnset}}, 1, "Vimble ei käynnistynyt: "},
      {{{"DISPLAY", ":987"}, {"WAYLAND_DISPLAY", e2e::kUnset}}, 1, "Vimble ei käynnistynyt: cannot open display :987"},
      {{{"VIMBLE_API_BASE", "http://example.com/helix"}}, 101, "VIMBLE_API_BASE"},
  };
  for (const Case& c : cases) {
    auto done = e2e::run_to_end({.env = c.env});
    EXPECT_EQ(done.exit_code, c.exit_code) << done.err;
    EXPECT_NE(done.err.find(c.message), std::string::npos) << done.err;
  }
}
