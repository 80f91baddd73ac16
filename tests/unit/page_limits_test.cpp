// What a page may ask of the program on its own: the per-view message
// budget (kept natively, so a reload does not refill it), and links, new
// windows and outside navigations, which go anywhere only right after the
// user's own press in that view, never raise the main window, and open tabs
// only within the tab limit.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/globals.h"
#include "app_test_util.h"
#include "shell/events.h"
#include "viewer/inner.h"
#include "viewer/message_budget.h"
#include "viewer/navigation.h"
#include "viewer/viewer.h"

using namespace std::chrono_literals;

namespace {

// Each step: wait `after`, then send `count` messages from `view`: how many
// went through, and the dropped counts of the warnings asked for.
struct Step {
  const char* view;
  rt::Duration after;
  int count;
  int allowed;
  std::vector<size_t> warnings;
};

}  // namespace

TEST(MessageBudget, RefillsTwentyASecondUpToFortyAndWarnsOncePerViewPerMinute) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a burst of forty goes through, the forty-first is dropped and warned about",
       {{"s1", 0s, 40, 40, {}}, {"s1", 0s, 1, 0, {1}}}},
      {"later drops within the minute are quiet", {{"s1", 0s, 41, 40, {1}}, {"s1", 59s, 1200, 40, {}}}},
      {"twenty more each second", {{"s1", 0s, 40, 40, {}}, {"s1", 1s, 25, 20, {1}}, {"s1", 500ms, 10, 10, {}}}},
      {"never more than the burst however long the view was quiet", {{"s1", 0s, 40, 40, {}}, {"s1", 1h, 45, 40, {1}}}},
      {"a minute on, the next drop is warned about again, with the count since",
       {{"s1", 0s, 45, 40, {1}}, {"s1", 60s, 45, 40, {5}}}},
      {"each view has a budget of its own", {{"s1", 0s, 41, 40, {1}}, {"c1", 0s, 40, 40, {}}, {"s2", 0s, 1, 1, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rt::FakeClock clock;
    viewer::MessageBudget budget(clock);
    for (const Step& s : c.steps) {
      clock.advance(s.after);
      int allowed = 0;
      std::vector<size_t> warnings;
      for (int i = 0; i < s.count; ++i) {
        auto v = budget.take(s.view);
        allowed += v.allowed;
        EXPECT_FALSE(v.allowed && v.warn);
        if (v.warn) warnings.push_back(v.dropped);
      }
      EXPECT_EQ(allowed, s.allowed) << s.view;
      EXPECT_EQ(warnings, s.warnings) << s.view;
    }
  }
}

TEST(MessageBudget, ManyClosedViewsAreForgottenOnceTheirBudgetIsFull) {
  rt::FakeClock clock;
  viewer::MessageBudget budget(clock);
  for (size_t i = 0; i < 10 * viewer::kMaxBudgetViews; ++i) {
    EXPECT_TRUE(budget.take("s" + std::to_string(i)).allowed);
  }
  // A flooding view is not forgotten (and so not refilled) by the others.
  for (int i = 0; i < viewer::kMessageBurst; ++i) (void)budget.take("flood");
  for (size_t i = 0; i < 2 * viewer::kMaxBudgetViews; ++i) (void)budget.take("x" + std::to_string(i));
  EXPECT_FALSE(budget.take("flood").allowed);
}

TEST(UserInput, OnlyAPressWithinFiveSecondsBeforeCounts) {
  const auto now = std::chrono::steady_clock::now();
  struct Case {
    const char* what;
    std::optional<std::chrono::steady_clock::time_point> last;
    bool recent;
  };
  const Case cases[] = {
      {"never pressed", std::nullopt, false},
      {"just now", now, true},
      {"a second ago", now - 1s, true},
      {"five seconds ago", now - 5s, true},
      {"just over five seconds ago", now - 5s - 1ms, false},
      {"an hour ago", now - 1h, false},
      {"in the future", now + 1s, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(viewer::recent_user_input(c.last, now), c.recent) << c.what;
  }
}

namespace {

struct Links : testutil::World {
  Links() {
    shell::WindowSpec main = testutil::window_spec("main");
    main.visible = false;  // in the tray: a page's link must not bring it back
    EXPECT_TRUE(shell.create_window(main));
  }
  ~Links() { testutil::settle_tasks(); }
  size_t tabs() { return viewer::get(shell)->lock()->slots.size(); }
  std::string origin() { return viewer::hosts()->origin; }
};

}  // namespace

TEST(PageLinks, GoAnywhereOnlyRightAfterTheUsersOwnPressInThatView) {
  struct Case {
    const char* what;
    std::optional<rt::Duration> pressed_ago;  // in "c1"; none: never
    const char* pressed_in;
    bool goes;
  };
  const Case cases[] = {
      {"no press at all", std::nullopt, "c1", false},
      {"a press a second ago in the chat", 1s, "c1", true},
      {"a press a minute ago", 60s, "c1", false},
      {"a press in another view only", 1s, "s1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Links w;
    if (c.pressed_ago) w.shell.note_user_input(c.pressed_in, std::chrono::steady_clock::now() - *c.pressed_ago);
    viewer::open_link(w.shell, "c1", "https://outside.example/page");
    viewer::open_link(w.shell, "c1", w.origin() + "/linkedchan");
    testutil::settle_tasks();
    w.shell.run_posted();
    EXPECT_EQ(w.desktop->opened_urls().size(), c.goes ? 1u : 0u);
    EXPECT_EQ(w.tabs(), c.goes ? 1u : 0u);
    // Never the main window, even for the user's own click: the user is
    // reading the chat, and the tab waits there.
    EXPECT_EQ(w.shell.is_visible("main").value_or(true), false);
    for (const auto& call : w.shell.calls()) {
      EXPECT_FALSE(call.starts_with("show_window main") || call.starts_with("focus_window main")) << call;
    }
  }
}

TEST(PageLinks, TabsFromPagesStayWithinTheLimitEvenWithUnlimitedTabs) {
  Links w;
  w.app->state.lock()->settings.unlimited_tabs = true;
  w.shell.note_user_input("c1", std::chrono::steady_clock::now());
  for (size_t i = 0; i < viewer::kTabLimit + 5; ++i) {
    viewer::open_link(w.shell, "c1", w.origin() + "/linked" + std::to_string(i));
  }
  testutil::settle_tasks();
  EXPECT_EQ(w.tabs(), viewer::kTabLimit);
  // The user's own opening still goes past it.
  EXPECT_TRUE(viewer::open_tab(w.shell, "byhand", "byhand", "", false));
  EXPECT_EQ(w.tabs(), viewer::kTabLimit + 1);
  // No message for the page's failed tabs: the user did not ask for them.
  for (const auto& e : w.events()) {
    EXPECT_NE(e, events::kViewerError);
  }
}

TEST(PageLinks, NewWindowsAndOutsideNavigationsNeedTheUsersPressToo) {
  for (bool pressed : {false, true}) {
    SCOPED_TRACE(pressed ? "pressed" : "not pressed");
    Links w;
    if (pressed) w.shell.note_user_input("s1", std::chrono::steady_clock::now());
    viewer::route_new_window(w.shell, "s1", "https://outside.example/new");
    // The engine says a gesture started it: without the user's press in the
    // view, that is not believed.
    shell::Navigation away{"https://outside.example/away", shell::Navigation::Stage::Action, true};
    EXPECT_FALSE(viewer::allow_navigation(w.shell, "s1", true, away));
    testutil::settle_tasks();
    EXPECT_EQ(w.desktop->opened_urls().size(), pressed ? 2u : 0u);
  }
}
