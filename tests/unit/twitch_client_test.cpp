// The REST helper, the records and lookups, token renewal and the retry
// rule, against a loopback service.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/settings.h"
#include "app_test_util.h"
#include "twitch/helix.h"
#include "twitch/lookups.h"
#include "twitch/records.h"
#include "twitch/session.h"
#include "twitch_fixture.h"

using namespace twitchtest;
using twitch::TwitchError;

namespace {

app::Settings signed_in() {
  app::Settings s;
  app::Auth a;
  a.access_token = "access-1";
  a.refresh_token = "refresh-1";
  a.user_id = "1000";
  a.login = "fakeuser";
  a.display_name = "FakeUser";
  s.auth = a;
  return s;
}

std::shared_ptr<http::Client> client_with(std::chrono::milliseconds timeout, size_t max_body = 16 * 1024 * 1024) {
  http::Options o;
  o.timeout = timeout;
  o.max_body = max_body;
  return *http::Client::create(o);
}

json users_of(const RecordedRequest& r) {
  json data = json::array();
  for (const auto& id : r.query_values("id")) data.push_back({{"id", id}, {"login", "u" + id}});
  return {{"data", data}};
}

}  // namespace

// --- the helper's outcomes ------------------------------------------------------

TEST(Helix, EachStatusClassGivesItsOutcome) {
  English en;
  Service svc;
  auto client = http::Client::create();
  struct Case {
    Reply reply;
    std::optional<std::string> text;  // none: a value; "" with expired: Expired
    bool expired = false;
    bool prefix = false;  // text is only the beginning
  };
  std::vector<Case> cases = {
      {Reply::json(200, {{"data", json::array()}}), std::nullopt},
      {Reply::text(202, "{\"a\":1}", "application/json"), std::nullopt},
      {Reply::empty(204), "network error: ", false, true},
      {Reply::text(200, "<html>oops</html>"), "network error: ", false, true},
      {Reply::text(401, "{\"message\":\"whatever the body says\"}"), "", true},
      {Reply::empty(301), "Twitch /t: HTTP 301 Moved Permanently "},
      {Reply::empty(404), "Twitch /t: HTTP 404 Not Found "},
      {Reply::text(400, "{\"message\":\"bad\"}"), "Twitch /t: HTTP 400 Bad Request {\"message\":\"bad\"}"},
      {Reply::text(503, "down"), "Twitch /t: HTTP 503 Service Unavailable down"},
      {Reply::text(599, "x"), "Twitch /t: HTTP 599 <unknown status code> x"},
      {Reply::text(500, "bad \xff\xfe bytes"), "Twitch /t: HTTP 500 Internal Server Error bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"},
  };
  for (const Case& c : cases) {
    svc.api("/t", [&](const RecordedRequest&) { return c.reply; });
    auto out = twitch::helix_get(**client, "access-1", "/t");
    SCOPED_TRACE(c.reply.status);
    if (!c.text) {
      ASSERT_TRUE(out.has_value()) << out.error().message();
      EXPECT_TRUE(out->is_object());
    } else if (c.expired) {
      ASSERT_FALSE(out.has_value());
      EXPECT_TRUE(out.error().is_expired());
      EXPECT_EQ(out.error().message(), "Login expired");
    } else {
      ASSERT_FALSE(out.has_value());
      EXPECT_FALSE(out.error().is_expired());
      if (c.prefix) {
        EXPECT_TRUE(out.error().message().starts_with(*c.text)) << out.error().message();
      } else {
        EXPECT_EQ(out.error().message(), *c.text);
      }
    }
  }
  // Every request carried the client id and the bearer token.
  for (const auto& r : svc.server.requests_to("/helix/t")) {
    EXPECT_EQ(r.header("client-id"), config::get().client_id);
    EXPECT_EQ(r.header("authorization"), "Bearer access-1");
  }
}

