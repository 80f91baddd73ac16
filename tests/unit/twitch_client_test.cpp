// The REST helper, the records and lookups, token renewal and the retry
// rule, against the fake service.
#include <gtest/gtest.h>

#include <thread>

#include "app/account.h"
#include "app/records.h"
#include "app/settings.h"
#include "app_test_util.h"
#include "twitch/helix.h"
#include "twitch/records.h"
#include "twitch/service.h"
#include "twitch/session.h"
#include "twitch_fixture.h"

using namespace twitchtest;

namespace {

const std::string kToken = fake::kAccessToken;

// The result of create() is dereferenced without a check, since these options are expected to
// work. The default body limit is 16 MiB; tests that need a small limit or a short timeout pass
// their own.
std::shared_ptr<http::Client> client_with(std::chrono::milliseconds timeout, size_t max_body = 16 * 1024 * 1024) {
  http::Options o;
  o.timeout = timeout;
  o.max_body = max_body;
  return *http::Client::create(o);
}

// The service object keeps the request details, so a test needs only the client and a login to get
// either a user or the error text meant for the reader.
twitch::TwitchResult<twitch::TwitchUser> resolve(const http::Client& client, const std::string& login) {
  twitch::HelixService service(client, kToken);
  return twitch::resolve_user(service, login);
}

// Whole seconds since 1970, the unit in which the rate limit's reset time is given.
int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// --- the helper's outcomes ------------------------------------------------------

TEST(Helix, EachStatusClassGivesItsOutcome) {
  English en;
  Service svc;
  auto client = http::Client::create();
  struct Case {
    Reply reply;
    std::optional<std::string> text;  // none: a value
    bool expired = false;
    bool prefix = false;  // text is only the beginning
  };
  // Any 2xx with a JSON body is a value, 202 included. A success without readable JSON counts as a
  // network error, and 401 means an expired login whatever its body says. The rest quote status,
  // reason and body. A redirect is reported and not followed, a status without a known reason gets
  // a placeholder, and each of the two invalid bytes becomes one U+FFFD, so the message stays
  // valid UTF-8.
  std::vector<Case> cases = {
      {answers::json(200, R"({"data": []})"), std::nullopt},
      {answers::json(202, R"({"a": 1})"), std::nullopt},
      {answers::no_content(), "network error: ", false, true},
      {answers::not_json(200), "network error: ", false, true},
      {answers::error(401, "whatever the body says"), "", true},
      {Reply::empty(301), "Twitch /users: HTTP 301 Moved Permanently "},
      {Reply::empty(404), "Twitch /users: HTTP 404 Not Found "},
      {answers::json(400, R"({"message":"bad"})"), R"(Twitch /users: HTTP 400 Bad Request {"message":"bad"})"},
      {Reply::text(503, "down"), "Twitch /users: HTTP 503 Service Unavailable down"},
      {Reply::text(599, "x"), "Twitch /users: HTTP 599 <unknown status code> x"},
      {Reply::text(500, "bad \xff\xfe bytes"),
       "Twitch /users: HTTP 500 Internal Server Error bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"},
      {Reply::text(500, std::string(100000, 'x')), "Twitch /users: HTTP 500 Internal Server Error xxx", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.status);
    // Each scripted reply answers one request, and each case makes exactly one, so no reply is
    // left over for the next case.
    svc.script("GET", "/helix/users", c.reply);
    auto out = twitch::helix_get(**client, kToken, "/users");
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
        EXPECT_TRUE(out.error().message().starts_with(*c.text)) << out.error().message().substr(0, 200);
        // The 100000-character body has to come out as a message below 2000 bytes.
        EXPECT_LT(out.error().message().size(), 2000u);  // a huge body is cut for the user
      } else {
        EXPECT_EQ(out.error().message(), *c.text);
      }
    }
  }
}

TEST(Helix, TheServiceChecksClientIdAndToken) {
  Service svc;
  auto client = http::Client::create();
  auto me = twitch::helix_get(**client, kToken, "/users");
  ASSERT_TRUE(me.has_value()) << me.error().message();
  // No reply is scripted here, so the fake service itself judges the headers. The call succeeds
  // only if both the client id and the bearer token were sent as expected.
  EXPECT_EQ((*me)["data"][0]["login"], fake::kUserLogin);
  auto sent = svc.requests_to("/helix/users").front();
  EXPECT_EQ(sent.header("client-id"), fake::kClientId);
  EXPECT_EQ(sent.header("authorization"), "Bearer " + kToken);

  auto wrong = twitch::helix_get(**client, "not-the-token", "/users");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().is_expired());
  // From here on the very token that worked a moment ago is refused, which must look the same to
  // the caller as a wrong one.
  svc.expire_access_token();
  EXPECT_TRUE(twitch::helix_get(**client, kToken, "/users").error().is_expired());
}

