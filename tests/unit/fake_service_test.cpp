// The fake service is a fixture: these tests check only that it behaves as
// the program expects the real service to (auth checks, paging, the
// device and refresh grants, scripted answers, the control API).
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <thread>

#include "fake-service/fake_service.h"
#include "platform/http.h"

using namespace std::chrono_literals;

namespace {

// Gives each test its own running service and HTTP client. gtest builds a new fixture object per
// test, so live flags, scripts, tokens and recorded requests set by one test don't reach the next.
class FakeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, which is why the helpers use client
    // without checking it.
    ASSERT_TRUE(svc.start());
    auto made = http::Client::create();
    ASSERT_TRUE(made);
    client = *made;
  }

  // A REST call as the program makes it.
  http::Response get(const std::string& path, http::Pairs query = {}, std::string token = fake::kAccessToken,
                     std::string client_id = fake::kClientId) {
    // Sends the query pairs as given, so a test may repeat a key such as login or user_id. An
    // empty token or client_id leaves that credential out altogether, which is how the
    // missing-credential cases are made.
    http::Request req = http::Request::get(svc.api_base() + path, std::move(query));
    if (!client_id.empty()) req.headers.emplace_back("Client-Id", client_id);
    if (!token.empty()) req.bearer = token;
    auto res = client->send(req);
    // Non-fatal because ASSERT can't be used in a function that returns a value. The streamed
    // error() is evaluated only when the check fails, and the caller then gets a default Response.
    EXPECT_TRUE(res) << res.error();
    return res ? *res : http::Response{};
  }

  // Posts under base_url(), not api_base(), since the sign-in and control paths lie outside the
  // REST API. It sends no Client-Id header or bearer token; the client id travels as a form field
  // where it is needed.
  http::Response post_form(const std::string& path, http::Pairs form) {
    auto res = client->send(http::Request::post_form(svc.base_url() + path, std::move(form)));
    EXPECT_TRUE(res) << res.error();
    return res ? *res : http::Response{};
  }

  // Makes one device-grant poll and returns at once whatever the answer. It doesn't wait out the
  // interval the service announced, so tests can poll back to back.
  http::Response poll(const std::string& device_code) {
    return post_form("/oauth2/token", {{"client_id", fake::kClientId},
                                       {"scopes", fake::kScopes},
                                       {"device_code", device_code},
                                       {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}});
  }

  // A body that isn't JSON becomes a null value. Looking up a key in that gives null again, so a
  // comparison fails with a readable message instead of throwing.
  static json body(const http::Response& r) { return r.json_body().value_or(json()); }

  fake::FakeService svc;
  std::shared_ptr<http::Client> client;
};

}  // namespace

TEST_F(FakeServiceTest, ChecksClientIdAndBearerLikeTheService) {
  struct Case {
    const char* token;
    const char* client_id;
    long status;
    const char* message;
  };
  // The rows differ in one credential at a time. A valid token with a foreign client id gets the
  // mismatch message, which is distinct from the one for a missing id.
  const Case cases[] = {
      {fake::kAccessToken, fake::kClientId, 200, ""},
      {fake::kAccessToken, "", 401, "Client ID is missing"},
      {fake::kAccessToken, "wrongclientid00000000000000000", 401, "Client ID and OAuth token do not match"},
      {"", fake::kClientId, 401, "OAuth token is missing"},
      {"someone-elses-token", fake::kClientId, 401, "Invalid OAuth token"},
  };
  for (const auto& c : cases) {
    auto r = get("/users", {}, c.token, c.client_id);
    EXPECT_EQ(r.status, c.status) << c.token << " / " << c.client_id;
    if (c.status != 200) {
      EXPECT_EQ(body(r)["message"], c.message);
    }
    // Checked for refused requests too: the rate-limit header has to be there on a 401 as well as
    // on a 200.
    EXPECT_TRUE(r.header("ratelimit-reset").has_value());
  }
  // Without a query, /users answers the token's owner.
  auto me = body(get("/users"));
  EXPECT_EQ(me["data"][0]["id"], "1000");
  EXPECT_EQ(me["data"][0]["login"], "fakeuser");
}

