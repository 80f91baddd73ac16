// Device-code sign-in and sign-out against a loopback sign-in host, with
// the attempt's waits on a fake clock.
#include <gtest/gtest.h>

#include <thread>

#include "app/settings.h"
#include "app_test_util.h"
#include "commands/bridge.h"
#include "twitch/device.h"
#include "twitch/session.h"
#include "twitch_fixture.h"
#include "viewer/viewer.h"

using namespace twitchtest;

namespace {

using namespace std::chrono_literals;

Reply message(int status, const json& msg) { return Reply::json(status, {{"status", status}, {"message", msg}}); }
Reply pending() { return message(400, "authorization_pending"); }
Reply tokens() { return Reply::json(200, {{"access_token", "new-access"}, {"refresh_token", "new-refresh"}, {"scope", {}}}); }

// A fake clock that notes when each wait was to end, counted from its start.
class NotingClock final : public rt::TimeSource {
 public:
  rt::FakeClock fake;
  rt::TimePoint now() const override { return fake.now(); }
  bool wait(rt::Waiter& w, std::optional<rt::TimePoint> deadline) override {
    if (deadline) {
      std::lock_guard lock(mutex_);
      ends_.push_back(std::chrono::duration_cast<std::chrono::seconds>(*deadline - origin_).count());
    }
    return fake.wait(w, deadline);
  }
  std::vector<int64_t> ends() {
    std::lock_guard lock(mutex_);
    return ends_;
  }

 private:
  const rt::TimePoint origin_ = fake.now();
  std::mutex mutex_;
  std::vector<int64_t> ends_;
};

// The sign-in host and the API, scripted: the token endpoint gives the
// replies of `script` in order, the last one from then on.
struct Login {
  Service svc;
  NotingClock clock;
  std::unique_ptr<testutil::World> world;
  std::mutex mutex;
  std::vector<Reply> script;
  size_t next = 0;

  explicit Login(app::Settings settings = {}) {
    world = std::make_unique<testutil::World>(std::move(settings), clock);
    svc.server.route("POST", "/oauth2/device", [this](const RecordedRequest&) { return Reply::json(200, device()); });
    svc.on_token([this](const RecordedRequest&) {
      std::lock_guard lock(mutex);
      Reply r = script.at(std::min(next, script.size() - 1));
      ++next;
      return r;
    });
    svc.api("/users", [](const RecordedRequest&) {
      return Reply::json(200, {{"data", {{{"id", "1000"}, {"login", "fakeuser"}, {"display_name", "FakeUser"}}}}});
    });
    std::lock_guard lock(svc.mutex);
    svc.access = "new-access";  // what the approved sign-in hands out
  }
  app::App& app() { return *world->app; }
  shell::FakeShell& shell() { return world->shell; }

  json device(std::string uri = "") {
    if (uri.empty()) uri = svc.base() + "/activate";
    return {{"device_code", "dev-code"},
            {"user_code", "ABCD-EFGH"},
            {"verification_uri", uri},
            {"expires_in", 1800},
            {"interval", 5}};
  }
  void set_script(std::vector<Reply> replies) {
    std::lock_guard lock(mutex);
    script = std::move(replies);
    next = 0;
  }
  // The state start_login leaves, for a task run by hand.
  twitch::LoginAttempt begin(uint64_t expires_in = 1800, uint64_t interval = 5) {
    auto st = app().state.lock();
    st->login_gen += 1;
    st->pending_login = twitch::PendingLogin{"ABCD-EFGH", svc.base() + "/activate"};
    twitch::LoginAttempt a;
    a.device_code = "dev-code";
    a.expires_in = expires_in;
    a.interval = interval;
    a.generation = st->login_gen;
    return a;
  }
  std::thread run(twitch::LoginAttempt a) {
    return std::thread([this, a] { twitch::login_poll(shell(), world->app, a); });
  }
  size_t polls() { return svc.count("/oauth2/token"); }
  // Lets the sleeping task wake after `d` and waits for its n-th token request.
  void tick(rt::Duration d, size_t polls_after) {
    ASSERT_TRUE(clock.fake.wait_for_sleepers(1));
    clock.fake.advance(d);
    for (int i = 0; i < 5000 && polls() < polls_after; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(polls(), polls_after);
  }
  app::AppState state() {
    auto st = app().state.lock();
    return *st;
  }
};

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
  t.set_script({pending(), pending(), tokens()});
  ASSERT_TRUE(viewer::open_twitch_login_window(t.shell(), t.svc.base() + "/activate"));
  {
    auto st = t.app().state.lock();
    st->followed.push_back(live::Channel{"1", "a", "A", "", false});
    st->loaded = true;
    st->followed_at = t.clock.now();
  }
  auto task = t.run(t.begin());
  t.tick(5s, 1);
  t.tick(5s, 2);
  t.tick(5s, 3);
  task.join();