TEST(Helix, RateLimitSaysWhenToTryAgain) {
  Service svc;
  English en;
  // The reset lies 3000 seconds ahead. Only the beginning of the message is compared, because the
  // remaining time depends on how long the request took.
  svc.script("GET", "/helix/users", answers::rate_limited(unix_now() + 3000));
  auto out = twitch::helix_get(**http::Client::create(), kToken, "/users");
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().message().starts_with("Twitch is limiting requests – try again in "))
      << out.error().message();
  EXPECT_NE(testutil::log_text().find("HTTP 429"), std::string::npos);

  // The wait is the reset time minus the current time: 1030 - 1000 gives 30 s. A reset already
  // past, 999 - 1000 = -1, is shown as 1 s, so the user does not see zero or a negative wait.
  EXPECT_EQ(twitch::rate_limit_text("1030", 1000), "Twitch is limiting requests – try again in 30 s.");
  EXPECT_EQ(twitch::rate_limit_text("999", 1000), "Twitch is limiting requests – try again in 1 s.");
  // A missing header and one that is not a number are treated alike: the text then names no time.
  EXPECT_EQ(twitch::rate_limit_text(std::nullopt, 1000), "Twitch is limiting requests – try again in a moment.");
  EXPECT_EQ(twitch::rate_limit_text("soon", 1000), "Twitch is limiting requests – try again in a moment.");
  // The language is looked up when the text is made, so the same call gives Finnish right after
  // the switch.
  app::LANG_EN.store(false);
  EXPECT_EQ(twitch::rate_limit_text("1030", 1000), "Twitch rajoittaa pyyntöjä – yritä uudelleen 30 s kuluttua.");
}

TEST(Helix, NoAnswerSlowAnswerAndHugeBodyAreNetworkErrors) {
  Service svc;
  svc.delay("GET", "/helix/users", std::chrono::milliseconds(3000));
  // The service waits 3000 ms against a timeout of 200 ms, and the body limit of 1024 bytes is
  // there for the second part of the test.
  auto quick = client_with(std::chrono::milliseconds(200), 1024);

  // Finnish while Finnish is active (an earlier test may have left English on).
  app::LANG_EN.store(false);
  auto slow = twitch::helix_get(*quick, kToken, "/users");
  ASSERT_FALSE(slow.has_value());
  EXPECT_TRUE(slow.error().message().starts_with("verkkovirhe: ")) << slow.error().message();

  English en;
  // This is valid JSON, an array holding only spaces, of 4098 bytes. It can fail only because it
  // is over the limit of 1024.
  svc.script("GET", "/helix/users", answers::json(200, "[" + std::string(4096, ' ') + "]"));
  auto huge = twitch::helix_get(*quick, kToken, "/users");
  ASSERT_FALSE(huge.has_value());
  EXPECT_TRUE(huge.error().message().starts_with("network error: ")) << huge.error().message();

  // With the service stopped, the request gets no HTTP answer at all, the third way to end up as a
  // network error.
  svc.stop();
  auto none = twitch::helix_get(*quick, kToken, "/users");
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().message().starts_with("network error: "));
  // None of the failures above may have written the access token to the log.
  EXPECT_EQ(testutil::log_text().find(kToken), std::string::npos);
}