TEST(Helix, AWrongTokenMeetsExpired) {
  Service svc;
  svc.api("/users", [](const RecordedRequest& r) { return Reply::json(200, users_of(r)); });
  auto out = twitch::helix_get(**http::Client::create(), "not-the-token", "/users");
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().is_expired());
}

TEST(Helix, RateLimitSaysWhenToTryAgain) {
  English en;
  Service svc;
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  svc.api("/t", [&](const RecordedRequest&) {
    Reply r = Reply::json(429, {{"message", "Too Many Requests"}});
    r.headers.emplace_back("Ratelimit-Reset", std::to_string(now + 3000));
    return r;
  });
  auto out = twitch::helix_get(**http::Client::create(), "access-1", "/t");
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().message().starts_with("Twitch is limiting requests – try again in ")) << out.error().message();

  EXPECT_EQ(twitch::rate_limit_text("1030", 1000), "Twitch is limiting requests – try again in 30 s.");
  EXPECT_EQ(twitch::rate_limit_text("999", 1000), "Twitch is limiting requests – try again in 1 s.");
  EXPECT_EQ(twitch::rate_limit_text(std::nullopt, 1000), "Twitch is limiting requests – try again in a moment.");
  EXPECT_EQ(twitch::rate_limit_text("soon", 1000), "Twitch is limiting requests – try again in a moment.");
  app::LANG_EN.store(false);
  EXPECT_EQ(twitch::rate_limit_text("1030", 1000), "Twitch rajoittaa pyyntöjä – yritä uudelleen 30 s kuluttua.");
  EXPECT_NE(testutil::log_text().find("HTTP 429"), std::string::npos);
}

TEST(Helix, NoAnswerSlowAnswerAndHugeBodyAreNetworkErrors) {
  Service svc;
  svc.api("/slow", [](const RecordedRequest&) {
    Reply r = Reply::json(200, {{"data", json::array()}});
    r.delay = std::chrono::milliseconds(3000);
    return r;
  });
  svc.api("/huge", [](const RecordedRequest&) { return Reply::text(200, "[" + std::string(4096, ' ') + "]"); });
  auto quick = client_with(std::chrono::milliseconds(200), 1024);

  // Finnish while Finnish is active.
  auto slow = twitch::helix_get(*quick, "access-1", "/slow");
  ASSERT_FALSE(slow.has_value());
  EXPECT_TRUE(slow.error().message().starts_with("verkkovirhe: ")) << slow.error().message();

  English en;
  auto huge = twitch::helix_get(*quick, "access-1", "/huge");
  ASSERT_FALSE(huge.has_value());
  EXPECT_TRUE(huge.error().message().starts_with("network error: ")) << huge.error().message();

  svc.server.stop();
  auto none = twitch::helix_get(*quick, "access-1", "/t");
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().message().starts_with("network error: "));
  EXPECT_EQ(testutil::log_text().find("access-1"), std::string::npos);
}

TEST(Helix, QueryValuesArePercentEncodedInOrder) {
  Service svc;
  svc.api("/users", [](const RecordedRequest&) { return Reply::json(200, {{"data", json::array()}}); });
  auto client = http::Client::create();
  ASSERT_TRUE(twitch::user_by_login(**client, "access-1", "a&b #c=d+e").has_value());
  ASSERT_TRUE(twitch::helix_get(**client, "access-1", "/users", twitch::id_pairs({"1", "2", "3"})).has_value());
  auto seen = svc.server.requests_to("/helix/users");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].raw_query, "login=a%26b%20%23c%3Dd%2Be");
  EXPECT_EQ(seen[0].query_value("login"), "a&b #c=d+e");
  EXPECT_EQ(seen[1].raw_query, "id=1&id=2&id=3");
}

// --- records --------------------------------------------------------------------