  auto form = t.svc.server.requests_to("/oauth2/token").front().form;
  EXPECT_EQ(form, (testsupport::Pairs{{"client_id", config::get().client_id},
                                       {"scopes", "user:read:follows clips:edit user:read:moderated_channels"},
                                       {"device_code", "dev-code"},
                                       {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}}));
  auto st = t.state();
  ASSERT_TRUE(st.settings.auth.has_value());
  EXPECT_EQ(*st.settings.auth, (app::Auth{"new-access", "new-refresh", "1000", "fakeuser", "FakeUser"}));
  EXPECT_FALSE(st.pending_login.has_value());
  EXPECT_TRUE(st.followed.empty());
  EXPECT_FALSE(st.loaded);
  EXPECT_FALSE(st.followed_at.has_value());
  EXPECT_TRUE(t.app().poll_wake.poll());  // the live poll was woken
  EXPECT_FALSE(t.shell().has_window("twlogin"));
  auto events = t.world->events();
  EXPECT_NE(std::find(events.begin(), events.end(), "state"), events.end());

  // Stored sealed, never in the clear, and never in the log.
  std::string file = testutil::read_text(t.world->dir.path() / "settings.json");
  EXPECT_EQ(file.find("new-access"), std::string::npos);
  EXPECT_EQ(file.find("new-refresh"), std::string::npos);
  auto auth = json::parse(file)["auth"];
  EXPECT_EQ(auth["access_token"], t.world->vault->seal("new-access").value());
  EXPECT_EQ(auth["login"], "fakeuser");
  EXPECT_EQ(testutil::log_text().find("new-access"), std::string::npos);
}

TEST(DeviceLogin, SlowDownAddsFiveSecondsForGood) {
  Login t;
  t.set_script({message(400, "slow_down"), message(400, "slow_down"), pending()});
  auto task = t.run(t.begin(1800, 5));
  t.tick(5s, 1);
  t.tick(10s, 2);
  t.tick(15s, 3);
  t.tick(15s, 4);
  twitch::cancel_login(t.shell(), t.app());
  t.tick(15s, 4);
  task.join();
  // The requests went out 5, 15, 30 and 45 s after the start.
  EXPECT_EQ(t.clock.ends(), (std::vector<int64_t>{5, 15, 30, 45, 60}));
}

TEST(DeviceLogin, CancelWhileWaitingEndsSilently) {
  Login t;
  t.set_script({pending()});
  auto task = t.run(t.begin());
  t.tick(5s, 1);
  t.app().state.lock()->status = "earlier text";
  t.shell().clear_records();
  twitch::cancel_login(t.shell(), t.app());
  EXPECT_FALSE(t.state().pending_login.has_value());
  EXPECT_EQ(t.world->events(), (std::vector<std::string>{"state", "viewer-state"}));
  t.tick(5s, 1);  // wakes and ends without asking
  task.join();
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
    SCOPED_TRACE(testing::Message() << c.approved << c.newer);
    Login t(earlier_sign_in());
    std::mutex gate;
    gate.lock();
    t.svc.on_token([&](const RecordedRequest&) {
      std::lock_guard hold(gate);
      return c.approved ? tokens() : message(400, "access_denied");
    });
    auto task = t.run(t.begin());
    t.tick(5s, 1);  // the request is out, its answer held
    if (c.newer) {
      t.begin();  // a newer start_login: its code is the one that waits now
    } else {
      twitch::cancel_login(t.shell(), t.app());
    }
    t.app().state.lock()->status = "unchanged";
    t.shell().clear_records();
    gate.unlock();
    task.join();
    auto st = t.state();
    EXPECT_EQ(st.settings.auth->login, "earlier");
    EXPECT_EQ(st.status, "unchanged");
    EXPECT_EQ(st.pending_login.has_value(), c.newer);
    EXPECT_TRUE(t.world->events().empty());
    EXPECT_FALSE(std::filesystem::exists(t.world->dir.path() / "settings.json"));
  }
}