TEST(Helix, QueryValuesArePercentEncodedInOrder) {
  Service svc;
  auto client = http::Client::create();
  // Not a login the service can hold: it refuses the lookup, as documented.
  auto refused = twitch::helix_get(**client, kToken, "/users", {{"login", "a&b #c=d+e"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("HTTP 400 Bad Request"), std::string::npos) << refused.error().message();
  // The program's own lookup knows that before asking: such a text names
  // nobody, and nothing is sent.
  auto nobody = twitch::HelixService(**client, kToken).user_by_login("a&b #c=d+e");
  // Two layers: the call itself succeeded, and the optional inside it is empty because nobody has
  // that name.
  ASSERT_TRUE(nobody.has_value());
  EXPECT_FALSE(nobody->has_value());
  // Still the one request from the raw helper, so the lookup in between sent nothing.
  EXPECT_EQ(svc.requests_to("/helix/users").size(), 1u);
  ASSERT_TRUE(twitch::helix_get(**client, kToken, "/users", twitch::id_pairs({"1", "2", "3"})).has_value());
  auto seen = svc.requests_to("/helix/users");
  ASSERT_EQ(seen.size(), 2u);
  // A space becomes %20 and a literal plus becomes %2B. Left bare, "&" and "=" would split the
  // value into other parameters and "#" would cut it off.
  EXPECT_EQ(seen[0].raw_query, "login=a%26b%20%23c%3Dd%2Be");
  EXPECT_EQ(seen[0].query_value("login"), "a&b #c=d+e");
  // Several ids are sent as the same key repeated, in the order given.
  EXPECT_EQ(seen[1].raw_query, "id=1&id=2&id=3");
}

// --- records --------------------------------------------------------------------

TEST(Records, ReadLeniently) {
  struct Case {
    const char* item;
    std::optional<uint64_t> viewers;
    const char* title;
  };
  // A count is taken only from a non-negative JSON integer. Negative, fractional, exponent, text
  // and null values all read as no count, even 1e3, which is a whole number but is parsed as
  // floating point. A field of the wrong type becomes empty text, and an item that is no object
  // gives an empty record instead of an error.
  const Case cases[] = {
      {R"({"viewer_count": 1234, "title": "t"})", 1234, "t"},
      {R"({"viewer_count": -5, "title": null})", std::nullopt, ""},
      {R"({"viewer_count": 12.5, "title": 7})", std::nullopt, ""},
      {R"({"viewer_count": 1e3})", std::nullopt, ""},
      {R"({"viewer_count": "1234", "title": {"a": 1}})", std::nullopt, ""},
      {R"({"viewer_count": null})", std::nullopt, ""},
      {R"([1, 2])", std::nullopt, ""},
      {R"("text")", std::nullopt, ""},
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
  // The largest 64-bit unsigned value. It would lose its exact value on a detour through a signed
  // or floating-point number.
  s.viewer_count = 18446744073709551615ull;
  EXPECT_EQ(twitch::LiveStream::from_json(json::parse(s.to_json().dump())), s);
  EXPECT_EQ(twitch::LiveStream{}.to_json()["viewer_count"], 0);  // the pages' live record always has a number

  auto u = twitch::TwitchUser::from_json(json::parse(R"({"id": 5, "login": "x", "display_name": "X", "extra": 1})"));
  // A numeric id is not turned into text: it reads as empty, while the well-formed fields beside
  // it are kept and the unknown one is ignored.
  EXPECT_EQ(u.id, "");
  EXPECT_EQ(u.login, "x");
  EXPECT_EQ(u.display_name, "X");
  auto f = twitch::FollowedChannel::from_json(
      json::parse(R"({"broadcaster_id": "9", "broadcaster_login": "l", "broadcaster_name": "N"})"));
  EXPECT_EQ(f, (twitch::FollowedChannel{"9", "l", "N"}));

  // Unlike to_json() above, viewers_json() keeps a missing count as null. The ordered JSON type
  // writes members in the order they were added; sorted by name, "live" would come first.
  ojson card{{"viewers", twitch::viewers_json(std::nullopt)}, {"live", true}};
  EXPECT_EQ(card.dump(), R"({"viewers":null,"live":true})");
}

TEST(Records, DeviceStartIsReadStrictly) {
  const std::string good =
      R"({"device_code":"d","user_code":"U","verification_uri":"https://x/activate","expires_in":1800,"interval":5})";
  // White space after the object is accepted, while the " x" in the refused list below is not.
  auto ok = twitch::DeviceStart::parse(good + " \n");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->interval, 5u);
  EXPECT_EQ(ok->expires_in, 1800u);
  // Zero is a valid number for both times, the members may come in any order, and unknown members
  // are skipped even when they are nested.
  EXPECT_TRUE(
      twitch::DeviceStart::parse(
          R"({"interval":0,"extra":[{"a":1}],"expires_in":0,"verification_uri":"u","user_code":"c","device_code":"d"})")
          .has_value());
  // Each text breaks one rule: a number given as text, a missing member, a negative number, a
  // fraction, null for text, a repeated member, something after the object, an array in place of
  // the object, and nothing at all.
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
  auto client = http::Client::create();
  std::vector<std::string> ids;
  for (int i = 0; i < 250; ++i) ids.push_back(std::to_string(i));
  // The same known user is put into the first and the last group. Since 250 ids split into 100,
  // 100 and 50, that user is found by two different requests.
  ids[0] = fake::kUserId;
  ids[249] = fake::kUserId;  // the service answers each user once per request

  auto users = twitch::HelixService(**client, kToken).users_by_id(ids);
  ASSERT_TRUE(users.has_value()) << users.error().message();
  // Rows from the groups are joined without removing duplicates, so the user appears twice. The
  // ids the service does not know add no rows.
  ASSERT_EQ(users->size(), 2u);  // only what the service knows
  EXPECT_EQ(users->front().login, fake::kUserLogin);
  auto reqs = svc.requests_to("/helix/users");
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].query_values("id").size(), 100u);
  // The ids are the indexes as text, so a second group beginning with "100" shows that nothing was
  // skipped or sent twice at the boundary.
  EXPECT_EQ(reqs[1].query_values("id").front(), "100");
  EXPECT_EQ(reqs[1].query_values("id").size(), 100u);
  EXPECT_EQ(reqs[2].query_values("id").size(), 50u);
  EXPECT_EQ(reqs[2].query_values("id").back(), fake::kUserId);

  svc.clear_requests();
  // The zero delay takes the place of the first reply in the queue, so that the 503 falls on the
  // second group.
  svc.delay("GET", "/helix/users", std::chrono::milliseconds(0));  // the first group as usual
  svc.script("GET", "/helix/users", Reply::text(503, "busy"));     // the second fails
  auto failed = twitch::HelixService(**client, kToken).users_by_id(ids);
  // The first group did succeed, but its rows are not handed out: the caller gets either the full
  // answer or the error.
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Twitch /users: HTTP 503 Service Unavailable busy");
  EXPECT_EQ(svc.count("/helix/users"), 2u);  // stops at the failing group

  // An empty list is answered without a request, so the count stays at 2. Sent without ids, the
  // users path would describe the signed-in user instead.
  EXPECT_TRUE(twitch::HelixService(**client, kToken).users_by_id({})->empty());
  EXPECT_EQ(svc.count("/helix/users"), 2u);
}

