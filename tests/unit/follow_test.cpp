// Following and unfollowing from a tab against the fake service: the page's
// button is pressed, the service is asked until it shows the change.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "live/follow.h"
#include "live_test_util.h"

using namespace std::chrono_literals;

namespace {

using testutil::LiveWorld;

// One world for each test: channel 7 on the service, a main window, and the stream page s1 whose
// button the command presses. The time of the last followed list is filled in, so that a test can
// see the command clear it.
class Follow : public ::testing::Test {
 protected:
  Follow() {
    w.put("7", false, true, "Seven");
    shell::WindowSpec win = testutil::window_spec("main");
    EXPECT_TRUE(w.shell().create_window(win));
    shell::WebViewSpec view;
    view.label = "s1";
    view.url = "http://127.0.0.1/ch7";
    EXPECT_TRUE(w.shell().create_webview("main", view));
    w.with_state([&](app::AppState& st) { st.followed_at = w.clock.now(); });
    // A switch shared by the whole process: the error texts below are compared in English, and the
    // destructor turns it off again for later tests.
    app::LANG_EN.store(true);
  }
  ~Follow() override { app::LANG_EN.store(false); }

  // Runs the command, moving the clock on whenever it sleeps.
  Result<bool> run(uint32_t id, const std::string& login, bool follow) {
    // Polled here while the worker runs, hence atomic. The result itself can be a plain variable,
    // as it is read only after join().
    std::atomic<bool> done{false};
    Result<bool> out = fail("not run");
    // The command sleeps on the test's clock, so it needs its own thread while this one moves that
    // clock.
    std::thread t([&] {
      out = live::follow_channel(w.shell(), w.app(), id, login, follow);
      done = true;
    });
    while (!done) {
      // Waits up to 20 ms of real time for the worker to sleep, then moves the clock on by one gap
      // between checks. If nobody sleeps, the loop just looks at done again, so a command that
      // ends without sleeping is noticed too.
      if (w.clock.wait_for_sleepers(1, 20ms)) w.clock.advance(live::kFollowCheckGap);
    }
    t.join();
    w.shell().run_posted();  // the main loop runs what the worker posted
    return out;
  }
  size_t checks() {
    size_t n = 0;
    // Adds 1 for each request that names channel 7, so requests for the list without that id are
    // not counted.
    for (const auto& r : w.svc.requests_to("/helix/channels/followed")) n += r.query_value("broadcaster_id") == "7";
    return n;
  }
  std::vector<std::string> scripts_in_page() {
    std::vector<std::string> out;
    for (const auto& call : w.shell().calls()) {
      if (call.starts_with("eval_in_world s1")) out.push_back(call);
    }
    return out;
  }
  bool list_forced() {
    // An empty time means that the list was marked for fetching again.
    return !w.with_state([](app::AppState& st) { return st.followed_at.has_value(); });
  }