TEST(Records, ReadLeniently) {
  struct Case {
    const char* item;
    uint64_t viewers;
    const char* title;
  };
  const Case cases[] = {
      {R"({"viewer_count": 1234, "title": "t"})", 1234, "t"},
      {R"({"viewer_count": -5, "title": null})", 0, ""},
      {R"({"viewer_count": 12.5, "title": 7})", 0, ""},
      {R"({"viewer_count": 1e3})", 0, ""},
      {R"({"viewer_count": "1234", "title": {"a": 1}})", 0, ""},
      {R"({"viewer_count": null})", 0, ""},
      {R"([1, 2])", 0, ""},
      {R"("text")", 0, ""},
  };
  for (const Case& c : cases) {
    auto s = twitch::LiveStream::from_json(json::parse(c.item));
    EXPECT_EQ(s.viewer_count, c.viewers) << c.item;
    EXPECT_EQ(s.title, c.title) << c.item;
    EXPECT_EQ(s.user_id, "") << c.item;
  }

  twitch::LiveStream s;
  s.user_id = "1";
  s.user_login = "a";
  s.user_name = "Ä";
  s.game_name = "g";
  s.title = "t";
  s.started_at = "2024-01-01T00:00:00Z";
  s.viewer_count = 18446744073709551615ull;
  EXPECT_EQ(twitch::LiveStream::from_json(json::parse(s.to_json().dump())), s);

  auto u = twitch::TwitchUser::from_json(json::parse(R"({"id": 5, "login": "x", "display_name": "X", "extra": 1})"));
  EXPECT_EQ(u.id, "");
  EXPECT_EQ(u.login, "x");
  EXPECT_EQ(u.display_name, "X");
  auto f = twitch::FollowedChannel::from_json(
      json::parse(R"({"broadcaster_id": "9", "broadcaster_login": "l", "broadcaster_name": "N"})"));
  EXPECT_EQ(f, (twitch::FollowedChannel{"9", "l", "N"}));

  ojson card = ojson::object();
  twitch::write_viewers_field(card, std::nullopt);
  twitch::write_live_field(card, true);
  EXPECT_EQ(card.dump(), R"({"viewers":null,"live":true})");
}

TEST(Records, DeviceStartIsReadStrictly) {
  const std::string good =
      R"({"device_code":"d","user_code":"U","verification_uri":"https://x/activate","expires_in":1800,"interval":5})";
  auto ok = twitch::DeviceStart::parse(good + " \n");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->interval, 5u);
  EXPECT_EQ(ok->expires_in, 1800u);
  EXPECT_TRUE(twitch::DeviceStart::parse(
                  R"({"interval":0,"extra":[{"a":1}],"expires_in":0,"verification_uri":"u","user_code":"c","device_code":"d"})")
                  .has_value());
  const char* bad[] = {
      R"({"device_code":"d","user_code":"U","verification_uri":"u","expires_in":"1800","interval":5})",
      R"({"device_code":"d","user_code":"U","verification_uri":"u","expires_in":1800})",
      R"({"device_code":"d","user_code":"U","verification_uri":"u","expires_in":-1,"interval":5})",
      R"({"device_code":"d","user_code":"U","verification_uri":"u","expires_in":1800,"interval":5.5})",
      R"({"device_code":null,"user_code":"U","verification_uri":"u","expires_in":1800,"interval":5})",
      R"({"device_code":"d","device_code":"e","user_code":"U","verification_uri":"u","expires_in":1,"interval":5})",
      R"({"device_code":"d","user_code":"U","verification_uri":"u","expires_in":1800,"interval":5} x)",
      R"([1])",
      "",
  };
  for (const char* b : bad) EXPECT_FALSE(twitch::DeviceStart::parse(b).has_value()) << b;
}

// --- lookups --------------------------------------------------------------------