TEST(Lookups, StreamsUsersAndMe) {
  Service svc;
  auto client = http::Client::create();
  std::vector<std::string> live_ids;
  for (const auto& c : svc.channels()) {
    if (c.live) live_ids.push_back(c.id);
  }
  ASSERT_FALSE(live_ids.empty());
  // One id that is live and one the service does not know: the second simply has no row, which is
  // not an error.
  std::vector<std::string> asked = {live_ids.front(), "no-such-id"};
  auto streams = twitch::HelixService(**client, kToken).streams_by_user_id(asked);
  ASSERT_TRUE(streams.has_value()) << streams.error().message();
  ASSERT_EQ(streams->size(), 1u);
  EXPECT_EQ(streams->front().user_id, live_ids.front());
  // The ids come first, in the order asked, followed by a page size of 100, which leaves room for
  // a full group in one answer.
  EXPECT_EQ(svc.requests_to("/helix/streams").front().query,
            (testsupport::Pairs{{"user_id", live_ids.front()}, {"user_id", "no-such-id"}, {"first", "100"}}));

  auto me = twitch::HelixService(**client, kToken).me();
  ASSERT_TRUE(me.has_value());
  // The last three fields are copied from the answer itself, so this compares only the id, login
  // and name.
  EXPECT_EQ(*me, (twitch::TwitchUser{fake::kUserId, fake::kUserLogin, fake::kUserName, me->profile_image_url,
                                     me->offline_image_url, me->description}));
  // No id or login is sent; the token alone tells the service who is asking.
  EXPECT_TRUE(svc.requests_to("/helix/users").back().raw_query.empty());

  svc.script("GET", "/helix/users", answers::json(200, R"({"data": []})"));
  // An empty list is an error for me(), because a valid token must belong to somebody. For
  // user_by_login() below, a list that is missing or of the wrong type just means that nobody was
  // found.
  auto nobody = twitch::HelixService(**client, kToken).me();
  ASSERT_FALSE(nobody.has_value());
  EXPECT_EQ(nobody.error().message(), "Käyttäjätietoja ei saatu");
  svc.script("GET", "/helix/users", answers::json(200, R"({"data": "not a list"})"));
  EXPECT_FALSE(twitch::HelixService(**client, kToken).user_by_login(fake::kUserLogin)->has_value());
  EXPECT_EQ(resolve(**client, fake::kUserLogin)->id, fake::kUserId);
  English en;
  // resolve_user() turns the empty result of a lookup into an error that names the login.
  auto missing = resolve(**client, "no_one");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Channel no_one not found.");
}