TEST_F(FakeServiceTest, PagesFollowedChannelsWithCursors) {
  std::vector<std::string> ids;
  std::optional<std::string> cursor;
  int pages = 0;
  // Follows cursors until an answer has none. With 12 channels and a page size of 5 the pages hold
  // 5, 5 and 2 rows, so three requests are made. The limit of 10 ends the loop if the service
  // keeps handing out cursors.
  do {
    http::Pairs q = {{"user_id", fake::kUserId}, {"first", "5"}};
    if (cursor) q.emplace_back("after", *cursor);
    auto b = body(get("/channels/followed", q));
    ASSERT_TRUE(b["data"].is_array());
    EXPECT_EQ(b["total"], 12);
    for (const auto& row : b["data"]) ids.push_back(row["broadcaster_id"]);
    cursor.reset();
    if (b["pagination"].contains("cursor")) cursor = b["pagination"]["cursor"].get<std::string>();
    ++pages;
  } while (cursor && pages < 10);
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(ids.size(), 12u);
  // The row count alone would also pass if one page came twice and another not at all; the set
  // shows that the 12 ids are distinct.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 12u);

  // The follow check: one broadcaster.
  auto one = body(get("/channels/followed", {{"user_id", "1000"}, {"broadcaster_id", "2003"}}));
  EXPECT_EQ(one["data"].size(), 1u);
  auto none = body(get("/channels/followed", {{"user_id", "1000"}, {"broadcaster_id", "3001"}}));
  EXPECT_EQ(none["data"].size(), 0u);

  // Another user's list (401, as the service documents it), a bad cursor
  // and a bad page size are refused.
  EXPECT_EQ(get("/channels/followed", {{"user_id", "2001"}}).status, 401);
  EXPECT_EQ(get("/channels/followed", {{"user_id", "1000"}, {"after", "nonsense"}}).status, 400);
  // One above the accepted range: the streams test asks for 100 and gets its rows.
  EXPECT_EQ(get("/channels/followed", {{"user_id", "1000"}, {"first", "101"}}).status, 400);
}

TEST_F(FakeServiceTest, MalformedLoginsFailTheWholeLookup) {
  struct Case {
    const char* login;
    long status;
  } cases[] = {
      {"revontuli", 200},
      {"RevonTuli", 200},
      {"no_such_user_here", 200},           // well formed: no row
      {"abcdefghijklmnopqrstuvwxy", 200},   // 25 characters
      {"abcdefghijklmnopqrstuvwxyz", 400},  // 26
      {"@x", 400},
      {"a?b", 400},
      {"a b", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.login);
    // Each login is asked for together with a known good one. A malformed name must cost the good
    // one its row too, while an unknown but well-formed name just adds no row.
    auto r = get("/users", {{"login", "revontuli"}, {"login", c.login}});
    ASSERT_EQ(r.status, c.status) << r.body;
    if (c.status == 400) {
      EXPECT_EQ(body(r), (json{{"error", "Bad Request"},
                               {"status", 400},
                               {"message", "Invalid login names, emails or IDs in request"}}));
    } else {
      // Only the first row is looked at, as the number of rows depends on whether the second login
      // exists.
      EXPECT_EQ(body(r)["data"][0]["login"], "revontuli");
    }
  }
}