TEST(DeviceLogin, DeadlineEndsTheAttemptWithoutAsking) {
  Login t;
  English en;
  t.set_script({pending()});
  ASSERT_TRUE(viewer::open_twitch_login_window(t.shell(), t.svc.base() + "/activate"));
  auto task = t.run(t.begin(0, 5));
  t.tick(5s, 0);
  task.join();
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
  std::vector<Case> cases = {
      {message(400, "expired_token"), "The code expired"},
      {message(400, "access_denied"), "Login was cancelled"},
      {message(400, "invalid device code"), "Login failed (invalid device code)"},
      {message(400, 5), "Login failed ()"},
      {Reply::json(400, {{"error", "authorization_pending"}}), "Login failed ()"},
      {Reply::text(502, "<html>bad gateway</html>"), "Login failed ()"},
      {Reply::json(200, {{"access_token", "a"}}), "Unexpected response from Twitch"},
      {Reply::text(200, "tokens!"), "Unexpected response from Twitch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    t.set_script({c.reply});
    auto task = t.run(t.begin(1800, 0));  // interval 0 waits 1 s
    t.tick(1s, t.polls() + 1);
    task.join();
    EXPECT_EQ(t.state().status, c.status);
    EXPECT_FALSE(t.state().pending_login.has_value());
    EXPECT_FALSE(t.state().settings.auth.has_value());
  }
}

TEST(DeviceLogin, FailedUserLookupKeepsTheEarlierSignIn) {
  Login t(earlier_sign_in());
  English en;
  t.set_script({tokens()});
  {
    std::lock_guard lock(t.svc.mutex);
    t.svc.access = "something-else";  // the new token meets 401
  }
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
  auto started = twitch::start_login(t.shell(), t.world->app, [&](std::function<void()> f) { spawned.push_back(f); });
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(spawned.size(), 1u);
  auto st = t.state();
  EXPECT_EQ(st.login_gen, 1u);
  ASSERT_TRUE(st.pending_login.has_value());
  EXPECT_EQ(st.pending_login->user_code, "ABCD-EFGH");
  EXPECT_EQ(st.status, "");
  EXPECT_EQ(t.shell().webviews()["twlogin-ui"].url, t.svc.base() + "/activate");
  auto device = t.svc.server.requests_to("/oauth2/device").front();
  EXPECT_EQ(device.form, (testsupport::Pairs{{"client_id", config::get().client_id},
                                              {"scopes", "user:read:follows clips:edit user:read:moderated_channels"}}));
  EXPECT_FALSE(device.header("authorization").has_value());

  // No window to be had: the system browser gets the page instead.
  twitch::cancel_login(t.shell(), t.app());
  t.shell().fail_next("create_window", "no display");
  ASSERT_TRUE(twitch::start_login(t.shell(), t.world->app, [](std::function<void()>) {}).has_value());
  EXPECT_EQ(t.world->desktop->opened_urls(), (std::vector<std::string>{t.svc.base() + "/activate"}));
  EXPECT_EQ(t.state().login_gen, 3u);
}

TEST(DeviceLogin, StartFailuresChangeNothing) {
  Login t;
  English en;
  struct Case {
    Reply reply;
    std::string text;  // prefix
  };
  auto with = [&](const char* key, json value) {
    json d = t.device();
    d[key] = std::move(value);
    return Reply::json(200, d);
  };
  json no_interval = t.device();
  no_interval.erase("interval");
  std::vector<Case> cases = {
      {Reply::text(500, "nope"), "Could not start login: nope"},
      {Reply::text(200, "<html>"), "network error: "},
      {with("expires_in", "1800"), "network error: "},
      {with("interval", -5), "network error: "},
      {Reply::json(200, no_interval), "network error: "},
      {with("verification_uri", "http://twitch.example/activate"), "Could not start login: the sign-in page address"},
      {with("verification_uri", "javascript:alert(1)"), "Could not start login: the sign-in page address"},
      {with("verification_uri", "file:///etc/passwd"), "Could not start login: the sign-in page address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    t.svc.server.route("POST", "/oauth2/device", [&](const RecordedRequest&) { return c.reply; });
    bool spawned = false;
    auto started = twitch::start_login(t.shell(), t.world->app, [&](std::function<void()>) { spawned = true; });
    ASSERT_FALSE(started.has_value());
    EXPECT_TRUE(started.error().starts_with(c.text)) << started.error();
    EXPECT_FALSE(spawned);
    EXPECT_FALSE(t.state().pending_login.has_value());
    EXPECT_EQ(t.state().login_gen, 0u);
    EXPECT_TRUE(t.shell().windows().empty());
    EXPECT_TRUE(t.world->desktop->opened_urls().empty());
  }
  EXPECT_FALSE(twitch::is_safe_login_address("https:///path"));
  EXPECT_FALSE(twitch::is_safe_login_address("https://host/a b"));
  EXPECT_TRUE(twitch::is_safe_login_address("https://www.twitch.tv/activate?device-code=X"));
}

TEST(DeviceLogin, OpenLoginPageReopensTheWaitingAttempt) {
  Login t;
  ASSERT_TRUE(twitch::open_login_page(t.shell(), t.app()).has_value());
  EXPECT_TRUE(t.shell().windows().empty());
  t.begin();
  ASSERT_TRUE(twitch::open_login_page(t.shell(), t.app()).has_value());
  EXPECT_TRUE(t.shell().has_window("twlogin"));
  t.shell().close_window("twlogin");
  t.shell().fail_next("create_window", "no display");
  auto failed = twitch::open_login_page(t.shell(), t.app());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "no display");
  EXPECT_TRUE(t.state().pending_login.has_value());
}

TEST(SignOut, ForgetsTheSignInAndTheWebSessionOnly) {
  app::Settings settings = earlier_sign_in();
  settings.prefs["5"] = app::Pref{true, "win:Ding", false};
  settings.manual.push_back(app::Manual{"5", "five", "Five"});
  testutil::World w(settings);
  shell::WindowSpec main;
  main.label = "main";
  w.shell.create_window(main);
  shell::WebViewSpec ui;
  ui.label = "main-ui";
  w.shell.create_webview("main", ui);
  w.shell.cookie_jar.push_back(shell::Cookie{"auth-token", "x", ".twitch.tv", "/"});
  ASSERT_TRUE(viewer::open_channel_tab(w.shell, "five", std::nullopt, std::nullopt).has_value());
  {
    auto st = w.app->state.lock();
    st->followed.push_back(live::Channel{"5", "five", "Five", "", true});
    st->live["5"] = twitch::LiveStream{};
    st->auto_seen.insert("five");
    st->tab_offline_since["five"] = w.app->clock.now();
    st->offline_since["5"] = w.app->clock.now();
    st->loaded = true;
    st->avatar = "img";
    st->status = "kept";
    st->pending_login = twitch::PendingLogin{"CODE", "https://x/activate"};
  }
  w.shell.set_invoke_handler([&](shell::Invocation inv) { return commands::invoke_handler(w.shell, commands::table(), std::move(inv)); });
  w.shell.clear_records();

  auto answer = w.shell.invoke("logout", json::object());
  ASSERT_TRUE(answer->answered);
  EXPECT_TRUE(answer->ok);
  EXPECT_TRUE(answer->value.is_null());

  auto st = w.app->state.lock();
  EXPECT_FALSE(st->settings.auth.has_value());
  EXPECT_TRUE(st->followed.empty() && st->live.empty() && st->auto_seen.empty() && st->tab_offline_since.empty());
  EXPECT_FALSE(st->loaded);
  EXPECT_EQ(st->offline_since.size(), 1u);
  EXPECT_EQ(st->avatar, "img");
  EXPECT_EQ(st->status, "kept");
  EXPECT_TRUE(st->pending_login.has_value());
  st.unlock();
  auto file = json::parse(testutil::read_text(w.dir.path() / "settings.json"));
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
  t.shell().set_invoke_handler(
      [&](shell::Invocation inv) { return commands::invoke_handler(t.shell(), commands::table(), std::move(inv)); });
  t.svc.server.route("POST", "/oauth2/device", [](const RecordedRequest&) { return Reply::text(503, "maintenance"); });
  auto start = t.shell().invoke("start_login", json::object());
  for (int i = 0; i < 5000 && !start->answered; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(start->answered);
  EXPECT_FALSE(start->ok);
  EXPECT_EQ(start->value, "Could not start login: maintenance");

  t.begin();
  auto cancel = t.shell().invoke("cancel_login", json::object());
  ASSERT_TRUE(cancel->answered);  // on the main thread, at once
  EXPECT_TRUE(cancel->value.is_null());
  EXPECT_FALSE(t.state().pending_login.has_value());

  auto open = t.shell().invoke("open_login_page", json::object());
  for (int i = 0; i < 5000 && !open->answered; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(open->ok);
  EXPECT_TRUE(t.shell().windows().empty());
}
