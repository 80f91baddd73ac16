// Device-code sign-in and sign-out against a loopback sign-in host, with
// the attempt's waits on a fake clock.
#include <gtest/gtest.h>

#include <thread>

#include "app/account.h"
#include "app/records.h"
#include "app/settings.h"
#include "app_test_util.h"
#include "commands/dispatch.h"
#include "twitch/device.h"
#include "twitch_fixture.h"
#include "viewer/viewer.h"

using namespace twitchtest;

namespace {

using namespace std::chrono_literals;

// `msg` is json rather than a string so that a case can send a message of the wrong type, as
// `message(400, 5)` does. The status goes out twice, as the HTTP status and inside the body.
Reply message(int status, const json& msg) {
  return answers::json(status, json{{"status", status}, {"message", msg}}.dump());
}
// A complete grant, written by hand for the held answer, where the route installed by `hold`
// replies in place of the fake's own device flow.
Reply tokens() {
  return answers::json(200, json{{"access_token", fake::kAccessToken}, {"refresh_token", fake::kRefreshToken}}.dump());
}

// A fake clock that notes when each wait was to end, counted from its start.
class NotingClock final : public rt::TimeSource {
 public:
  // Public because the tests drive it directly: they wait for the task to be asleep on it and then
  // move it forward.
  rt::FakeClock fake;
  rt::TimePoint now() const override { return fake.now(); }
  // Notes the deadline before handing over to the fake clock, so the entry is there by the time
  // the task counts as a sleeper. Waits without a deadline leave no entry. The task's thread
  // writes here while the test may read, hence the mutex.
  bool wait(rt::Waiter& w, std::optional<rt::TimePoint> deadline) override {
    if (deadline) {
      std::lock_guard lock(mutex_);
      // Whole seconds since `origin_`, cut rather than rounded: a wait set at 10 s for 5 s more is
      // noted as 15.
      ends_.push_back(std::chrono::duration_cast<std::chrono::seconds>(*deadline - origin_).count());
    }
    return fake.wait(w, deadline);
  }
  std::vector<int64_t> ends() {
    std::lock_guard lock(mutex_);
    return ends_;
  }

 private:
  // Initialised from `fake`, which therefore has to stay declared above it, since members are
  // built in declaration order.
  const rt::TimePoint origin_ = fake.now();
  std::mutex mutex_;
  std::vector<int64_t> ends_;
};

// The fake service, an App on the noting clock, and the attempt's task run
// by hand.
struct Login {
  // The order of these members matters. The service installs the configuration in its constructor,
  // before the World is built, and the World, declared last, is destroyed first, while the clock
  // it was given still exists.
  Service svc;
  NotingClock clock;
  std::unique_ptr<testutil::World> world;

  explicit Login(app::Settings settings = {}) { world = std::make_unique<testutil::World>(std::move(settings), clock); }
  app::App& app() { return *world->app; }
  shell::FakeShell& shell() { return world->shell; }