TEST_F(FakeServiceTest, AUserIdOtherThanTheTokensIsUnauthorized) {
  // Three outcomes per path: the token owner's id gives 200, another id 401, and no user_id at all
  // 400. A missing id is thus a bad request, not an authorization failure.
  for (const char* path : {"/channels/followed", "/streams/followed", "/moderation/channels"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(get(path, {{"user_id", fake::kUserId}}).status, 200);
    auto other = get(path, {{"user_id", "2001"}});
    EXPECT_EQ(other.status, 401);
    EXPECT_EQ(body(other)["message"], "The ID in user_id must match the user ID found in the access token.");
    EXPECT_EQ(get(path, {}).status, 400);
  }
}

TEST_F(FakeServiceTest, TheFollowChecksTotalCountsEveryFollowedChannel) {
  for (const char* broadcaster : {"2003", "3001"}) {
    SCOPED_TRACE(broadcaster);
    auto b = body(get("/channels/followed", {{"user_id", fake::kUserId}, {"broadcaster_id", broadcaster}}));
    // total is the size of the whole follow list, not of the filtered answer: it stays 12 whether
    // data has one row (2003) or none (3001). Code that asks whether a channel is followed must
    // look at data.
    EXPECT_EQ(b["total"], 12);
    EXPECT_EQ(b["data"].size(), std::string(broadcaster) == "2003" ? 1u : 0u);
  }
}

TEST_F(FakeServiceTest, ClipsOfABroadcasterComeMostViewedFirst) {
  auto b = body(get("/clips", {{"broadcaster_id", "2001"}}));
  ASSERT_EQ(b["data"].size(), 3u);
  std::vector<uint64_t> views;
  for (const auto& c : b["data"]) {
    EXPECT_EQ(c["broadcaster_id"], "2001");
    for (const char* key : {"url", "embed_url", "thumbnail_url", "created_at", "title"}) {
      EXPECT_TRUE(c[key].is_string()) << key;
    }
    EXPECT_TRUE(c["duration"].is_number());
    views.push_back(c["view_count"]);
  }
  // Three distinct counts rule out ties, which the order check below would let through.
  EXPECT_EQ(std::set<uint64_t>(views.begin(), views.end()).size(), 3u);
  // Reading backwards turns descending into ascending: 30, 20, 10 is seen as 10, 20, 30, which is
  // what is_sorted accepts.
  EXPECT_TRUE(std::is_sorted(views.rbegin(), views.rend())) << json(views).dump();
  // Another channel has clips of its own.
  auto other = body(get("/clips", {{"broadcaster_id", "2002"}}));
  ASSERT_EQ(other["data"].size(), 3u);
  EXPECT_NE(other["data"][0]["id"], b["data"][0]["id"]);
}

TEST_F(FakeServiceTest, ANewClipShowsOnlyAfterADelay) {
  ASSERT_TRUE(svc.set_live("2001", true));
  // Creates a clip and returns its id. The get() helper can't be used since it sends a GET, so the
  // request is built with its query in the URL, switched to POST and given its credentials by
  // hand. The 202 means the clip was accepted, not that it can be looked up yet.
  auto made = [&] {
    http::Request req = http::Request::get(svc.api_base() + "/clips", {{"broadcaster_id", "2001"}});
    req.method = "POST";
    req.headers.emplace_back("Client-Id", fake::kClientId);
    req.bearer = fake::kAccessToken;
    auto r = client->send(req);
    EXPECT_TRUE(r && r->status == 202);
    return r ? body(*r)["data"][0]["id"].get<std::string>() : std::string();
  };
  auto listed = [&](const std::string& id) {
    auto b = body(get("/clips", {{"id", id}}));
    return b["data"].size() == 1;
  };
  // An hour is far longer than the test runs, so this clip stays hidden for good, both by id and
  // in the channel's list, which keeps its 3 clips.
  svc.set_new_clip_delay(std::chrono::hours(1));
  std::string late = made();
  EXPECT_FALSE(listed(late));
  EXPECT_EQ(body(get("/clips", {{"broadcaster_id", "2001"}}))["data"].size(), 3u);
  svc.set_new_clip_delay(0ms);
  std::string at_once = made();
  EXPECT_TRUE(listed(at_once));
  // The delay is fixed when a clip is made: lowering it to zero afterwards doesn't bring out the
  // earlier clip.
  EXPECT_FALSE(listed(late));
  // After a reset the delay is the short default: the clip shows up soon.
  svc.reset();
  ASSERT_TRUE(svc.set_live("2001", true));
  std::string soon = made();
  // The length of the default delay isn't assumed. The loop asks every 50 ms and gives up after 30
  // seconds, and the check after it makes one more lookup to decide the result.
  auto until = std::chrono::steady_clock::now() + 30s;
  while (!listed(soon) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(listed(soon));
}

TEST_F(FakeServiceTest, ChannelSearchMatchesTheStartOfTheLogin) {
  auto logins = [&](const std::string& query) {
    // A set, so the checks don't depend on the order in which the service lists its matches.
    std::set<std::string> out;
    // Kept in a named variable because the loop below takes a reference into it; a temporary from
    // body() could be gone before the first row is read.
    const json found = body(get("/search/channels", {{"query", query}}));
    for (const auto& row : found["data"]) {
      out.insert(row["broadcaster_login"].get<std::string>());
    }
    return out;
  };
  EXPECT_EQ(logins("revon"), (std::set<std::string>{"revontuli"}));
  // Letter case in the query makes no difference.
  EXPECT_EQ(logins("REVON"), (std::set<std::string>{"revontuli"}));
  EXPECT_EQ(logins("tuli"), (std::set<std::string>{}));   // inside the login only
  EXPECT_EQ(logins("Pelaa"), (std::set<std::string>{}));  // the end of a login, and a display name
  EXPECT_EQ(logins("p"), (std::set<std::string>{"pixelpirate", "pikkukanava"}));
}

TEST_F(FakeServiceTest, CategorySearchAnswersBoxArtOfOneSize) {
  auto found = body(get("/search/categories", {{"query", "chess"}}));
  ASSERT_EQ(found["data"].size(), 1u);
  std::string art = found["data"][0]["box_art_url"];
  // 743 is the category's id, the same one ControlApiOverHttp gets as game_id for Chess. Search
  // results carry a finished size, so there is nothing left to fill in.
  EXPECT_TRUE(art.ends_with("/img/boxart/743-52x72.jpg")) << art;
  // The top list keeps the size template.
  auto top = body(get("/games/top"));
  EXPECT_TRUE(top["data"][0]["box_art_url"].get<std::string>().ends_with("-{width}x{height}.jpg"));
}

TEST_F(FakeServiceTest, TheEmoteAddOnLoaderReportsThatItRan) {
  // Fetched directly through client, as the loader is asked for without Client-Id or token. The
  // added query must not keep the service from finding the script.
  auto script = client->send(http::Request::get(svc.emote_script() + "?_=123"));
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_TRUE(script->header("content-type").value_or("").starts_with("application/javascript"));
  EXPECT_NE(script->body.find(svc.base_url() + "/emote-addons/ran?page="), std::string::npos);
  // Stands in for the browser: the test sends the request that the script's text points to, with a
  // page address as its value.
  auto ran = client->send(
      http::Request::get(svc.base_url() + "/emote-addons/ran", {{"page", "http://x/popout/a/chat"}}));
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->status, 204);
  auto seen = svc.requests_to("/emote-addons/ran");
  ASSERT_EQ(seen.size(), 1u);
  // The address contains a colon and slashes, so it has to survive encoding in the query and
  // decoding in the recorder unchanged.
  EXPECT_EQ(seen[0].query_value("page"), "http://x/popout/a/chat");
}

TEST_F(FakeServiceTest, StreamsFollowTheWorld) {
  auto followed = body(get("/streams/followed", {{"user_id", "1000"}}));
  std::vector<std::string> live;
  for (const auto& s : followed["data"]) live.push_back(s["user_login"]);
  // The four live followed channels, most viewers first.
  EXPECT_EQ(live, (std::vector<std::string>{"revontuli", "pixelpirate", "aijapelaa", "koodikahvila"}));

  ASSERT_TRUE(svc.set_live("2002", true));
  ASSERT_TRUE(svc.set_live("2001", false));
  // Mixes a channel just taken offline (2001), one just made live (2002) and one the user doesn't
  // follow (3001). Offline channels give no row, and being followed doesn't matter here.
  auto by_id = body(get("/streams", {{"user_id", "2001"}, {"user_id", "2002"}, {"user_id", "3001"}, {"first", "100"}}));
  std::set<std::string> ids;
  for (const auto& s : by_id["data"]) ids.insert(s["user_id"]);
  EXPECT_EQ(ids, (std::set<std::string>{"2002", "3001"}));
  EXPECT_FALSE(by_id["data"][0]["started_at"].get<std::string>().empty());

  // Logins match whatever their letter case: PikkuKanava finds channel 3002.
  auto by_login = body(get("/streams", {{"user_login", "PikkuKanava"}}));
  ASSERT_EQ(by_login["data"].size(), 1u);
  EXPECT_EQ(by_login["data"][0]["user_id"], "3002");

  // Counts 0 to 100, which makes 101 ids, one more than a lookup may carry.
  http::Pairs too_many;
  for (int i = 0; i < 101; ++i) too_many.emplace_back("id", std::to_string(i));
  EXPECT_EQ(get("/users", too_many).status, 400);
}

TEST_F(FakeServiceTest, DeviceCodeApprovedAfterPolls) {
  auto start = post_form("/oauth2/device", {{"client_id", fake::kClientId}, {"scopes", fake::kScopes}});
  ASSERT_EQ(start.status, 200);
  auto d = body(start);
  std::string code = d["device_code"];
  EXPECT_EQ(d["interval"], 5);
  EXPECT_EQ(d["expires_in"], 1800);
  EXPECT_EQ(d["user_code"].get<std::string>().size(), 8u);
  EXPECT_TRUE(d["verification_uri"].get<std::string>().starts_with(svc.base_url() + "/activate"));
  // The code offered to the user can also be read from the service, so a test or tool can approve
  // it without the sign-in page.
  EXPECT_EQ(svc.pending_user_code(), d["user_code"]);

  // Counts pending answers, not time: polls one and two get authorization_pending, and the third
  // gets the tokens.
  svc.approve_after(2);
  for (int i = 0; i < 2; ++i) {
    auto r = poll(code);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(body(r)["message"], "authorization_pending");
  }
  auto tokens = poll(code);
  ASSERT_EQ(tokens.status, 200);
  EXPECT_EQ(body(tokens)["access_token"], fake::kAccessToken);
  EXPECT_EQ(body(tokens)["refresh_token"], fake::kRefreshToken);
  // A used code is gone.
  EXPECT_EQ(body(poll(code))["message"], "invalid device code");

  // Wrong client ids are refused on the sign-in host too.
  auto wrong = post_form("/oauth2/device", {{"client_id", "x"}, {"scopes", fake::kScopes}});
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(body(wrong)["message"], "invalid client");
}

TEST_F(FakeServiceTest, DeviceCodeScriptedRefusals) {
  struct Case {
    const char* message;
    bool code_survives;
  };
  // The flag says whether the device code can still be used after the refusal. Only slow_down
  // leaves it alive; the other two end the sign-in.
  const Case cases[] = {{"slow_down", true}, {"expired_token", false}, {"access_denied", false}};
  for (const auto& c : cases) {
    std::string code = body(
        post_form("/oauth2/device", {{"client_id", fake::kClientId}, {"scopes", fake::kScopes}}))["device_code"];
    svc.script_device(c.message);
    auto r = poll(code);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(body(r)["message"], c.message);
    // The script covers one poll, so this second poll shows the code's own state: still pending,
    // or no longer known.
    EXPECT_EQ(body(poll(code))["message"], c.code_survives ? "authorization_pending" : "invalid device code")
        << c.message;
  }
  // approve() answers the latest code at its next poll.
  std::string code = body(
      post_form("/oauth2/device", {{"client_id", fake::kClientId}, {"scopes", fake::kScopes}}))["device_code"];
  // A pending answer first, to show that the success below comes from approve() and not from the
  // code itself.
  EXPECT_EQ(body(poll(code))["message"], "authorization_pending");
  EXPECT_TRUE(svc.approve());
  EXPECT_EQ(poll(code).status, 200);
  // Redeeming the code leaves nothing to approve, and the return value says so. Over HTTP the same
  // case is a 404.
  EXPECT_FALSE(svc.approve());
}

// The service answers an expired code as it answers a used one, with no
// RFC 8628 "expired_token".
TEST_F(FakeServiceTest, ExpiredDeviceCodeIsAnInvalidOne) {
  std::string code = body(
      post_form("/oauth2/device", {{"client_id", fake::kClientId}, {"scopes", fake::kScopes}}))["device_code"];
  // Shows the code was good before it expired, so the refusal below is due to expiry alone.
  EXPECT_EQ(body(poll(code))["message"], "authorization_pending");
  svc.expire_device_codes();
  auto expired = poll(code);
  EXPECT_EQ(expired.status, 400);
  // Compares the whole body, so an extra field such as an error name would fail the test too.
  EXPECT_EQ(body(expired), (json{{"status", 400}, {"message", "invalid device code"}}));
}

// GET /oauth2/validate takes "OAuth <token>", not a bearer token.
TEST_F(FakeServiceTest, TokenValidation) {
  // Writes the Authorization header itself instead of setting req.bearer, because the scheme word
  // is what is being tested. With nullopt no header is sent.
  auto validate = [&](std::optional<std::string> authorization) {
    http::Request req = http::Request::get(svc.base_url() + "/oauth2/validate");
    if (authorization) req.headers.emplace_back("Authorization", *authorization);
    auto res = client->send(req);
    EXPECT_TRUE(res) << res.error();
    return res ? *res : http::Response{};
  };
  auto valid = validate(std::string("OAuth ") + fake::kAccessToken);
  ASSERT_EQ(valid.status, 200);
  EXPECT_EQ(body(valid)["user_id"], fake::kUserId);
  EXPECT_EQ(body(valid)["login"], fake::kUserLogin);
  EXPECT_EQ(body(valid)["client_id"], fake::kClientId);
  EXPECT_TRUE(body(valid)["expires_in"].is_number_integer());
  // The same valid token under the wrong scheme is refused just like a missing header.
  EXPECT_EQ(validate(std::string("Bearer ") + fake::kAccessToken).status, 401);
  EXPECT_EQ(validate(std::nullopt).status, 401);
  svc.expire_access_token();
  auto expired = validate(std::string("OAuth ") + fake::kAccessToken);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(body(expired), (json{{"status", 401}, {"message", "invalid access token"}}));
}

TEST_F(FakeServiceTest, ExpiredTokenUntilRefreshed) {
  // Only the access token is made invalid; the refresh token must keep working, or the program
  // could never recover from a 401.
  svc.expire_access_token();
  EXPECT_EQ(get("/users").status, 401);

  auto refresh = [&](const std::string& token) {
    return post_form("/oauth2/token",
                     {{"client_id", fake::kClientId}, {"grant_type", "refresh_token"}, {"refresh_token", token}});
  };
  auto renewed = refresh(fake::kRefreshToken);
  ASSERT_EQ(renewed.status, 200);
  std::string access = body(renewed)["access_token"];
  EXPECT_NE(access, fake::kAccessToken);
  // The service now expects the new token. Later calls must pass it explicitly, since get() still
  // defaults to kAccessToken.
  EXPECT_EQ(access, svc.access_token());
  EXPECT_EQ(get("/users", {}, access).status, 200);
  EXPECT_EQ(get("/users").status, 401);  // the old pair is gone
  // A refresh token works once.
  auto again = refresh(fake::kRefreshToken);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(body(again)["message"], "Invalid refresh token");
}

TEST_F(FakeServiceTest, ScriptedAnswersComeOnceAfterTheAuthCheck) {
  // Scripts for one method and path form a queue, taken in the order they were added. The path is
  // the full one with /helix, although get() is given only the part after it.
  svc.script("GET", "/helix/users", fake::answers::rate_limited(1700000000));
  svc.script("GET", "/helix/users", fake::answers::error(503, "busy"));
  svc.script("GET", "/helix/users", fake::answers::no_content());
  svc.script("GET", "/helix/users", fake::answers::not_json());

  // A wrong token still meets the auth check and leaves the scripts queued.
  EXPECT_EQ(get("/users", {}, "bad").status, 401);

  auto limited = get("/users");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.header("ratelimit-reset"), "1700000000");
  EXPECT_EQ(get("/users").status, 503);
  auto empty = get("/users");
  EXPECT_EQ(empty.status, 204);
  EXPECT_TRUE(empty.body.empty());
  auto html = get("/users");
  EXPECT_EQ(html.status, 200);
  EXPECT_FALSE(html.json_body().has_value());
  // With the four scripts used up, the same request gets its normal answer.
  EXPECT_EQ(get("/users").status, 200);  // the world again

  // A slow answer outlasts a short client limit.
  svc.delay("GET", "/helix/users", 30s);
  http::Options quick;
  // 300 ms against a 30 s delay leaves no doubt which comes first. The limit goes into a separate
  // client, so the fixture's own keeps its settings.
  quick.timeout = 300ms;
  auto impatient = *http::Client::create(quick);
  http::Request req = http::Request::get(svc.api_base() + "/users");
  req.headers.emplace_back("Client-Id", fake::kClientId);
  req.bearer = fake::kAccessToken;
  auto res = impatient->send(req);
  ASSERT_FALSE(res);
  // Looks for a part of the message only, so the rest of the error text may change.
  EXPECT_NE(res.error().find("timed out"), std::string::npos);
}