  LiveWorld w;
};

TEST_F(Follow, ConfirmedOnTheSecondCheck) {
  // The service shows the change from the second check on, so exactly two checks are expected,
  // while the button is pressed only once.
  w.svc.follow_after_checks("7", true, 2);
  auto now = run(1, "ch7", true);
  ASSERT_TRUE(now) << now.error();
  EXPECT_TRUE(*now);
  EXPECT_EQ(checks(), 2u);
  EXPECT_EQ(scripts_in_page().size(), 1u);
  EXPECT_TRUE(list_forced());
  EXPECT_TRUE(w.app().poll_wake.poll());
}

TEST_F(Follow, AnswersTheLastStateSeenWhenTheChangeNeverShows) {
  // With no confirmation the command gives up after 12 checks and answers what it last saw: an
  // unfollow that never shows answers true. If no check succeeded there is no state to report, and
  // the answer is the opposite of what was asked.
  struct Case {
    const char* name;
    bool following, follow, fail_checks;
    bool answer;
  } cases[] = {
      {"unfollow not confirmed", true, false, false, true},
      {"follow not confirmed", false, true, false, false},
      {"every check fails", true, false, true, true},  // the opposite of the wish
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    w.svc.clear_requests();
    w.svc.set_followed("7", c.following);
    // Twelve scripted errors, one for each check, so that none gets through to the real state.
    if (c.fail_checks) w.svc.script("GET", "/helix/channels/followed", fake::answers::error(500), 12);
    auto now = run(1, "ch7", c.follow);
    ASSERT_TRUE(now) << now.error();
    EXPECT_EQ(*now, c.answer);
    EXPECT_EQ(checks(), 12u);
    EXPECT_TRUE(list_forced());
    EXPECT_TRUE(w.app().poll_wake.poll());
    w.svc.clear_scripts();
  }
}

TEST_F(Follow, ABusyOrFailingCheckIsAskedAgainAtTheNextGap) {
  // The rate limit's reset time, in seconds since the epoch, 30 seconds ahead of the system's
  // clock and not the test's.
  const int64_t reset =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
      30;
  const std::pair<const char*, testsupport::Reply> failures[] = {
      {"500", fake::answers::error(500, "oops")},
      {"503", fake::answers::not_json(503)},
      {"429", fake::answers::rate_limited(reset)},
  };
  for (const auto& [name, reply] : failures) {
    SCOPED_TRACE(name);
    w.svc.clear_requests();
    w.svc.set_followed("7", true);
    // Scripts a single failure: the first check takes it, the second sees the real state, which
    // makes two.
    w.svc.script("GET", "/helix/channels/followed", reply);
    auto now = run(1, "ch7", true);
    ASSERT_TRUE(now) << now.error();
    EXPECT_TRUE(*now);
    EXPECT_EQ(checks(), 2u);
    // None of these failures may be taken for an expired token, so no new one is fetched.
    EXPECT_EQ(w.count("/oauth2/token"), 0u);
    EXPECT_TRUE(list_forced());
    // Puts back the starting state, so that the next row's list_forced() check can fail if the
    // command does nothing.
    w.svc.set_followed("7", false);
    w.with_state([&](app::AppState& st) { st.followed_at = w.clock.now(); });
  }
}

TEST_F(Follow, AnExpiredCheckRenewsTheTokenAndGoesOn) {
  w.svc.follow_after_checks("7", true, 3);
  // The first check is answered with 401; the command has to fetch one new token and carry on
  // checking with it.
  w.svc.script("GET", "/helix/channels/followed", fake::answers::error(401, "Invalid OAuth token"));
  auto now = run(1, "ch7", true);
  ASSERT_TRUE(now) << now.error();
  EXPECT_TRUE(*now);
  EXPECT_EQ(w.count("/oauth2/token"), 1u);
  auto last = w.svc.requests_to("/helix/channels/followed").back();
  EXPECT_EQ(last.header("authorization"), "Bearer " + w.svc.access_token());
}

TEST_F(Follow, FailuresBeforeTheChecksAnswerATextAndForceNothing) {
  struct Case {
    const char* name;
    uint32_t id;
    const char* login;
    bool signed_in;
    const char* text;
    // Whether the page's button was pressed before the failure. For an unknown login it was: the
    // script has already run when the error comes back.
    bool page_touched;
  } cases[] = {
      {"no stream page", 2, "ch7", true, "Stream not found", false},
      {"unknown channel", 1, "nobody", true, "Channel nobody not found.", true},
      {"not signed in", 1, "ch7", false, "Log in first.", false},
  };
  // Signed out last: the cases run in order on one world.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both records start empty for each row, so the counts below belong to that row alone.
    w.shell().clear_records();
    w.svc.clear_requests();
    if (!c.signed_in) w.with_state([](app::AppState& st) { st.settings.auth.reset(); });
    auto now = run(c.id, c.login, true);
    ASSERT_FALSE(now);
    EXPECT_EQ(now.error(), c.text);
    EXPECT_EQ(scripts_in_page().size(), c.page_touched ? 1u : 0u);
    EXPECT_EQ(checks(), 0u);
    // The constructor set the time and a failure must leave it alone, so it is still there in each
    // row.
    EXPECT_FALSE(list_forced());
    EXPECT_FALSE(w.app().poll_wake.poll());
  }
}

}  // namespace