  // What start_login does before it spawns the task, with a code of the
  // service's own.
  app::LoginAttempt begin(uint64_t expires_in = 1800, uint64_t interval = 5) {
    // Asked for before the state is locked, so the lock is not held across the HTTP round trip.
    // The two times in the attempt come from the arguments and not from the service's answer.
    auto start = twitch::request_device_code(*app().client);
    EXPECT_TRUE(start.has_value()) << start.error();
    auto st = app().state.lock();
    // The attempt carries the number it was started under. Another `begin` raises the number in
    // the state, which is how an older attempt can tell that it has been superseded.
    st->login_gen += 1;
    st->pending_login = twitch::PendingLogin{start->user_code, start->verification_uri};
    app::LoginAttempt a;
    a.device_code = start->device_code;
    a.expires_in = expires_in;
    a.interval = interval;
    a.generation = st->login_gen;
    return a;
  }
  // The attempt is copied into the thread, but `this` is a plain pointer, so the test has to join
  // the thread before its Login goes out of scope.
  std::thread run(app::LoginAttempt a) {
    return std::thread([this, a] { app::login_poll(shell(), world->app, a); });
  }
  // Counts token requests since this service started, which makes it a running total even where
  // one Login serves several attempts.
  size_t polls() { return svc.count("/oauth2/token"); }
  // Lets the sleeping task wake after `d` and waits for its n-th token request.
  void tick(rt::Duration d, size_t polls_after) {
    // Advancing before the task sleeps would let it set its deadline from the later time and sleep
    // on. The request is then awaited in real time, and the exact count afterwards catches one too
    // many. `polls_after` is the total so far, not an increase.
    ASSERT_TRUE(clock.fake.wait_for_sleepers(1));
    clock.fake.advance(d);
    ASSERT_TRUE(svc.wait_for_requests_to("/oauth2/token", polls_after));
    ASSERT_EQ(polls(), polls_after);
  }
  // Returns a copy made under the lock, so a test can check several fields of one moment without
  // keeping the lock from the task.
  app::AppState state() {
    auto st = app().state.lock();
    return *st;
  }
};

// Differs from the fake's user in each field, so a test can tell whether the earlier sign-in was
// kept or replaced.
app::Settings earlier_sign_in() {
  app::Settings s;
  app::Auth a;
  a.access_token = "old-access";
  a.refresh_token = "old-refresh";
  a.user_id = "7";
  a.login = "earlier";
  a.display_name = "Earlier";
  s.auth = a;
  return s;
}

}  // namespace

TEST(DeviceLogin, ApprovalAfterPendingStoresTheSignIn) {
  Login t;
  // Two polls are answered as pending and the third brings the tokens, which is why there are
  // three ticks, at 5, 10 and 15 s.
  t.svc.approve_after(2);
  {
    // Leftovers of a previous account: a follow list marked as loaded, with its time. The new
    // sign-in has to drop them so that the lists are fetched again for the new user.
    auto st = t.app().state.lock();
    st->followed.push_back(app::Channel{"1", "a", "A", "", false});
    st->loaded = true;
    st->followed_at = t.clock.now();
  }
  auto attempt = t.begin();
  // `begin` opens no window, so one is opened here for the attempt to close once it succeeds.
  ASSERT_TRUE(viewer::open_twitch_login_window(t.shell(), t.state().pending_login->verification_uri));
  auto task = t.run(attempt);
  t.tick(5s, 1);
  t.tick(5s, 2);
  t.tick(5s, 3);
  task.join();
  t.shell().run_posted();  // the main loop runs what the attempt posted

  auto form = t.svc.requests_to("/oauth2/token").front().form;
  EXPECT_EQ(form, (testsupport::Pairs{{"client_id", fake::kClientId},
                                      {"scopes", "user:read:follows clips:edit user:read:moderated_channels"},
                                      {"device_code", attempt.device_code},
                                      {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}}));
  auto st = t.state();
  ASSERT_TRUE(st.settings.auth.has_value());
  EXPECT_EQ(*st.settings.auth,
            (app::Auth{t.svc.access_token(), t.svc.refresh_token(), fake::kUserId, fake::kUserLogin, fake::kUserName}));
  // From here on the old lists must be gone and marked as not loaded, and the pending code
  // cleared.
  EXPECT_FALSE(st.pending_login.has_value());
  EXPECT_TRUE(st.followed.empty());
  EXPECT_FALSE(st.loaded);
  EXPECT_FALSE(st.followed_at.has_value());
  EXPECT_TRUE(t.app().poll_wake.poll());  // the live poll was woken
  EXPECT_FALSE(t.shell().has_window("twlogin"));
  auto events = t.world->events();
  EXPECT_NE(std::find(events.begin(), events.end(), "state"), events.end());
  EXPECT_EQ(t.clock.ends(), (std::vector<int64_t>{5, 10, 15}));  // never before the interval

  // Stored sealed, never in the clear, and never in the log.
  std::string file = testutil::read_text(t.world->dir.path() / "settings.json");
  EXPECT_EQ(file.find(t.svc.access_token()), std::string::npos);
  EXPECT_EQ(file.find(t.svc.refresh_token()), std::string::npos);
  auto auth = json::parse(file)["auth"];
  // Compares with a fresh seal of the same token, which works because the test vault gives the
  // same result for the same text.
  EXPECT_EQ(auth["access_token"], t.world->vault->seal(t.svc.access_token()).value());
  EXPECT_EQ(auth["login"], fake::kUserLogin);
  EXPECT_EQ(testutil::log_text().find(t.svc.access_token()), std::string::npos);
}