// --- the sign-in gate, renewal and the retry rule --------------------------------------

namespace {
// One REST command as every caller writes it.
Result<twitch::TwitchUser> lookup(app::App& app) {
  // The token comes from the credentials passed in and is not captured from outside, because the
  // function may run a second time, and then has to use the renewed token.
  return twitch::with_auth(
      app, [&](const twitch::Credentials& c) { return twitch::HelixService(*app.client, c.access_token).me(); });
}
}  // namespace

TEST(Session, NobodySignedInMakesNoRequest) {
  Service svc;
  testutil::World w;
  English en;
  // The same text from both calls shows that with_auth() stops at the sign-in gate. No request
  // goes out, and there is no renewal to try either.
  EXPECT_EQ(app::require_auth(*w.app).error(), "Log in first.");
  EXPECT_EQ(lookup(*w.app).error(), "Log in first.");
  EXPECT_FALSE(twitch::refresh_token(*w.app));
  EXPECT_TRUE(svc.requests().empty());
}

TEST(Session, ExpiredAnswerRenewsOnceAndRetriesOnce) {
  Service svc;
  testutil::World w(signed_in());
  // The stored access token stops working while the refresh token stays valid, so the first
  // request gets 401 and the renewal can succeed.
  svc.expire_access_token();

  auto out = lookup(*w.app);
  ASSERT_TRUE(out.has_value()) << out.error();
  // Two lookups, the refused one and its repeat, with a single renewal between them.
  EXPECT_EQ(svc.count("/helix/users"), 2u);
  EXPECT_EQ(svc.count("/oauth2/token"), 1u);
  auto form = svc.requests_to("/oauth2/token").front().form;
  EXPECT_EQ(form, (testsupport::Pairs{{"client_id", fake::kClientId},
                                      {"grant_type", "refresh_token"},
                                      {"refresh_token", fake::kRefreshToken}}));

  // The renewed pair is stored and saved sealed; the rest of the sign-in stays.
  auto auth = *w.settings().auth;
  EXPECT_EQ(auth.access_token, svc.access_token());
  EXPECT_EQ(auth.refresh_token, svc.refresh_token());
  EXPECT_EQ(auth.login, fake::kUserLogin);
  std::string file = testutil::read_text(w.dir.path() / "settings.json");
  // The token must not stand in the file as plain text. The next check looks for its sealed form,
  // which works because this world's vault gives the same sealed text again for the same token.
  EXPECT_EQ(file.find(svc.access_token()), std::string::npos);
  EXPECT_NE(file.find(w.vault->seal(svc.access_token()).value()), std::string::npos);
  EXPECT_EQ(testutil::log_text().find(fake::kRefreshToken), std::string::npos);
}

TEST(Session, ExpiredTwiceAndRefusedRenewalHaveTheirTexts) {
  Service svc;
  testutil::World w(signed_in());
  English en;
  // Renewal works, but the path answers 401 again.
  svc.script("GET", "/helix/users", answers::error(401, "Invalid OAuth token"), 2);
  // Without a full stop this is the text of the 401 itself, passed on after the retry. The refused
  // renewal further down gives "Login expired." with one.
  EXPECT_EQ(lookup(*w.app).error(), "Login expired");
  EXPECT_EQ(svc.count("/helix/users"), 2u);
  EXPECT_EQ(svc.count("/oauth2/token"), 1u);

  // Renewal refused: signed out, cached channels gone, the file says so.
  svc.expire_access_token();
  {
    auto st = w.app->state.lock();
    st->followed.push_back(app::Channel{"1", "a", "A", "", false});
    st->live["1"] = twitch::LiveStream{};
    // A refresh token the service does not know, so this time the renewal itself is refused. The
    // cached channels are filled in above to show that the sign-out empties them.
    st->settings.auth->refresh_token = "revoked";
  }
  EXPECT_EQ(lookup(*w.app).error(), "Login expired.");
  auto st = w.app->state.lock();
  EXPECT_FALSE(st->settings.auth.has_value());
  EXPECT_TRUE(st->followed.empty());
  EXPECT_TRUE(st->live.empty());
  EXPECT_EQ(st->status, "Your Twitch login expired – log in again.");
  st.unlock();
  // The sign-out has to reach the file as well; otherwise the next start would bring the dead
  // login back.
  auto file = json::parse(testutil::read_text(w.dir.path() / "settings.json"));
  EXPECT_TRUE(file["auth"].is_null());
}

