// What the recording shell keeps of the views and windows beyond its call
// lines, as the viewer's tests read it.
#include <gtest/gtest.h>

#include <thread>

#include "platform/guarded.h"
#include "shell/fake/fake_shell.h"

namespace {

shell::WebViewSpec view(const std::string& label, std::optional<shell::ViewBounds> bounds) {
  shell::WebViewSpec spec;
  spec.label = label;
  spec.url = "https://example.test/" + label;
  spec.bounds = bounds;
  return spec;
}

}  // namespace

TEST(FakeShell, AnOffscreenWindowIsShownButNeverFocused) {
  shell::FakeShell fake;
  shell::WindowSpec spec;
  spec.label = "drops";
  spec.offscreen = true;
  // Asks for a hidden window on purpose: the checks below still expect it to count as visible, so
  // offscreen overrides this flag, while focus stays false.
  spec.visible = false;
  ASSERT_TRUE(fake.create_window(spec));
  EXPECT_EQ(fake.calls(), std::vector<std::string>{"create_window drops"});
  EXPECT_TRUE(fake.windows()["drops"].spec.offscreen);
  EXPECT_EQ(fake.is_visible("drops"), true);
  EXPECT_EQ(fake.is_focused("drops"), false);
}

TEST(FakeShell, StacksViewsAsTheDesktopDoes) {
  shell::FakeShell fake;
  for (const char* w : {"main", "pop"}) {
    shell::WindowSpec spec;
    spec.label = w;
    ASSERT_TRUE(fake.create_window(spec));
  }
  ASSERT_TRUE(fake.create_webview("main", view("s1", shell::ViewBounds{0, 0, 10, 10})));
  ASSERT_TRUE(fake.create_webview("main", view("c1", shell::ViewBounds{10, 0, 10, 10})));
  ASSERT_TRUE(fake.create_webview("main", view("main-ui", std::nullopt)));  // fills: below the placed ones
  // The list runs from bottom to top. main-ui was created last but comes first, because a view
  // without bounds goes under the placed ones, which keep their order of creation.
  EXPECT_EQ(fake.stacking("main"), (std::vector<std::string>{"main-ui", "s1", "c1"}));
  // Raising moves s1 to the end of the list, past c1, and leaves main-ui at the bottom.
  ASSERT_TRUE(fake.raise_webview("s1"));
  EXPECT_EQ(fake.stacking("main"), (std::vector<std::string>{"main-ui", "c1", "s1"}));
  // Leaving and coming back puts c1 last: main-ui, c1, s1 turns into main-ui, s1, c1, and pop is
  // left with nothing.
  ASSERT_TRUE(fake.reparent_webview("c1", "pop"));
  ASSERT_TRUE(fake.reparent_webview("c1", "main"));  // back on top
  EXPECT_EQ(fake.stacking("main"), (std::vector<std::string>{"main-ui", "s1", "c1"}));
  EXPECT_TRUE(fake.stacking("pop").empty());
}

TEST(FakeShell, HandsMessagesAndNavigationsToTheViewsHandlers) {
  shell::FakeShell fake;
  shell::WindowSpec spec;
  spec.label = "main";
  ASSERT_TRUE(fake.create_window(spec));
  std::vector<std::pair<std::string, std::string>> got;
  auto s1 = view("s1", std::nullopt);
  // Holds a reference to got, which therefore has to exist for as long as messages are delivered.
  s1.on_message = [&got](const std::string& text, const std::string& url) { got.emplace_back(text, url); };
  s1.on_navigation = [](const shell::Navigation& n) {
    return n.stage == shell::Navigation::Stage::Action && n.user_gesture;
  };
  ASSERT_TRUE(fake.create_webview("main", s1));
  ASSERT_TRUE(fake.create_webview("main", view("c1", std::nullopt)));
  // Changes the address the view reports, so the message below arrives with /other and not with
  // the address it was created with.
  ASSERT_TRUE(fake.navigate("s1", "https://example.test/other"));
  EXPECT_TRUE(fake.message("s1", "vimble:hi"));
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"vimble:hi", "https://example.test/other"}}));
  // A view without a message handler and a label that no view has give the same answer, false.
  EXPECT_FALSE(fake.message("c1", "no handler"));
  EXPECT_FALSE(fake.message("nope", "x"));
  // The view's own handler decides: a user's action passes, and the next two calls each break its
  // condition. Without a handler, as in c1, the navigation is allowed; for an unknown view it is
  // refused.
  EXPECT_TRUE(fake.navigation("s1", {"https://a.test/", shell::Navigation::Stage::Action, true}));
  EXPECT_FALSE(fake.navigation("s1", {"https://a.test/", shell::Navigation::Stage::Action, false}));
  EXPECT_FALSE(fake.navigation("s1", {"https://a.test/", shell::Navigation::Stage::MainFrameResponse, false}));
  EXPECT_TRUE(fake.navigation("c1", {"https://a.test/", shell::Navigation::Stage::MainFrameResponse, false}));
  EXPECT_FALSE(fake.navigation("nope", {"https://a.test/", shell::Navigation::Stage::Action, true}));
}

#ifdef VIMBLE_LOCK_ORDER_CHECK
// A worker's answered call waits for the main thread, which may need the
// lock the worker holds: the fake answers at once, yet stops the process as
// the wait would deadlock, so a unit test shows the fault.
TEST(FakeShellDeathTest, AnAnsweredCallWithALockHeldStopsWithTheLocksName) {
  // The block runs in a child process, so the stop ends only that child. The call comes from a
  // second thread because the main thread may ask while it holds a lock.
  EXPECT_DEATH(
      {
        shell::FakeShell fake;
        platform::Guarded<int> viewer("viewer", 0);
        std::thread([&] {
          // Keeps the lock until the lambda ends, so is_visible is called with it held.
          auto v = viewer.lock();
          (void)fake.is_visible("main");
        }).join();
      },
      "is_visible waits for the main thread while holding \"viewer\"");
}

TEST(FakeShell, AnAnsweredCallWithoutALockOrOnTheMainThreadIsFine) {
  shell::FakeShell fake;
  shell::WindowSpec spec;
  spec.label = "main";
  ASSERT_TRUE(fake.create_window(spec));
  platform::Guarded<int> viewer("viewer", 0);
  // A plain bool is enough, as join() orders the worker's write before the read below.
  bool worker_asked = false;
  std::thread([&] {
    {
      // The inner scope gives the lock back before has_window asks the main thread; holding it
      // longer would stop the process.
      auto v = viewer.lock();
      *v = 1;
    }
    worker_asked = fake.has_window("main");
  }).join();
  EXPECT_TRUE(worker_asked);
  // The main thread answers itself: it waits for nobody.
  auto v = viewer.lock();
  EXPECT_TRUE(fake.has_window("main"));
}
#endif