// Each `slow_down` lengthens the interval by 5 s, and a later pending answer does not shorten it.
// From 5 s it grows to 10 and then 15, so the polls fall at 5, 5+10=15, 15+15=30 and 30+15=45.
TEST(DeviceLogin, SlowDownAddsFiveSecondsForGood) {
  Login t;
  t.svc.script_device("slow_down", 2);  // then "authorization_pending"
  auto task = t.run(t.begin(1800, 5));
  t.tick(5s, 1);
  t.tick(10s, 2);
  t.tick(15s, 3);
  t.tick(15s, 4);
  app::cancel_login(t.shell(), t.app());
  // Cancelling does not cut the sleep short. The task notices it only when the wait that ends at
  // 60 s is over, so the clock must move before `join` can return; the fifth noted end therefore
  // has no request to go with it.
  ASSERT_TRUE(t.clock.fake.wait_for_sleepers(1));
  t.clock.fake.advance(15s);
  task.join();
  EXPECT_EQ(t.polls(), 4u);
  // The requests went out 5, 15, 30 and 45 s after the start.
  EXPECT_EQ(t.clock.ends(), (std::vector<int64_t>{5, 15, 30, 45, 60}));
}

TEST(DeviceLogin, CancelWhileWaitingEndsSilently) {
  Login t;
  auto task = t.run(t.begin());
  t.tick(5s, 1);
  // Set after the attempt began, so any text written by the cancel or by the ending task would
  // replace it and show up below.
  t.app().state.lock()->status = "earlier text";
  t.shell().clear_records();
  app::cancel_login(t.shell(), t.app());
  EXPECT_FALSE(t.state().pending_login.has_value());
  // The whole list is compared, so the cancel must announce itself with exactly these two events,
  // in this order. The records were cleared just before to leave out earlier ones.
  EXPECT_EQ(t.world->events(), (std::vector<std::string>{"state", "viewer-state"}));
  ASSERT_TRUE(t.clock.fake.wait_for_sleepers(1));
  t.clock.fake.advance(5s);  // wakes and ends without asking
  task.join();
  EXPECT_EQ(t.polls(), 1u);
  EXPECT_FALSE(t.state().settings.auth.has_value());
  EXPECT_EQ(t.state().status, "earlier text");
}