TEST(Session, RenewalAnswersAreClassified) {
  struct Case {
    Reply reply;
    bool answer, signed_in;
    std::string status;  // prefix
  };
  // A renewal counts only if both tokens are there as text, though they may be empty. A missing or
  // null one, and a 400 or 401, mean the login is gone and sign the user out. An unreadable 200, a
  // 503 and a 429 say nothing about the login, so the user stays signed in, the call returns false
  // and the status names the problem.
  std::vector<Case> cases = {
      {answers::json(200, R"({"access_token":"a2","refresh_token":"r2","x":1})"), true, true, ""},
      {answers::json(200, R"({"access_token":"","refresh_token":""})"), true, true, ""},
      {answers::json(200, R"({"access_token":"a2"})"), false, false, "Your Twitch login expired"},
      {answers::json(200, R"({"access_token":"a2","refresh_token":null})"), false, false, "Your Twitch login expired"},
      {answers::error(400, "Invalid refresh token"), false, false, "Your Twitch login expired"},
      {answers::error(401, "x"), false, false, "Your Twitch login expired"},
      {answers::not_json(200), false, true, "network error: "},
      {answers::not_json(503), false, true, "token refresh: HTTP 503 Service Unavailable"},
      {answers::rate_limited(0), false, true, "token refresh: HTTP 429 Too Many Requests"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body);
    // A new service and a new world for every case, because some cases sign the user out and
    // others write the settings file.
    Service svc;
    svc.script("POST", "/oauth2/token", c.reply);
    testutil::World w(signed_in());
    English en;
    EXPECT_EQ(twitch::refresh_token(*w.app), c.answer);
    auto st = w.app->state.lock();
    EXPECT_EQ(st->settings.auth.has_value(), c.signed_in);
    // For the two successful cases the prefix is empty, which matches whatever the status is;
    // their result is judged by the two checks before it.
    EXPECT_TRUE(st->status.starts_with(c.status)) << st->status;
    if (c.signed_in && !c.answer) {
      EXPECT_FALSE(std::filesystem::exists(w.dir.path() / "settings.json"));  // nothing saved
    }
  }
}

TEST(Session, ConcurrentExpiredAnswersShareOneRenewal) {
  Service svc;
  app::Settings stale = signed_in();
  // A token the service does not accept, so both callers meet a 401 without the fake's own token
  // being expired.
  stale.auth->access_token = "ran-out";
  testutil::World w(stale);
  // The renewal hands out the token the service takes, once both callers
  // have met their 401.
  auto gate = svc.hold("POST", "/oauth2/token", [] {
    return answers::json(200, json{{"access_token", fake::kAccessToken}, {"refresh_token", "next"}}.dump());
  });

  Result<twitch::TwitchUser> a, b;
  std::thread ta([&] { a = lookup(*w.app); });
  std::thread tb([&] { b = lookup(*w.app); });
  // One renewal request has arrived, so one caller is inside the renewal. Which of the two it is
  // does not matter.
  EXPECT_TRUE(svc.wait_for_requests_to("/oauth2/token", 1));
  // The renewal ends only once the other caller waits on it (or, were there
  // no sharing, has sent a renewal of its own).
  EXPECT_TRUE(testutil::eventually([&] { return w.app->renewals.waiters() == 1 || svc.count("/oauth2/token") > 1; }));
  gate->open();
  // Both threads must be joined before a and b are read, since the threads write to them without a
  // lock.
  ta.join();
  tb.join();
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(svc.count("/oauth2/token"), 1u);
  // Two lookups for each caller: the one refused with 401 and the repeat with the shared new
  // token.
  EXPECT_EQ(svc.count("/helix/users"), 4u);
  EXPECT_EQ(w.settings().auth->refresh_token, "next");
}

