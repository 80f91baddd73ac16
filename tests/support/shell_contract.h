#pragma once
// The thread contract of shell::Shell (shell/shell.h) as a table of cases.
// The same table runs against the fake shell (unit tests) and the GTK shell
// (tests/gtk): each case's body runs on a worker thread while the test's
// main thread runs the shell's main loop, so a fake that let a worker's call
// happen at once, or report a result it cannot know, fails here as the
// desktop backend would.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime.h"
#include "shell/events.h"
#include "shell/shell.h"

namespace contract {

using namespace std::chrono_literals;

// Waits until the main loop has run everything posted before the call.
inline void settle(shell::Shell& shell) {
  rt::OneShot<bool> done;
  shell.post([done] { done.send(true); });
  ASSERT_TRUE(done.recv_for(10s)) << "the main loop did not run";
}

// Runs fn on the main thread and waits for it.
inline void on_main(shell::Shell& shell, std::function<void()> fn) {
  rt::OneShot<bool> done;
  shell.post([fn, done] {
    fn();
    done.send(true);
  });
  ASSERT_TRUE(done.recv_for(10s)) << "the main loop did not run";
}

inline shell::WindowSpec window(const std::string& label) {
  shell::WindowSpec spec;
  spec.label = label;
  spec.title = "contract-" + label;
  spec.inner_size = {320, 240};
  spec.focus = false;
  return spec;
}

// What each backend shows of itself beyond the interface, asked from the
// worker (each reaches its main thread as it must).
struct Probe {
  // The box the view is given in its window, as the desktop would place it;
  // none for an unknown view.
  std::function<std::optional<shell::ViewBounds>(const std::string& label)> box;
  // The window's web views, bottom first.
  std::function<std::vector<std::string>(const std::string& window)> stacking;
  bool runs_scripts = false;  // evaluates scripts in a real engine
  // Starts noting the events that the program's own page in the view hears
  // ("state", "viewer-state", "viewer-error"), once its bridge is there.
  std::function<void(const std::string& label)> hear;
  // What it heard since, in order, each as "event payload-as-JSON".
  std::function<std::vector<std::string>(const std::string& label)> heard;
};

struct Case {
  const char* name;
  std::function<void(shell::Shell&, const Probe&)> body;  // runs on a worker thread
};

inline shell::WebViewSpec placed_view(const std::string& label, shell::ViewBounds bounds) {
  shell::WebViewSpec view;
  view.label = label;
  view.url = "about:blank";
  view.bounds = bounds;
  return view;
}

// True once fn is, within a generous deadline.
inline bool eventually(const std::function<bool()>& fn) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!fn()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Waits for a script's answer (or failure) from eval or eval_in_world.
inline Result<json> evaluated(std::function<void(std::function<void(Result<json>)>)> start) {
  rt::OneShot<Result<json>> answer;
  start([answer](Result<json> r) { answer.send(std::move(r)); });
  auto got = answer.recv_for(20s);
  return got ? std::move(*got) : Result<json>(fail("no answer"));
}

inline std::vector<Case> cases() {
  return {
      {"answered calls give the main thread's real answer to a worker",
       [](shell::Shell& s, const Probe&) {
         ASSERT_FALSE(s.on_main_thread());
         ASSERT_TRUE(s.create_window(window("answered")));
         EXPECT_FALSE(s.create_window(window("answered")));  // labels are unique
         EXPECT_TRUE(s.has_window("answered"));
         EXPECT_EQ(s.is_visible("nope").error(), "window not found: nope");
         EXPECT_FALSE(s.has_window("nope"));
         shell::WebViewSpec view;
         view.label = "v";
         view.url = "about:blank";
         EXPECT_FALSE(s.create_webview("nope", view));
       }},
      {"a posted call from a worker is only queued, neither a success nor a failure",
       [](shell::Shell& s, const Probe&) {
         ASSERT_TRUE(s.create_window(window("queued")));
         shell::Posted known = s.set_title("queued", "renamed");
         EXPECT_TRUE(known.was_queued());
         EXPECT_FALSE(bool(known));
         EXPECT_FALSE(known.failed());
         shell::Posted unknown = s.hide_window("nope");  // fails later, on the main thread
         EXPECT_TRUE(unknown.was_queued());
         EXPECT_FALSE(unknown.failed());
         EXPECT_TRUE(s.close_webview("nope").was_queued());
         settle(s);
       }},
      {"a worker's posted calls have happened once the main loop has run",
       [](shell::Shell& s, const Probe&) {
         ASSERT_TRUE(s.create_window(window("later")));
         (void)s.hide_window("later");
         settle(s);
         EXPECT_EQ(s.is_visible("later"), false);
         (void)s.show_window("later", false);
         settle(s);
         EXPECT_EQ(s.is_visible("later"), true);
         (void)s.close_window("later");
         settle(s);
         EXPECT_FALSE(s.has_window("later"));
       }},
      {"on the main thread a posted call runs at once and reports",
       [](shell::Shell& s, const Probe&) {
         ASSERT_TRUE(s.create_window(window("main-thread")));
         on_main(s, [&s] {
           shell::Posted failed = s.hide_window("nope");
           EXPECT_FALSE(failed.was_queued());
           EXPECT_TRUE(failed.failed());
           if (failed.failed()) {
             EXPECT_EQ(failed.error(), "window not found: nope");
           }
           shell::Posted worked = s.hide_window("main-thread");
           EXPECT_TRUE(bool(worked));
           EXPECT_EQ(s.is_visible("main-thread"), false);  // already done
         });
         (void)s.close_window("main-thread");
         settle(s);
       }},
      {"callbacks run on the main thread",
       [](shell::Shell& s, const Probe&) {
         rt::OneShot<std::pair<bool, std::string>> answer;
         s.eval("nope", "1", [&s, answer](Result<json> r) {
           answer.send({s.on_main_thread(), r ? std::string("no failure") : r.error()});
         });
         auto got = answer.recv_for(10s);
         ASSERT_TRUE(got);
         EXPECT_TRUE(got->first);
         EXPECT_EQ(got->second, "webview not found: nope");
         rt::OneShot<bool> posted;
         s.post([&s, posted] { posted.send(s.on_main_thread()); });
         auto ran = posted.recv_for(10s);
         ASSERT_TRUE(ran);
         EXPECT_TRUE(*ran);
       }},
      {"a raised view is above its siblings; a box is placed inside its window or just past its edge",
       [](shell::Shell& s, const Probe& probe) {
         ASSERT_TRUE(s.create_window(window("stack")));
         ASSERT_TRUE(s.create_webview("stack", placed_view("low", {0, 0, 100, 80})));
         ASSERT_TRUE(s.create_webview("stack", placed_view("high", {50, 40, 100, 80})));
         EXPECT_EQ(probe.stacking("stack"), (std::vector<std::string>{"low", "high"}));
         EXPECT_TRUE(s.raise_webview("low").was_queued());
         settle(s);
         EXPECT_EQ(probe.stacking("stack"), (std::vector<std::string>{"high", "low"}));

         // The window's content is 320 x 240: no box from a page makes a
         // view larger than that; one that starts past an edge waits just
         // past it (out of sight, still mapped), any other is inside.
         struct Clamp {
           shell::ViewBounds given, placed;
         };
         const double nan = std::numeric_limits<double>::quiet_NaN();
         for (const Clamp& c :
              {Clamp{{nan, -7, 1e9, 120}, {0, 0, 320, 120}}, Clamp{{100, 50, 16384, 16384}, {100, 50, 220, 190}},
               Clamp{{1e9, 12, 64, 48}, {320, 12, 64, 48}}, Clamp{{-1e9, 1e9, 30, 20}, {0, 240, 30, 20}},
               Clamp{{319, 239, 1e9, 1e9}, {319, 239, 1, 1}}, Clamp{{1e5, 1e5, 1e9, 180}, {320, 240, 320, 180}},
               Clamp{{10, 20, 0, -5}, {10, 20, 1, 1}}}) {
           SCOPED_TRACE(::testing::Message()
                        << c.given.x << " " << c.given.y << " " << c.given.width << " " << c.given.height);
           (void)s.set_webview_bounds("low", c.given);
           settle(s);
           // The desktop may still be giving the new window its size.
           EXPECT_TRUE(eventually([&] { return probe.box("low") == c.placed; }));
         }
         ASSERT_TRUE(s.create_webview("stack", placed_view("huge", {nan, -1, 1e9, 30})));
         EXPECT_TRUE(eventually([&] { return probe.box("huge") == shell::ViewBounds{0, 0, 320, 30}; }));
         (void)s.close_window("stack");
         settle(s);
       }},
      {"view operations on an unknown view fail on the main thread and are only queued from a worker",
       [](shell::Shell& s, const Probe&) {
         EXPECT_TRUE(s.raise_webview("nope").was_queued());
         on_main(s, [&s] {
           shell::Posted raised = s.raise_webview("nope");
           EXPECT_TRUE(raised.failed());
           if (raised.failed()) {
             EXPECT_EQ(raised.error(), "webview not found: nope");
           }
           shell::Posted boxed = s.set_webview_bounds("nope", {0, 0, 1, 1});
           EXPECT_TRUE(boxed.failed());
         });
         auto r = evaluated([&s](auto done) { s.eval_in_world("nope", "private", "1", done); });
         EXPECT_EQ(r ? std::string("no failure") : r.error(), "webview not found: nope");
         // Scripts meant for a private world never run in the page's own.
         ASSERT_TRUE(s.create_window(window("unsafe")));
         shell::WebViewSpec worldless = placed_view("worldless", {0, 0, 10, 10});
         worldless.world_scripts = {"1"};
         auto made = s.create_webview("unsafe", worldless);
         EXPECT_EQ(made ? std::string("made") : made.error(), "world scripts need a world");
         EXPECT_FALSE(s.has_webview("worldless"));
         (void)s.close_window("unsafe");
         settle(s);
       }},
      {"a page nobody sees hears the latest of each event that asks again when it shows, the others at once",
       [](shell::Shell& s, const Probe& probe) {
         using Heard = std::vector<std::string>;
         ASSERT_TRUE(s.create_window(window("unseen")));
         shell::WebViewSpec page;
         page.label = "unseen-page";
         page.url = shell::own_page_url("popup.html");
         ASSERT_TRUE(s.create_webview("unseen", page));
         probe.hear("unseen-page");
         s.emit(events::kState, 1);
         EXPECT_TRUE(eventually([&] { return probe.heard("unseen-page") == Heard{"state 1"}; }));

         (void)s.hide_window("unseen");
         for (int n = 2; n <= 4; ++n) s.emit(events::kState, n);
         s.emit_to("unseen", events::kViewerState, nullptr);
         s.emit(events::kState, 5);
         settle(s);
         EXPECT_EQ(probe.heard("unseen-page"), Heard{"state 1"});
         (void)s.show_window("unseen", false);
         settle(s);
         EXPECT_TRUE(eventually([&] {
           return probe.heard("unseen-page") == Heard{"state 1", "viewer-state null", "state 5"};
         })) << ::testing::PrintToString(probe.heard("unseen-page"));

         // An event with something of its own reaches the page at once,
         // after what waited for it.
         (void)s.hide_window("unseen");
         s.emit(events::kState, 6);
         s.emit(events::kViewerError, "failed");
         const Heard all{"state 1", "viewer-state null", "state 5", "state 6", "viewer-error \"failed\""};
         EXPECT_TRUE(eventually([&] { return probe.heard("unseen-page") == all; }))
             << ::testing::PrintToString(probe.heard("unseen-page"));
         (void)s.show_window("unseen", false);
         settle(s);
         EXPECT_EQ(probe.heard("unseen-page"), all);
         (void)s.close_window("unseen");
         settle(s);
       }},
      {"a script in an isolated world sees none of the page's own changes to its globals",
       [](shell::Shell& s, const Probe& probe) {
         if (!probe.runs_scripts) return;
         ASSERT_TRUE(s.create_window(window("world")));
         ASSERT_TRUE(s.create_webview("world", placed_view("page", {0, 0, 100, 80})));
         // The page's own script replaces what a careless reader would trust.
         auto tampered = evaluated([&s](auto done) {
           s.eval("page",
                  "document.body.innerHTML = '<p id=\"x\">real</p>';"
                  "JSON.stringify = () => 'forged';"
                  "document.querySelector = () => ({textContent: 'forged'});"
                  "[JSON.stringify({a: 1}), document.querySelector('#x').textContent]",
                  done);
         });
         ASSERT_TRUE(tampered) << tampered.error();
         EXPECT_EQ(*tampered, json::array({"forged", "forged"}));
         auto seen = evaluated([&s](auto done) {
           s.eval_in_world("page", "private", "[JSON.stringify({a: 1}), document.querySelector('#x').textContent]",
                           done);
         });
         ASSERT_TRUE(seen) << seen.error();
         EXPECT_EQ(*seen, json::array({"{\"a\":1}", "real"}));
         (void)s.close_window("world");
         settle(s);
       }},
  };
}

}  // namespace contract