TEST(Lookups, IdsGoInGroupsOfAHundredAndAFailingGroupGivesNoRows) {
  Service svc;
  std::atomic<int> fail_on{0}, seen{0};
  svc.api("/users", [&](const RecordedRequest& r) {
    if (++seen == fail_on) return Reply::text(503, "busy");
    return Reply::json(200, users_of(r));
  });
  auto client = http::Client::create();
  std::vector<std::string> ids;
  for (int i = 0; i < 250; ++i) ids.push_back(std::to_string(i));

  auto users = twitch::users_by_id(**client, "access-1", ids);
  ASSERT_TRUE(users.has_value());
  ASSERT_EQ(users->size(), 250u);
  EXPECT_EQ(users->at(249).id, "249");
  auto reqs = svc.server.requests_to("/helix/users");
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].query_values("id").size(), 100u);
  EXPECT_EQ(reqs[1].query_values("id").front(), "100");
  EXPECT_EQ(reqs[2].query_values("id").size(), 50u);
  EXPECT_EQ(reqs[2].query_values("id").back(), "249");

  svc.server.clear_requests();
  seen = 0;
  fail_on = 2;
  auto failed = twitch::users_by_id(**client, "access-1", ids);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message().starts_with("Twitch /users: HTTP 503"));
  EXPECT_EQ(svc.count("/helix/users"), 2u);  // stops at the failing group

  EXPECT_TRUE(twitch::users_by_id(**client, "access-1", {})->empty());
  EXPECT_EQ(svc.count("/helix/users"), 2u);
}

TEST(Lookups, StreamsUsersAndMe) {
  Service svc;
  svc.api("/streams", [](const RecordedRequest& r) {
    return Reply::json(200, {{"data", {{{"user_id", r.query_values("user_id").front()}, {"viewer_count", 7}}}}});
  });
  std::string users_answer = R"({"data": []})";
  svc.api("/users", [&](const RecordedRequest&) { return Reply::text(200, users_answer, "application/json"); });
  auto client = http::Client::create();

  auto streams = twitch::streams_by_user_id(**client, "access-1", {"5", "6"});
  ASSERT_TRUE(streams.has_value());
  ASSERT_EQ(streams->size(), 1u);
  EXPECT_EQ(streams->front().viewer_count, 7u);
  auto q = svc.server.requests_to("/helix/streams").front().query;
  EXPECT_EQ(q, (testsupport::Pairs{{"user_id", "5"}, {"user_id", "6"}, {"first", "100"}}));

  EXPECT_FALSE(twitch::user_by_login(**client, "access-1", "nobody")->has_value());
  auto me = twitch::me(**client, "access-1");
  ASSERT_FALSE(me.has_value());
  EXPECT_EQ(me.error().message(), "Käyttäjätietoja ei saatu");
  {
    English en;
    auto missing = twitch::resolve_user(**client, "access-1", "no_one");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "Channel no_one not found.");
  }
  users_answer = R"({"data": "not a list"})";
  EXPECT_FALSE(twitch::user_by_login(**client, "access-1", "x")->has_value());
  users_answer = R"({"data": [{"id": "1000", "login": "fakeuser", "display_name": "FakeUser"}, {"id": "2"}]})";
  EXPECT_EQ(twitch::me(**client, "access-1")->login, "fakeuser");
  EXPECT_TRUE(svc.server.requests_to("/helix/users").back().raw_query.empty());
}

// --- the sign-in gate, renewal and the retry rule --------------------------------------

namespace {
// One REST command as every caller writes it.
Result<std::vector<twitch::TwitchUser>> lookup(app::App& app) {
  return twitch::with_auth(app, [&](const twitch::Credentials& c) {
    return twitch::users_by_id(*app.client, c.access_token, {"1"});
  });
}
}  // namespace

TEST(Session, NobodySignedInMakesNoRequest) {
  Service svc;
  testutil::World w;
  English en;  // after the World, which sets Finnish
  EXPECT_EQ(twitch::require_auth(*w.app).error(), "Log in first.");
  EXPECT_EQ(lookup(*w.app).error(), "Log in first.");
  EXPECT_FALSE(twitch::refresh_token(*w.app));
  EXPECT_TRUE(svc.server.requests().empty());
}

