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
#include <string>
#include <vector>

#include "platform/runtime.h"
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

struct Case {
  const char* name;
  std::function<void(shell::Shell&)> body;  // runs on a worker thread
};

inline std::vector<Case> cases() {
  return {
      {"answered calls give the main thread's real answer to a worker",
       [](shell::Shell& s) {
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
       [](shell::Shell& s) {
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
       [](shell::Shell& s) {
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
       [](shell::Shell& s) {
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
       [](shell::Shell& s) {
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
  };
}

}  // namespace contract