TEST_F(FakeServiceTest, ControlApiOverHttp) {
  auto made = post_form("/__control/channel", {{"id", "4242"},
                                               {"login", "uusi_kanava"},
                                               {"name", "Uusi Kanava"},
                                               {"followed", "1"},
                                               {"live", "1"},
                                               {"title", "Hei & tervetuloa"},
                                               {"game", "Chess"},
                                               {"viewers", "99999"}});
  ASSERT_EQ(made.status, 200) << made.body;
  auto followed = body(get("/streams/followed", {{"user_id", "1000"}}));
  // The new channel comes first because its 99999 viewers top the list, which is sorted by
  // viewers. The & in the title shows that form values are decoded properly.
  EXPECT_EQ(followed["data"][0]["user_login"], "uusi_kanava");
  EXPECT_EQ(followed["data"][0]["title"], "Hei & tervetuloa");
  EXPECT_EQ(followed["data"][0]["game_id"], "743");
  // Flags are written as 0 or 1; another word is refused and not read as true or false.
  EXPECT_EQ(post_form("/__control/channel", {{"id", "4242"}, {"live", "yes"}}).status, 400);

  EXPECT_EQ(post_form("/__control/expire", {}).status, 200);
  EXPECT_EQ(get("/users").status, 401);

  auto recorded = client->send(http::Request::get(svc.base_url() + "/__control/requests"));
  ASSERT_TRUE(recorded);
  json list = json::parse(recorded->body);
  // The two are the streams request and the /users request that got a 401, so refused calls are
  // recorded as well.
  ASSERT_EQ(list.size(), 2u);  // control calls are not recorded
  EXPECT_EQ(list[0]["path"], "/helix/streams/followed");
  // Query parameters are listed as key and value pairs in an array, which keeps their order and
  // any repeated keys.
  EXPECT_EQ(list[0]["query"][0], json::array({"user_id", "1000"}));

  // Reset undoes three things, each checked below: the expired token works again, channel 4242 is
  // gone, and the request log is empty, so the one entry is the /users call just made.
  EXPECT_EQ(post_form("/__control/reset", {}).status, 200);
  EXPECT_EQ(get("/users").status, 200);
  EXPECT_FALSE(svc.channel("4242").has_value());
  EXPECT_EQ(svc.requests().size(), 1u);

  // A device code approved through the control API.
  std::string code = body(
      post_form("/oauth2/device", {{"client_id", fake::kClientId}, {"scopes", fake::kScopes}}))["device_code"];
  EXPECT_EQ(post_form("/__control/approve", {}).status, 200);
  EXPECT_EQ(poll(code).status, 200);
  EXPECT_EQ(post_form("/__control/approve", {}).status, 404);

  // A late follow: the second check sees it.
  ASSERT_EQ(post_form("/__control/channel", {{"id", "2001"}, {"followed", "0"}, {"follow_after", "2"}}).status, 200);
  auto check = [&] {
    return body(get("/channels/followed", {{"user_id", "1000"}, {"broadcaster_id", "2001"}}))["data"].size();
  };
  EXPECT_EQ(check(), 1u);
  EXPECT_EQ(check(), 0u);
  EXPECT_EQ(check(), 0u);
}