TEST(Session, ExpiredAnswerRenewsOnceAndRetriesOnce) {
  Service svc;
  svc.api("/users", [](const RecordedRequest& r) { return Reply::json(200, users_of(r)); });
  testutil::World w(signed_in());
  svc.expire_access();

  auto out = lookup(*w.app);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(svc.count("/helix/users"), 2u);
  EXPECT_EQ(svc.count("/oauth2/token"), 1u);
  auto form = svc.server.requests_to("/oauth2/token").front().form;
  EXPECT_EQ(form, (testsupport::Pairs{{"client_id", config::get().client_id},
                                       {"grant_type", "refresh_token"},
                                       {"refresh_token", "refresh-1"}}));

  // The renewed pair is stored (and saved sealed); the rest of the sign-in stays.
  auto auth = *w.settings().auth;
  EXPECT_EQ(auth.access_token, "access-2");
  EXPECT_EQ(auth.refresh_token, "refresh-2");
  EXPECT_EQ(auth.login, "fakeuser");
  std::string file = testutil::read_text(w.dir.path() / "settings.json");
  EXPECT_EQ(file.find("access-2"), std::string::npos);
  EXPECT_NE(file.find(w.vault->seal("access-2").value()), std::string::npos);
  EXPECT_EQ(testutil::log_text().find("refresh-1"), std::string::npos);
}

TEST(Session, ExpiredTwiceAndRefusedRenewalHaveTheirTexts) {
  Service svc;
  svc.api("/users", [](const RecordedRequest&) { return Reply::json(401, {{"message", "no"}}); });
  testutil::World w(signed_in());
  English en;
  // Renewal works, but the path keeps answering 401.
  EXPECT_EQ(lookup(*w.app).error(), "Login expired");
  EXPECT_EQ(svc.count("/helix/users"), 2u);
  EXPECT_EQ(svc.count("/oauth2/token"), 1u);

  // Renewal refused: signed out, cached channels gone, the file says so.
  {
    auto st = w.app->state.lock();
    st->followed.push_back(live::Channel{"1", "a", "A", "", false});
    st->live["1"] = twitch::LiveStream{};
    st->settings.auth->refresh_token = "revoked";
  }
  EXPECT_EQ(lookup(*w.app).error(), "Login expired.");
  auto st = w.app->state.lock();
  EXPECT_FALSE(st->settings.auth.has_value());
  EXPECT_TRUE(st->followed.empty());
  EXPECT_TRUE(st->live.empty());
  EXPECT_EQ(st->status, "Your Twitch login expired – log in again.");
  st.unlock();
  auto file = json::parse(testutil::read_text(w.dir.path() / "settings.json"));
  EXPECT_TRUE(file["auth"].is_null());
}

TEST(Session, RenewalAnswersAreClassified) {
  struct Case {
    Reply reply;
    bool answer, signed_in;
    std::string status;  // prefix
  };
  std::vector<Case> cases = {
      {Reply::json(200, {{"access_token", "a2"}, {"refresh_token", "r2"}, {"x", 1}}), true, true, ""},
      {Reply::json(200, {{"access_token", ""}, {"refresh_token", ""}}), true, true, ""},
      {Reply::json(200, {{"access_token", "a2"}}), false, false, "Your Twitch login expired"},
      {Reply::json(200, {{"access_token", "a2"}, {"refresh_token", nullptr}}), false, false, "Your Twitch login expired"},
      {Reply::json(401, {{"message", "x"}}), false, false, "Your Twitch login expired"},
      {Reply::text(200, "not json"), false, true, "network error: "},
      {Reply::text(503, "later"), false, true, "token refresh: HTTP 503 Service Unavailable"},
      {Reply::text(429, "later"), false, true, "token refresh: HTTP 429 Too Many Requests"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body);
    Service svc;
    svc.on_token([&](const RecordedRequest&) { return c.reply; });
    testutil::World w(signed_in());
    English en;
    EXPECT_EQ(twitch::refresh_token(*w.app), c.answer);
    auto st = w.app->state.lock();
    EXPECT_EQ(st->settings.auth.has_value(), c.signed_in);
    EXPECT_TRUE(st->status.starts_with(c.status)) << st->status;
    if (c.signed_in && !c.answer) {
      EXPECT_FALSE(std::filesystem::exists(w.dir.path() / "settings.json"));  // nothing saved
    }
  }
}