// An answer already on its way when the attempt is cancelled or superseded
// changes nothing.
TEST(DeviceLogin, AnswerAfterCancelOrNewerStartIsDropped) {
  struct Case {
    bool approved;  // else refused
    bool newer;     // else cancelled
  };
  for (Case c : {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
    SCOPED_TRACE(testing::Message() << "approved " << c.approved << ", newer " << c.newer);
    // A new Login for each case, because the held route stays installed on its service and the
    // state must start from the earlier sign-in.
    Login t(earlier_sign_in());
    auto attempt = t.begin();
    // The reply is built only after the gate opens, on the service's side. Taking `c` by reference
    // is fine there, as `c` outlives `t` and the service inside it.
    auto gate = t.svc.hold("POST", "/oauth2/token",
                           [&] { return c.approved ? tokens() : message(400, "access_denied"); });
    auto task = t.run(attempt);
    t.tick(5s, 1);  // the request is out, its answer held
    if (c.newer) {
      // The returned attempt is not run: what counts is that the state now has a higher generation
      // and a new pending code.
      t.begin();  // a newer start_login: its code is the one that waits now
    } else {
      app::cancel_login(t.shell(), t.app());
    }
    // Written after the cancel or newer start and before the gate opens, so what is checked below
    // can only have been changed by the late answer.
    t.app().state.lock()->status = "unchanged";
    t.shell().clear_records();
    gate->open();
    task.join();
    auto st = t.state();
    EXPECT_EQ(st.settings.auth->login, "earlier");
    EXPECT_EQ(st.status, "unchanged");
    // A late answer must not clear the code of the newer attempt, while after a cancel there is
    // none left to show.
    EXPECT_EQ(st.pending_login.has_value(), c.newer);
    EXPECT_TRUE(t.world->events().empty());
    // The earlier sign-in was handed over in memory only, so a settings file would mean that the
    // dropped answer had caused a save.
    EXPECT_FALSE(std::filesystem::exists(t.world->dir.path() / "settings.json"));
  }
}

TEST(DeviceLogin, DeadlineEndsTheAttemptWithoutAsking) {
  Login t;
  English en;
  // With a lifetime of 0 s the first wait, 5 s long, already ends past the deadline. The attempt
  // still sleeps that one interval, then ends with 0 polls. Waking exactly at the deadline would
  // still ask, as the 60/60 case further down shows.
  auto attempt = t.begin(0, 5);
  ASSERT_TRUE(viewer::open_twitch_login_window(t.shell(), t.state().pending_login->verification_uri));
  auto task = t.run(attempt);
  ASSERT_TRUE(t.clock.fake.wait_for_sleepers(1));
  t.clock.fake.advance(5s);
  task.join();
  t.shell().run_posted();  // the main loop runs what the attempt posted
  EXPECT_EQ(t.polls(), 0u);
  EXPECT_EQ(t.clock.ends(), (std::vector<int64_t>{5}));
  EXPECT_EQ(t.state().status, "The login code expired, try again.");
  EXPECT_FALSE(t.state().pending_login.has_value());
  EXPECT_FALSE(t.shell().has_window("twlogin"));
}

TEST(DeviceLogin, RefusalsAndOddRepliesEndWithTheirTexts) {
  Login t;
  English en;
  struct Case {
    Reply reply;
    const char* status;
  };
  // The text comes from the body's `message`. One that is not a string counts as empty, and so
  // does a missing one, even when `error` says the sign-in is pending. A 200 without a refresh
  // token is not accepted as a sign-in.
  std::vector<Case> cases = {
      {message(400, "expired_token"), "The code expired"},
      {message(400, "access_denied"), "Login was cancelled"},
      {message(400, "invalid device code"), "Login failed (invalid device code)"},
      {message(400, 5), "Login failed ()"},
      {answers::json(400, R"({"error": "authorization_pending"})"), "Login failed ()"},
      {answers::json(200, R"({"access_token": "a"})"), "Unexpected response from Twitch"},
      {answers::not_json(200), "Unexpected response from Twitch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Each round starts a new attempt on the same Login, which puts back the pending code that the
    // previous round's ending cleared.
    auto attempt = t.begin(1800, 0);  // interval 0 waits 1 s
    t.svc.script("POST", "/oauth2/token", c.reply);
    auto task = t.run(attempt);
    // The count carries over from the earlier rounds, so the expected total is one more than it is
    // now, not 1.
    t.tick(1s, t.polls() + 1);
    task.join();
    EXPECT_EQ(t.state().status, c.status);
    EXPECT_FALSE(t.state().pending_login.has_value());
    EXPECT_FALSE(t.state().settings.auth.has_value());
  }
}

// A busy or failing sign-in host says nothing about the code, which stays
// valid for minutes: the attempt keeps asking at its interval, and after a
// 429 not before the budget refills.
TEST(DeviceLogin, BusyOrFailingHostKeepsTheAttemptPolling) {
  // Ratelimit-Reset is a wall-clock second: the wait is measured from the
  // moment the answer is read, so a case is bounded by the real time it took.
  const auto wall = [] {
    // Real time, unlike the attempt's waits, because the reset in a 429 is compared with the
    // system clock.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  struct Case {
    const char* name;
    // A function of the time, so that a reset is worked out when its case starts and not when the
    // table is built, which could be several cases earlier.
    std::function<Reply(int64_t now)> reply;
    int64_t second_poll_at;  // seconds after the start, read at once
  } cases[] = {
      {"500", [](int64_t) { return message(500, "Internal Server Error"); }, 10},
      {"503 HTML page", [](int64_t) { return answers::not_json(503); }, 10},
      {"502 empty body", [](int64_t) { return answers::json(502, ""); }, 10},
      {"a refusal page that is not JSON", [](int64_t) { return answers::not_json(400); }, 10},
      {"429 with a reset 30 s away", [](int64_t now) { return answers::rate_limited(now + 30); }, 5 + 30},
      {"429 with a reset already past", [](int64_t now) { return answers::rate_limited(now - 100); }, 10},
      {"429 without a reset",
       [](int64_t) { return answers::json(429, R"({"status":429,"message":"Too Many Requests"})"); }, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Login t;
    English en;
    const int64_t started = wall();
    t.svc.script("POST", "/oauth2/token", c.reply(started));
    // The scripted reply is used up by the first poll; the second one reaches the fake's own flow
    // and is approved at once.
    t.svc.approve_after(0);  // the next real answer carries the tokens
    auto task = t.run(t.begin(1800, 5));
    t.tick(5s, 1);
    // Once the task sleeps again, it has read the first answer and noted its second deadline, so
    // the real time measured next is an upper bound for the reading.
    ASSERT_TRUE(t.clock.fake.wait_for_sleepers(1));
    const int64_t read_within = wall() - started;  // the 429 was read by now
    EXPECT_TRUE(t.state().pending_login.has_value());
    EXPECT_EQ(t.state().status, "");
    // The fake clock already stands at 5 s after the tick, so this brings it to `second_poll_at`:
    // 5 s more for 10, 30 s more for 35.
    t.clock.fake.advance(std::chrono::seconds(c.second_poll_at - 5));
    ASSERT_TRUE(t.svc.wait_for_requests_to("/oauth2/token", 2));
    task.join();
    t.shell().run_posted();
    auto ends = t.clock.ends();
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_LE(ends[1], c.second_poll_at);
    // Real time spent before the answer was read shortens the wait, and cutting to whole seconds
    // can take one more. With a reset 30 s away and 1 s spent, the bound is 35-1-1=33, so 33 to 35
    // pass. For the 10 s cases the lower bound stays at 10, which leaves exactly 10.
    EXPECT_GE(ends[1], std::max<int64_t>(c.second_poll_at - read_within - 1, 10));  // never sooner than the interval
    EXPECT_TRUE(t.state().settings.auth.has_value());
    EXPECT_FALSE(t.state().pending_login.has_value());
  }
}

// The service answers an expired code as it does an unknown or used one;
// our own clock tells which it was.
TEST(DeviceLogin, ACodeTheServiceNoLongerKnowsEndsByTheClientsClock) {
  struct Case {
    // The cases pin the edge of the slack. A refusal at 39 s of 60 leaves 21 s and is reported as
    // a failed login; at 40 s it leaves 20 and counts as expired.
    uint64_t expires_in, interval;
    const char* status;
  } cases[] = {
      {1800, 5, "Login failed (invalid device code)"},  // long before its end: used or unknown
      {60, 39, "Login failed (invalid device code)"},
      {60, 40, "The code expired"},  // within the slack of its end
      {60, 60, "The code expired"},  // at its end, still asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    Login t;
    English en;
    auto attempt = t.begin(c.expires_in, c.interval);
    // Only the service forgets the code. The attempt keeps its own lifetime and has to judge the
    // refusal by that.
    t.svc.expire_device_codes();
    auto task = t.run(attempt);
    t.tick(std::chrono::seconds(c.interval), 1);
    task.join();
    auto poll = t.svc.requests_to("/oauth2/token");
    // The refusal is final in each of these cases: one request, and no further try.
    ASSERT_EQ(poll.size(), 1u);
    EXPECT_EQ(t.state().status, c.status);
    EXPECT_FALSE(t.state().pending_login.has_value());
  }
}

TEST(DeviceLogin, FailedUserLookupKeepsTheEarlierSignIn) {
  Login t(earlier_sign_in());
  English en;
  t.svc.approve_after(0);
  // The tokens are granted, but the question whose they are is refused. The sign-in is stored only
  // with its user known, so the earlier one stays while the attempt itself ends.
  t.svc.script("GET", "/helix/users", answers::error(401, "Invalid OAuth token"));
  auto task = t.run(t.begin());
  t.tick(5s, 1);
  task.join();
  auto st = t.state();
  EXPECT_EQ(st.status, "Login expired");
  EXPECT_EQ(st.settings.auth->login, "earlier");
  EXPECT_FALSE(st.pending_login.has_value());
}

TEST(DeviceLogin, StartShowsTheCodeAndStartsTheTask) {
  Login t;
  t.app().state.lock()->status = "old failure";
  std::vector<std::function<void()>> spawned;
  // The spawner only collects the task and never runs it, so no poll takes place and the state
  // stays as `start_login` left it.
  auto started = app::start_login(t.shell(), t.world->app, [&](std::function<void()> f) { spawned.push_back(f); });
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(spawned.size(), 1u);
  auto st = t.state();
  EXPECT_EQ(st.login_gen, 1u);
  ASSERT_TRUE(st.pending_login.has_value());
  EXPECT_EQ(st.pending_login->user_code, t.svc.pending_user_code());
  // A new start clears the text left by an earlier failure.
  EXPECT_EQ(st.status, "");
  std::string uri = st.pending_login->verification_uri;
  EXPECT_TRUE(uri.starts_with(t.svc.base_url() + "/activate"));
  EXPECT_EQ(t.shell().webviews()["twlogin-ui"].url, uri);
  auto device = t.svc.requests_to("/oauth2/device").front();
  EXPECT_EQ(device.form, (testsupport::Pairs{{"client_id", fake::kClientId},
                                             {"scopes", "user:read:follows clips:edit user:read:moderated_channels"}}));
  EXPECT_FALSE(device.header("authorization").has_value());
  auto events = t.world->events();
  EXPECT_NE(std::find(events.begin(), events.end(), "state"), events.end());

  // No window to be had: the system browser gets the page instead.
  app::cancel_login(t.shell(), t.app());
  // Makes the next window creation fail. `start_login` still succeeds then, as the page has been
  // handed to the desktop's browser.
  t.shell().fail_next("create_window", "no display");
  ASSERT_TRUE(app::start_login(t.shell(), t.world->app, [](std::function<void()>) {}).has_value());
  EXPECT_EQ(t.world->desktop->opened_urls(), (std::vector<std::string>{t.state().pending_login->verification_uri}));
  // The cancel counts as well: the first start made it 1, the cancel 2 and the second start 3.
  // That is how a cancelled attempt finds itself out of date.
  EXPECT_EQ(t.state().login_gen, 3u);
}

TEST(DeviceLogin, StartFailuresChangeNothing) {
  Login t;
  English en;
  struct Case {
    Reply reply;
    std::string text;  // prefix
  };
  // Builds a valid device answer with one field changed, so that a case fails for that field
  // alone.
  auto with = [&](const char* key, json value) {
    json d = {{"device_code", "d"},
              {"user_code", "U"},
              {"verification_uri", "https://www.twitch.tv/activate"},
              {"expires_in", 1800},
              {"interval", 5}};
    // A discarded json value serves as the mark for leaving the field out, since null would be a
    // value to send.
    if (value.is_discarded()) {
      d.erase(key);
    } else {
      d[key] = std::move(value);
    }
    return answers::json(200, d.dump());
  };
  std::vector<Case> cases = {
      {Reply::text(500, "nope"), "Could not start login: nope"},
      {answers::not_json(200), "network error: "},
      {with("expires_in", "1800"), "network error: "},
      {with("interval", -5), "network error: "},
      {with("interval", json(json::value_t::discarded)), "network error: "},
      {with("verification_uri", "http://twitch.example/activate"), "Could not start login: the sign-in page address"},
      {with("verification_uri", "javascript:alert(1)"), "Could not start login: the sign-in page address"},
      {with("verification_uri", "file:///etc/passwd"), "Could not start login: the sign-in page address"},
  };
  // The cases share one Login, so anything a failed start left behind would also show in the
  // rounds after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    t.svc.script("POST", "/oauth2/device", c.reply);
    bool spawned = false;
    auto started = app::start_login(t.shell(), t.world->app, [&](std::function<void()>) { spawned = true; });
    ASSERT_FALSE(started.has_value());
    EXPECT_TRUE(started.error().starts_with(c.text)) << started.error();
    EXPECT_FALSE(spawned);
    EXPECT_FALSE(t.state().pending_login.has_value());
    // The generation moves only once the answer has been read and its address accepted, so a
    // failed start does not supersede anything.
    EXPECT_EQ(t.state().login_gen, 0u);
    EXPECT_TRUE(t.shell().windows().empty());
    EXPECT_TRUE(t.world->desktop->opened_urls().empty());
  }
  // An https scheme alone is not enough: an empty host and a space in the address are refused too,
  // while a query is allowed.
  EXPECT_FALSE(twitch::is_safe_login_address("https:///path"));
  EXPECT_FALSE(twitch::is_safe_login_address("https://host/a b"));
  EXPECT_TRUE(twitch::is_safe_login_address("https://www.twitch.tv/activate?device-code=X"));
}

TEST(DeviceLogin, OpenLoginPageReopensTheWaitingAttempt) {
  Login t;
  // With no attempt waiting this is a success that does nothing, not an error.
  ASSERT_TRUE(app::open_login_page(t.shell(), t.app()).has_value());
  EXPECT_TRUE(t.shell().windows().empty());
  t.begin();
  ASSERT_TRUE(app::open_login_page(t.shell(), t.app()).has_value());
  EXPECT_TRUE(t.shell().has_window("twlogin"));
  // Closing the window does not end the attempt, so the page can be asked for again.
  t.shell().close_window("twlogin");
  t.shell().fail_next("create_window", "no display");
  // Here the window's error goes back to the caller, and the code keeps waiting so that the user
  // can try again.
  auto failed = app::open_login_page(t.shell(), t.app());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "no display");
  EXPECT_TRUE(t.state().pending_login.has_value());
}

TEST(SignOut, ForgetsTheSignInAndTheWebSessionOnly) {
  app::Settings settings = earlier_sign_in();
  // The sound choice and the manually added channel belong to the program and not to the account,
  // so they have to survive the sign-out.
  settings.prefs["5"] = app::Pref{true, "win:Ding", false};
  settings.manual.push_back(app::Manual{"5", "five", "Five"});
  testutil::World w(settings);
  shell::WindowSpec main;
  main.label = "main";
  w.shell.create_window(main);
  shell::WebViewSpec ui;
  ui.label = "main-ui";
  w.shell.create_webview("main", ui);
  // Stands for the web session kept by the embedded pages, which is separate from the tokens in
  // the settings.
  w.shell.cookie_jar.push_back(shell::Cookie{"auth-token", "x", ".twitch.tv", "/"});
  {
    // An open tab, which the sign-out must close. The scope ends the lock before the command runs
    // on this same thread and needs the viewer itself.
    auto v = viewer::get(w.shell)->lock();
    viewer::Slot tab;
    tab.id = ++v->last_id;
    tab.login = "five";
    v->slots.push_back(tab);
  }
  {
    // Fills both what a sign-out clears and what it leaves alone, so the checks below can tell the
    // two apart. The lock ends with the block, before the command takes it.
    auto st = w.app->state.lock();
    st->followed.push_back(app::Channel{"5", "five", "Five", "", true});
    st->live["5"] = twitch::LiveStream{};
    st->auto_seen.insert("five");
    st->tab_offline_since["five"] = w.app->clock.now();
    st->offline_since["5"] = w.app->clock.now();
    st->loaded = true;
    st->avatar = "img";
    st->status = "kept";
    st->pending_login = twitch::PendingLogin{"CODE", "https://x/activate"};
  }
  w.bridge();
  // Drops the records of the setup, so the `state` event looked for at the end comes from the
  // command.
  w.shell.clear_records();

  // The answer is there as soon as `invoke` returns, without settling any tasks.
  auto answer = w.shell.invoke("logout", json::object());
  ASSERT_TRUE(answer->answered);
  EXPECT_TRUE(answer->ok);
  EXPECT_TRUE(answer->value.is_null());

  auto st = w.app->state.lock();
  EXPECT_FALSE(st->settings.auth.has_value());
  EXPECT_TRUE(st->followed.empty() && st->live.empty() && st->auto_seen.empty() && st->tab_offline_since.empty());
  EXPECT_FALSE(st->loaded);
  // The offline times by channel id stay, while those by tab login, filled with the same moment
  // above, are gone.
  EXPECT_EQ(st->offline_since.size(), 1u);
  EXPECT_EQ(st->avatar, "img");
  EXPECT_EQ(st->status, "kept");
  EXPECT_TRUE(st->pending_login.has_value());
  st.unlock();
  auto file = json::parse(testutil::read_text(w.dir.path() / "settings.json"));
  // The sign-out is saved at once: the file has a null `auth` but still holds the manual channel
  // and the sound.
  EXPECT_TRUE(file["auth"].is_null());
  EXPECT_EQ(file["manual"].size(), 1u);
  EXPECT_EQ(file["prefs"]["5"]["sound"], "win:Ding");
  EXPECT_TRUE(viewer::get(w.shell)->lock()->slots.empty());
  EXPECT_TRUE(w.shell.cookie_jar.empty());
  auto events = w.events();
  EXPECT_NE(std::find(events.begin(), events.end(), "state"), events.end());
}

TEST(SignInCommands, AnswerThroughTheBridge) {
  Login t;
  English en;
  t.world->bridge();
  t.svc.script("POST", "/oauth2/device", Reply::text(503, "maintenance"));
  auto start = t.shell().invoke("start_login", json::object());
  EXPECT_TRUE(testutil::settle_tasks());  // the command runs on a task, which answers
  ASSERT_TRUE(start->answered);
  EXPECT_FALSE(start->ok);
  // A failed command answers with `ok` false and the error text as its value, here with the
  // service's body at its end.
  EXPECT_EQ(start->value, "Could not start login: maintenance");

  t.begin();
  auto cancel = t.shell().invoke("cancel_login", json::object());
  ASSERT_TRUE(cancel->answered);  // on the main thread, at once
  EXPECT_TRUE(cancel->value.is_null());
  EXPECT_FALSE(t.state().pending_login.has_value());

  // Nothing is pending after the cancel, so the command succeeds without opening a window.
  auto open = t.shell().invoke("open_login_page", json::object());
  EXPECT_TRUE(testutil::settle_tasks());  // the command runs on a task, which answers
  EXPECT_TRUE(open->ok);
  EXPECT_TRUE(t.shell().windows().empty());
}