#ifdef VIMBLE_FAKE_SERVICE
TEST(FakeServiceProgram, PrintsItsAddressFirstAndServes) {
  // The child's standard output goes into this pipe: fds[1] is the writing end, fds[0] the one the
  // test reads.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // posix_spawn needs the null at the end to know where the arguments stop. It does no PATH
  // search, so the macro must hold a path to the program.
  const char* argv[] = {VIMBLE_FAKE_SERVICE, "--client-id", fake::kClientId, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // The parent has just closed its copy of the writing end. Had it stayed open, a child that exits
  // without printing would never cause end of file, and the read below would hang.
  FILE* out = ::fdopen(fds[0], "r");
  char line[256] = {};
  // Waits for the first line, so the request is sent only once the program has told its address.
  std::string first = std::fgets(line, sizeof line, out) ? line : "";

  // Stays empty if the line is wrong or the request fails. The checks on it wait until the child
  // has been stopped and reaped, so no failure leaves a process behind.
  std::optional<long> status;
  if (first.starts_with("listening on http://127.0.0.1:")) {
    // 13 is the length of "listening on ", so what remains up to the line break is the base URL
    // with its port.
    std::string base = first.substr(13, first.find('\n') - 13);
    http::Request req = http::Request::get(base + "/helix/users", {{"login", "revontuli"}});
    req.headers.emplace_back("Client-Id", fake::kClientId);
    req.bearer = fake::kAccessToken;
    auto res = (*http::Client::create())->send(req);
    if (res) status = res->status;
  }
  ::kill(pid, SIGTERM);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  // Closes fds[0] as well, since fdopen handed the descriptor over to the stream.
  std::fclose(out);
  EXPECT_TRUE(first.starts_with("listening on http://127.0.0.1:")) << first;
  EXPECT_EQ(status, 200);
  // The program has to handle SIGTERM and exit with 0. Being killed by the signal would make
  // WIFEXITED false.
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);  // a clean stop on SIGTERM
}
#endif