TEST(Session, ConcurrentExpiredAnswersShareOneRenewal) {
  Service svc;
  svc.api("/users", [](const RecordedRequest& r) { return Reply::json(200, users_of(r)); });
  std::mutex gate;
  gate.lock();  // holds the renewal until both callers met their 401
  svc.on_token([&](const RecordedRequest&) {
    std::lock_guard hold(gate);
    std::lock_guard lock(svc.mutex);
    svc.access = "access-2";
    return Reply::json(200, {{"access_token", "access-2"}, {"refresh_token", "refresh-2"}});
  });
  testutil::World w(signed_in());
  svc.expire_access();

  Result<std::vector<twitch::TwitchUser>> a, b;
  std::thread ta([&] { a = lookup(*w.app); });
  std::thread tb([&] { b = lookup(*w.app); });
  ASSERT_TRUE(svc.server.wait_for_requests(3));  // two 401s and one renewal
  gate.unlock();
  ta.join();
  tb.join();
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(svc.count("/oauth2/token"), 1u);
  EXPECT_EQ(svc.count("/helix/users"), 4u);
}

TEST(Session, SignOutOrNewSignInDuringRenewalWins) {
  struct Case {
    bool renewed;       // the service renews (else refuses)
    bool new_sign_in;   // else a sign-out happens meanwhile
  };
  for (Case c : {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
    SCOPED_TRACE(testing::Message() << c.renewed << c.new_sign_in);
    Service svc;
    std::mutex gate;
    gate.lock();
    svc.on_token([&](const RecordedRequest&) {
      std::lock_guard hold(gate);
      return c.renewed ? Reply::json(200, {{"access_token", "a2"}, {"refresh_token", "r2"}})
                       : Reply::json(400, {{"message", "Invalid refresh token"}});
    });
    testutil::World w(signed_in());
    bool answer = false;
    std::thread t([&] { answer = twitch::refresh_token(*w.app); });
    ASSERT_TRUE(svc.server.wait_for_requests(1));
    app::Auth other = *signed_in().auth;
    other.access_token = "other-access";
    other.refresh_token = "other-refresh";
    other.login = "other";
    if (c.new_sign_in) {
      auto st = w.app->state.lock();
      st->settings.auth = other;
      st->status = "kept";
    } else {
      twitch::logout(w.shell, *w.app);
    }
    gate.unlock();
    t.join();
    auto st = w.app->state.lock();
    if (c.new_sign_in) {
      EXPECT_EQ(st->settings.auth, other);  // neither renewed nor dropped
      EXPECT_EQ(st->status, "kept");
      EXPECT_TRUE(answer);
    } else {
      EXPECT_FALSE(st->settings.auth.has_value());
      EXPECT_EQ(answer, c.renewed);
    }
  }
}

TEST(Session, SlowServiceKeepsTheSignIn) {
  Service svc;
  svc.api("/users", [](const RecordedRequest& r) {
    Reply reply = Reply::json(200, users_of(r));
    reply.delay = std::chrono::milliseconds(3000);
    return reply;
  });
  testutil::TempDir dir;
  app::AppState initial;
  initial.settings = signed_in();
  app::App app(dir.path(), client_with(std::chrono::milliseconds(200)), std::move(initial));
  auto out = lookup(app);
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().starts_with("verkkovirhe: ")) << out.error();
  EXPECT_TRUE(app.state.lock()->settings.auth.has_value());
}
