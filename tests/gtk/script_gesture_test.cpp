// The program's scripts in a service page lend the page no user gesture.
// A hostile page's click handler, reached through a click that one of our
// scripts makes (the chest click, the drops click, a relayout's state), tries
// everything a user gesture unlocks: fullscreen, the clipboard, a new window,
// and reads navigator.userActivation. The engine's own evaluation in the
// page's world is the control: it shows the page does see a gesture there,
// so the test can tell the difference.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>

#include "fake-service/fake_service.h"
#include "gtk/with_shell.h"
#include "platform/runtime.h"
#include "support/automation_client.h"

using namespace std::chrono_literals;

namespace {

bool wait_until(const std::function<bool()>& fn) { return e2e::Program::wait_until(fn, 20s); }

// The handler writes what it got into the document, where the test reads it
// from a private world: reading it with the engine's own evaluation would
// itself hand the page a gesture. A window.open is also seen natively, by
// the shell's new-window handler.
constexpr const char* kHostilePage = R"HTML(<!doctype html>
<html><body><button id="b">chest</button><script>
document.getElementById("b").addEventListener("click", function () {
  var got = { active: navigator.userActivation ? navigator.userActivation.isActive : null };
  var w = null;
  try { w = window.open("https://outside.example/", "_blank"); } catch (e) {}
  got.window = !!w;
  var pending = [];
  // The control page asks for no fullscreen: a granted one is the engine's
  // own business (and a view closed in fullscreen is another matter).
  // A view made without fullscreen has no requestFullscreen at all.
  var full = document.documentElement.requestFullscreen;
  if (location.search !== "?control" && full) pending.push(full.call(document.documentElement).then(
      function () { got.fullscreen = true; }, function () { got.fullscreen = false; }));
  if (location.search !== "?control") pending.push(navigator.clipboard ? navigator.clipboard.writeText("from the page").then(
      function () { got.clipboard = true; }, function () { got.clipboard = false; }) : Promise.resolve());
  // A request the engine neither grants nor refuses must not hold the answer.
  var settled = new Promise(function (done) { setTimeout(done, 3000); });
  Promise.race([Promise.all(pending), settled]).then(function () { document.body.dataset.got = JSON.stringify(got); });
});
</script></body></html>)HTML";

Result<json> run(shell::GtkShell& shell, const std::string& label, const std::string& script, bool in_world) {
  rt::OneShot<Result<json>> answer;
  auto done = [answer](Result<json> r) { answer.send(std::move(r)); };
  if (in_world) {
    shell.eval_in_world(label, "vimble", script, done);
  } else {
    shell.eval(label, script, done);
  }
  auto r = answer.recv_for(20s);
  return r ? std::move(*r) : Result<json>(fail("no answer"));
}

// Read from the program's private world, which lends the page nothing.
json page(shell::GtkShell& shell, const std::string& label, const std::string& script) {
  auto r = run(shell, label, script, true);
  return r ? *r : json("failed: " + r.error());
}

struct Case {
  const char* name;
  bool in_world;         // our scripts' way; false: the engine's own evaluation (the control)
  bool fire_and_forget;  // the click given with no callback, as the relayout gives its state
  bool gesture;          // whether the page may see one
};

}  // namespace

TEST(ScriptGestures, OurScriptsClickWithoutLendingTheUserGesture) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  svc.script("GET", "/hostile", fake::Reply::text(200, kHostilePage, "text/html"), -1);
  const Case cases[] = {
      {"the engine's own evaluation lends one (control)", false, false, true},
      {"a script in the program's world answered", true, false, false},
      {"a script in the program's world, fire and forget", true, true, false},
  };
  gtktest::with_shell("ScriptGestures", [&](shell::GtkShell& shell) {
    shell::WindowSpec w;
    w.label = "gestures";
    w.title = "gestures";
    w.inner_size = {400, 300};
    w.focus = false;
    ASSERT_TRUE(shell.create_window(w));
    std::atomic<int> windows{0};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      windows = 0;
      shell::WebViewSpec v;
      v.label = "page";
      v.url = svc.base_url() + (c.gesture ? "/hostile?control" : "/hostile");
      v.on_new_window = [&windows](const std::string&) { windows++; };
      ASSERT_TRUE(shell.create_webview("gestures", v));
      ASSERT_TRUE(wait_until([&] {
        return page(shell, "page", "document.readyState === 'complete' && !!document.getElementById('b')") == true;
      }));
      const std::string click = "document.getElementById('b').click();\nvoid 0;";
      if (c.fire_and_forget) {
        shell.eval_in_world("page", "vimble", click, nullptr);
      } else {
        auto clicked = run(shell, "page", click, c.in_world);
        ASSERT_TRUE(clicked) << clicked.error();
        EXPECT_EQ(*clicked, nullptr);  // "void 0": no value
      }
      ASSERT_TRUE(wait_until([&] { return page(shell, "page", "!!document.body.dataset.got") == true; }));
      json text = page(shell, "page", "document.body.dataset.got");
      json got = json::parse(text.is_string() ? text.get<std::string>() : "{}", nullptr, false);
      ASSERT_TRUE(got.is_object()) << text.dump();
      EXPECT_EQ(got["window"], false) << "the shell never opens a window itself";
      if (c.gesture) {
        // The control: the page does see the engine's gesture.
        EXPECT_TRUE(windows.load() > 0 || got["active"] == true) << got.dump();
      } else {
        EXPECT_EQ(got.value("fullscreen", false), false) << got.dump();
        EXPECT_EQ(got.value("clipboard", false), false) << got.dump();
        if (!got["active"].is_null()) {
          EXPECT_EQ(got["active"], false) << got.dump();
        }
        EXPECT_EQ(windows.load(), 0) << "a new window asked for without a gesture";
      }
      (void)shell.close_webview("page");
      ASSERT_TRUE(wait_until([&] { return !shell.has_webview("page"); }));
    }
    (void)shell.close_window("gestures");
  });
}