TEST(Session, LateExpiredAnswerAfterAnotherCallersRenewalAsksNoSecond) {
  Service svc;
  app::Settings stale = signed_in();
  stale.auth->access_token = "ran-out";
  testutil::World w(stale);
  // One caller met 401 with the stale token and renewed...
  ASSERT_TRUE(twitch::refresh_token(*w.app, std::string("ran-out")));
  ASSERT_EQ(svc.count("/oauth2/token"), 1u);
  auto renewed = w.settings().auth;
  // ...then another caller's answer to the same stale token comes in.
  EXPECT_TRUE(twitch::refresh_token(*w.app, std::string("ran-out")));
  EXPECT_EQ(svc.count("/oauth2/token"), 1u);
  EXPECT_EQ(w.settings().auth, renewed);
  auto out = lookup(*w.app);
  ASSERT_TRUE(out.has_value()) << out.error();
}

TEST(Session, SignOutOrNewSignInDuringRenewalWins) {
  struct Case {
    bool renewed;      // the service renews (else refuses)
    bool new_sign_in;  // else a sign-out happens meanwhile
  };
  // All four combinations of the service's answer and what the user does while it is awaited.
  for (Case c : {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
    SCOPED_TRACE(testing::Message() << "renewed " << c.renewed << ", new sign-in " << c.new_sign_in);
    Service svc;
    // The gate keeps the renewal open until the state has been changed. The refusal has to be
    // tested too, because it normally signs the user out and could hit the wrong login.
    auto gate = svc.hold("POST", "/oauth2/token", [&] {
      return c.renewed ? answers::json(200, R"({"access_token":"a2","refresh_token":"r2"})")
                       : answers::error(400, "Invalid refresh token");
    });
    testutil::World w(signed_in());
    bool answer = false;
    std::thread t([&] { answer = twitch::refresh_token(*w.app); });
    // Without this wait the change below could come before the renewal has started, and the
    // renewal would then begin with the new state.
    EXPECT_TRUE(svc.wait_for_requests_to("/oauth2/token", 1));
    app::Auth other = *signed_in().auth;
    other.access_token = "other-access";
    other.refresh_token = "other-refresh";
    other.login = "other";
    // The block ends the lock before the gate opens, as the renewing thread needs the same lock to
    // store its result.
    if (c.new_sign_in) {
      auto st = w.app->state.lock();
      st->settings.auth = other;
      st->status = "kept";
    } else {
      app::logout(w.shell, *w.app);
    }
    gate->open();
    // The join comes before the checks, so the thread has written its answer and finished with the
    // state.
    t.join();
    auto st = w.app->state.lock();
    if (c.new_sign_in) {
      // The result belongs to the old login, so it must not touch the new one: renewed tokens are
      // not stored over it, and a refusal does not sign it out or replace its status.
      EXPECT_EQ(st->settings.auth, other);  // neither renewed nor dropped
      EXPECT_EQ(st->status, "kept");
      EXPECT_TRUE(answer);  // the caller may go on with the new sign-in
    } else {
      EXPECT_FALSE(st->settings.auth.has_value());
      // After a sign-out the answer only reports what the service said. Even a successful renewal
      // must not sign the user in again.
      EXPECT_EQ(answer, c.renewed);
    }
  }
}

TEST(Session, SlowServiceKeepsTheSignIn) {
  Service svc;
  svc.delay("GET", "/helix/users", std::chrono::milliseconds(3000));
  testutil::TempDir dir;
  app::AppState initial;
  initial.settings = signed_in();
  // The application is built by hand here because it needs a client with a timeout of 200 ms, well
  // below the 3000 ms the service takes.
  app::App app(dir.path(), client_with(std::chrono::milliseconds(200)), std::move(initial));
  auto out = lookup(app);
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().starts_with("verkkovirhe: ")) << out.error();
  EXPECT_TRUE(app.state.lock()->settings.auth.has_value());
  // A timeout is not a 401, so it says nothing about the token: no renewal is tried and the user
  // stays signed in.
  EXPECT_EQ(svc.count("/oauth2/token"), 0u);
}