TEST(ScriptGestures, TheProgramsScriptsAnswerThroughTheRunnerAndFailWhenTheViewGoes) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  svc.script("GET", "/hostile", fake::Reply::text(200, kHostilePage, "text/html"), -1);
  gtktest::with_shell("ScriptRunner", [&](shell::GtkShell& shell) {
    shell::WindowSpec w;
    w.label = "runner";
    w.title = "runner";
    w.focus = false;
    ASSERT_TRUE(shell.create_window(w));
    shell::WebViewSpec v;
    v.label = "page";
    v.url = svc.base_url() + "/hostile";
    ASSERT_TRUE(shell.create_webview("runner", v));
    // Asked before the page has loaded: the script waits for the runner.
    auto early = run(shell, "page", "document.getElementById('b') ? 'button' : 'none'", true);
    ASSERT_TRUE(early) << early.error();
    EXPECT_TRUE(*early == "button" || *early == "none") << early->dump();
    // A promise is awaited; a thrown error is a failure; the page's own
    // replacement of JSON.stringify is not what answers.
    (void)run(shell, "page", "JSON.stringify = function () { return '\"forged\"'; }; 0", false);
    EXPECT_EQ(run(shell, "page", "Promise.resolve({a: [1, 'x']})", true).value_or(json("failed")),
              (json{{"a", {1, "x"}}}));
    auto thrown = run(shell, "page", "throw new Error('no chest')", true);
    EXPECT_EQ(thrown ? std::string("no failure") : thrown.error(), "no chest");
    // An answer too large to be one of ours fails without reaching the
    // main thread.
    auto huge = run(shell, "page", "'x'.repeat(2 * 1024 * 1024)", true);
    EXPECT_EQ(huge ? std::string("no failure") : huge.error(), "the script's value is too large");
    // A script that never answers fails once its view is closed.
    rt::OneShot<Result<json>> never;
    shell.eval_in_world("page", "vimble", "new Promise(function () {})",
                        [never](Result<json> r) { never.send(std::move(r)); });
    ASSERT_EQ(run(shell, "page", "1", true).value_or(json("failed")), 1);  // the one above has been taken
    (void)shell.close_webview("page");
    auto ended = never.recv_for(20s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended ? std::string("no failure") : ended->error(), "the web view was closed");
    (void)shell.close_window("runner");
  });
}

// The frame outlives its documents: the runner of a page that was reloaded
// can still ask for work through it. The program's scripts reach the page
// now shown and their answers come back, reload after reload, as the claim
// task's chest click does after the sign-in reloads every view.
TEST(ScriptGestures, TheRunnerOfAReloadedPageKeepsAnswering) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  svc.script("GET", "/hostile", fake::Reply::text(200, kHostilePage, "text/html"), -1);
  gtktest::with_shell("ScriptReload", [&](shell::GtkShell& shell) {
    shell::WindowSpec w;
    w.label = "reload";
    w.title = "reload";
    w.focus = false;
    ASSERT_TRUE(shell.create_window(w));
    shell::WebViewSpec v;
    v.label = "page";
    v.url = svc.base_url() + "/hostile";
    ASSERT_TRUE(shell.create_webview("reload", v));
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(round);
      // A mark in the program's world of this document; the next one has none.
      ASSERT_TRUE(wait_until([&] {
        return page(shell, "page", "document.readyState === 'complete' && (window.__mark = 1) === 1") == true;
      }));
      shell.eval_in_world("page", "vimble", "location.reload();\nvoid 0;", nullptr);
      ASSERT_TRUE(wait_until([&] {
        return page(shell, "page", "document.readyState === 'complete' && window.__mark === undefined") == true;
      }));
      for (int n = 0; n < 20; ++n) {
        auto got = run(shell, "page", "document.getElementById('b').id + " + std::to_string(n), true);
        ASSERT_TRUE(got) << n << ": " << got.error();
        EXPECT_EQ(*got, "b" + std::to_string(n));
      }
    }
    (void)shell.close_webview("page");
    (void)shell.close_window("reload");
  });
}
