// Discover, the channel search, the channel page, clips and moderated
// channels: the records, and the commands against the loopback fake service.
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <functional>
#include <locale>
#include <thread>

#include "app/settings.h"
#include "app_test_util.h"
#include "commands/dispatch.h"
#include "discover/cards.h"
#include "discover/discover.h"
#include "twitch/discover_records.h"
#include "twitch/service.h"
#include "twitch/session.h"
#include "twitch_fixture.h"

using namespace twitchtest;

namespace {

// Builds a live channel whose id, login and name all follow from n: n = 3 gives id "5003", login
// "chan3" and name "Chan3". Distinct n therefore give distinct channels, and the viewer count is
// the part a test varies to check sorting.
fake::Channel live_channel(size_t n, uint64_t viewers, std::string game = "Chess") {
  fake::Channel c;
  c.id = std::to_string(5000 + n);
  c.login = "chan" + std::to_string(n);
  c.name = "Chan" + std::to_string(n);
  c.live = true;
  c.viewers = viewers;
  c.game = std::move(game);
  c.title = "title";
  return c;
}

std::vector<std::string> query_values(const RecordedRequest& r, const char* key) { return r.query_values(key); }

// A "/search/channels" item.
json search_item(const std::string& id, bool live) {
  // Login, name and picture derive from the id, so a result can be traced back to its row. Game
  // "743" and language "fi" are the same in each item; the filter test changes single rows to make
  // them fall out.
  return json{{"id", id},
              {"broadcaster_login", "l" + id},
              {"display_name", "N" + id},
              {"game_id", "743"},
              {"game_name", "Chess"},
              {"broadcaster_language", "fi"},
              {"is_live", live},
              {"thumbnail_url", "https://img/" + id + ".png"},
              {"title", "t"}};
}

// Holds just the fields the live lookup and the listings are tested on. An empty game is a
// meaningful input: the search test uses it to check that the category found by the search is
// kept.
json stream_item(const std::string& user_id, uint64_t viewers, const std::string& game = "Live game") {
  return json{{"user_id", user_id}, {"user_login", "l" + user_id}, {"viewer_count", viewers}, {"game_name", game}};
}

// Cleaning text that is already valid changes nothing, so equality with the cleaned copy means the
// input was valid UTF-8.
bool valid_utf8(const std::string& s) { return twitch::sanitize_utf8(s) == s; }

// Counts the bytes that do not continue a character. Continuation bytes have the bit form
// 10xxxxxx, so "ä", stored as C3 A4, counts once: C3 passes and A4 is skipped.
size_t code_points(const std::string& s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

// --- records ---------------------------------------------------------------------

TEST(DiscoverRecords, ViewerCountsAreNonNegativeIntegersOnly) {
  // The number is kept as source text because its spelling matters: "1e3" equals 1000 but is read
  // as a floating-point value, and so gives no viewer count.
  struct Case {
    const char* json_text;
    std::optional<uint64_t> viewers;
  } cases[] = {
      {"0", 0},
      {"-3", std::nullopt},
      {"12.5", std::nullopt},
      {"1e3", std::nullopt},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},  // 2^64
      {"\"5\"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json_text);
    // Splicing the raw text in lets the JSON parser choose the number type. 18446744073709551615
    // still fits 64 unsigned bits, while one more is stored as a floating-point value and is
    // refused like 12.5.
    json item = json::parse(std::string(R"({"user_id":"1","viewer_count":)") + c.json_text + "}");
    auto card = discover::Card::from_stream(twitch::LiveStream::from_json(item));
    EXPECT_EQ(card.viewers, c.viewers);
    // The row carries no live flag; being in the stream listing is what makes the card live, even
    // when its viewer count is unusable.
    EXPECT_TRUE(card.live);
    // An unusable count is written as null and not as 0, so a stream with nobody watching stays
    // distinct from one whose count is unknown.
    EXPECT_EQ(json(card.to_json())["viewers"], c.viewers ? json(*c.viewers) : json(nullptr));
  }
}

TEST(DiscoverRecords, LenientItemsAndTheirJson) {
  // "is_live" as a string is not live; the search's thumbnail is the picture.
  auto m = twitch::ChannelMatch::from_json(
      json{{"id", "7"}, {"is_live", "true"}, {"thumbnail_url", "https://p/7.png"}, {"game_id", 743}});
  // The string "true" must not pass for the boolean, and a numeric game id must not be turned into
  // text. A match fills the picture field and leaves the stream thumbnail empty.
  auto card = discover::Card::from_match(m);
  EXPECT_FALSE(card.live);
  EXPECT_EQ(card.image, "https://p/7.png");
  EXPECT_EQ(card.thumbnail, "");
  EXPECT_EQ(m.game_id_key, std::nullopt);  // a number fails a given game filter
  EXPECT_EQ(card.hit_json()["live"], false);

  // An item that is not an object gives empty values, and is kept.
  for (const json& odd : {json::array({1, 2}), json("x"), json(nullptr), json(3)}) {
    EXPECT_EQ(discover::Card::from_stream(twitch::LiveStream::from_json(odd)).id, "");
    // Even a row with nothing readable in it is a live card, as the flag comes from the kind of
    // record. The channel match below reads its flag from the row and so falls back to false.
    EXPECT_TRUE(discover::Card::from_stream(twitch::LiveStream::from_json(odd)).live);
    // Comparing with a default-built record covers each field at once, including ones added later
    // if they take part in the comparison.
    EXPECT_EQ(twitch::Clip::from_json(odd), twitch::Clip{});
    EXPECT_EQ(twitch::Category::from_json(odd), twitch::Category{});
    EXPECT_FALSE(twitch::ChannelMatch::from_json(odd).live);
  }

  auto stream = discover::Card::from_stream(
      twitch::LiveStream::from_json(json{{"thumbnail_url", "p-{width}x{height}-{width}.jpg"}, {"viewer_count", 4}}));
  // Both occurrences of {width} are filled in, not just the first, which is why the template
  // repeats it: 440, 248, then 440 again.
  EXPECT_EQ(stream.thumbnail, "p-440x248-440.jpg");
  // Category art comes in two forms, with a size already written in or with placeholders. Both
  // must end at 144x192.
  EXPECT_EQ(twitch::Category::from_json(json{{"box_art_url", "a-52x72.jpg"}}).art, "a-144x192.jpg");
  EXPECT_EQ(twitch::Category::from_json(json{{"box_art_url", "a-{width}x{height}.jpg"}}).art, "a-144x192.jpg");

  // Comparing the dumped text also fixes the order of the fields and the way numbers are written,
  // which a comparison of JSON objects would let slip.
  EXPECT_EQ(stream.to_json().dump(), R"({"id":"","login":"","name":"","title":"","game":"","language":"","viewers":4,)"
                                     R"("thumbnail":"p-440x248-440.jpg","image":"","live":true})");
  // An untouched card shows the defaults of the short search form: text fields are empty, live is
  // false and viewers is null.
  discover::Card hit;
  EXPECT_EQ(hit.hit_json().dump(),
            R"({"id":"","login":"","name":"","image":"","live":false,"game":"","viewers":null})");

  // Two conversions meet here. A clip's view count of -1 becomes 0, unlike a card's viewer count,
  // which becomes null; and the whole number 30 is written as 30.0 because durations are
  // floating-point.
  auto clip = twitch::Clip::from_json(json{{"id", "c"}, {"duration", 30}, {"view_count", -1}});
  EXPECT_EQ(clip.views, 0u);
  EXPECT_EQ(clip.to_json().dump(),
            R"({"id":"c","url":"","title":"","thumbnail":"","views":0,"duration":30.0,"created_at":""})");
}

// --- the retry rule as the commands meet it --------------------------------------

TEST(DiscoverRetry, ExpiredRenewedOnceThenTheCommandsOwnTexts) {
  {
    SCOPED_TRACE("401, renewal, 200: two requests, the second with the new token");
    // Declared before the world, so it is destroyed after it and is still there while the app
    // shuts down. The other tests keep the same order.
    Service svc;
    testutil::World w(signed_in());
    svc.expire_access_token();
    auto out = discover::top_games(*w.app);
    ASSERT_TRUE(out) << out.error();
    EXPECT_FALSE(out->empty());
    auto gets = svc.requests_to("/helix/games/top");
    ASSERT_EQ(gets.size(), 2u);
    // The repeated request must carry the renewed token; sending the old one again would just meet
    // another 401.
    EXPECT_EQ(gets[1].header("authorization"), "Bearer " + svc.access_token());
    EXPECT_EQ(svc.count("/oauth2/token"), 1u);
  }
  {
    SCOPED_TRACE("the renewal refused: signed out, with the status text");
    Service svc;
    testutil::World w(signed_in());
    // Sets the language for the texts compared below, so it has to exist before the command
    // produces them.
    English en;
    svc.expire_access_token();
    // Scripted answers take the place of the service's own. Refusing the refresh token leaves the
    // command no way to a new access token.
    svc.script("POST", "/oauth2/token", answers::error(400, "Invalid refresh token"));
    auto out = discover::search(*w.app, "chess");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "Login expired.");
    // With the renewal refused there is no token worth trying, so the search is not repeated: one
    // request, against two when the renewal succeeds.
    EXPECT_EQ(svc.count("/helix/search/channels"), 1u);
    // A refused renewal signs the user out for good: the stored sign-in is removed and the status
    // text asks for a new login.
    EXPECT_FALSE(w.settings().auth.has_value());
    EXPECT_EQ(w.app->state.lock()->status, "Your Twitch login expired – log in again.");
  }
  {
    SCOPED_TRACE("401 again after the renewal");
    Service svc;
    testutil::World w(signed_in());
    English en;
    // The final 2 makes the answer serve two requests, the first try and the repeat after the
    // renewal. With one, the repeat would succeed.
    svc.script("GET", "/helix/moderation/channels", answers::error(401, "Invalid OAuth token"), 2);
    auto out = discover::mod_channels(*w.app);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "Login expired");
    // A second 401 with a fresh token ends the command. Renewing again at that point could loop
    // without end.
    EXPECT_EQ(svc.count("/oauth2/token"), 1u);
  }
}

TEST(DiscoverRetry, ThreeCommandsMeetingExpiredAnswersTogetherRenewOnce) {
  Service svc;
  app::Settings stale = signed_in();
  // A token the service does not accept, so each command's first request comes back as 401 and all
  // three need a renewal at the same time.
  stale.auth->access_token = "ran-out";
  testutil::World w(stale);
  // Holding the renewal's answer keeps it in progress until the gate opens, which gives the other
  // commands time to meet their own 401 and join it.
  auto gate = svc.hold("POST", "/oauth2/token", [] {
    return answers::json(200, json{{"access_token", fake::kAccessToken}, {"refresh_token", "next"}}.dump());
  });
  Result<json> a, b, c;
  std::thread ta([&] { a = discover::search(*w.app, "chan"); });
  std::thread tb([&] { b = discover::top_games(*w.app); });
  std::thread tc([&] { c = discover::mod_channels(*w.app); });
  // A plain expectation and not an assertion: returning early here would destroy three running
  // threads, and destroying a joinable std::thread ends the process.
  EXPECT_TRUE(svc.wait_for_requests_to("/oauth2/token", 1));
  // The renewal ends only once the other two wait on it (or have asked for
  // renewals of their own).
  EXPECT_TRUE(testutil::eventually([&] { return w.app->renewals.waiters() == 2 || svc.count("/oauth2/token") > 1; }));
  // With three commands, one performs the renewal and two wait. The second condition above ends
  // the wait early if renewals are not shared, and the count further down then reports it.
  gate->open();
  ta.join();
  tb.join();
  tc.join();
  EXPECT_TRUE(a) << a.error();
  EXPECT_TRUE(b) << b.error();
  EXPECT_TRUE(c) << c.error();
  // One renewal for three expired answers. Renewing separately would use the old refresh token
  // again after the first answer had replaced it.
  EXPECT_EQ(svc.count("/oauth2/token"), 1u);
  ASSERT_TRUE(w.settings().auth.has_value());
  // The answer brought a new refresh token as well, and it must be stored, since the next renewal
  // depends on it.
  EXPECT_EQ(w.settings().auth->refresh_token, "next");
}

TEST(DiscoverRetry, AnExpiredAnswerThatArrivesAfterARenewalAsksForNoOther) {
  Service svc;
  app::Settings stale = signed_in();
  stale.auth->access_token = "ran-out";
  testutil::World w(stale);
  // The moderation request is sent with the stale token, and its 401 comes
  // only after another command has renewed the sign-in.
  auto calls = std::make_shared<std::atomic<int>>(0);
  // The lambda runs once for each request, so the counter gives the first a 401 and later ones a
  // list. The counter is atomic and shared because the service may call from its own thread.
  auto gate = svc.hold("GET", "/helix/moderation/channels", [calls] {
    return (*calls)++ == 0 ? answers::error(401, "Invalid OAuth token")
                           : answers::json(200, R"({"data":[{"broadcaster_login":"Late"}],"pagination":{}})");
  });
  Result<json> late;
  std::thread t([&] { late = discover::mod_channels(*w.app); });
  ASSERT_TRUE(svc.wait_for_requests_to("/helix/moderation/channels", 1));
  // This command meets a 401 of its own with the stale token and renews the sign-in while the
  // moderation request is still held back.
  auto first = discover::top_games(*w.app);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(svc.count("/oauth2/token"), 1u);
  // Opening the gate now delivers a 401 that belongs to a token already replaced.
  gate->open();
  t.join();
  ASSERT_TRUE(late) << late.error();
  // "Late" comes back as "late": the command lower-cases logins.
  EXPECT_EQ((*late)["logins"], json::array({"late"}));
  // Still one renewal. The late 401 concerned the old token, so the command repeats with the
  // current one and leaves the sign-in alone.
  EXPECT_EQ(svc.count("/oauth2/token"), 1u);
  auto mod = svc.requests_to("/helix/moderation/channels");
  ASSERT_EQ(mod.size(), 2u);
  EXPECT_EQ(mod[1].header("authorization"), "Bearer " + svc.access_token());
}

// --- every value through the one encoder ------------------------------------------

TEST(DiscoverWire, QueryValuesArriveAsTheyWereGiven) {
  Service svc;
  testutil::World w(signed_in());
  const std::string cursor = "eyJvIjo+/z==";  // base64 with "+", "/" and "="
  // Mixes characters that have a meaning in a query string with a space and a non-ASCII letter. A
  // missing or doubled encoding step would change the text on arrival.
  const std::string text = "a&b=c+d #ä/?%";
  (void)discover::streams(*w.app, {std::string("743"), std::string("fi&x=1"), false, cursor});
  auto got = svc.requests_to("/helix/streams");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].query_value("after"), cursor);
  EXPECT_EQ(got[0].query_value("language"), "fi&x=1");
  // The language value contains "&x=1". Had it been joined in unencoded, the service would have
  // seen a separate parameter named x.
  EXPECT_EQ(query_values(got[0], "x").size(), 0u);

  (void)discover::search(*w.app, "  " + text + " ");
  auto searched = svc.requests_to("/helix/search/channels");
  ASSERT_EQ(searched.size(), 1u);
  // The outer blanks are trimmed, while the space inside the text must survive.
  EXPECT_EQ(searched[0].query_value("query"), text);

  // A text that is no login name is never sent as one.
  (void)discover::create_clip(w.shell, *w.app, "fake&user", std::string("t+=&ä"), std::nullopt);
  // The "&" makes the login invalid, so the command must stop before looking the user up, and no
  // clip can be requested for a wrong channel.
  EXPECT_TRUE(svc.requests_to("/helix/users").empty());
}

TEST(DiscoverCategories, TopAndSearchedInTheServicesOrder) {
  Service svc;
  testutil::World w(signed_in());
  auto top = discover::top_games(*w.app);
  ASSERT_TRUE(top) << top.error();
  ASSERT_FALSE(top->empty());
  EXPECT_EQ((*top)[0]["name"], "Just Chatting");
  EXPECT_NE((*top)[0]["art"].get<std::string>().find("144x192"), std::string::npos);
  EXPECT_EQ(svc.requests_to("/helix/games/top")[0].query_value("first"), "20");

  auto found = discover::categories(*w.app, "  chess\t");
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0]["id"], "743");
  auto q = svc.requests_to("/helix/search/categories")[0];
  // The whole list is compared, so an extra parameter would fail as well. The tab and spaces
  // around "chess" are gone, and a search asks for 10 rows where the top list asks for 20.
  EXPECT_EQ(q.query, (testsupport::Pairs{{"query", "chess"}, {"first", "10"}}));

  // A world built without settings has no sign-in.
  testutil::World signed_out;
  English en;
  auto refused = discover::top_games(*signed_out.app);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Log in first.");
  // The count is still the one from the signed-in call: without a sign-in the command refuses
  // before it sends anything.
  EXPECT_EQ(svc.count("/helix/games/top"), 1u);
}

TEST(DiscoverFailures, BusyAndFailingServiceGiveOneRequestAndAText) {
  // Rate limit resets are given in Unix seconds. A moment 30 seconds ahead leaves a wait to
  // report, so the text can say "try again in".
  const int64_t reset =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
      30;
  struct Failure {
    const char* name;
    Reply reply;
    std::string text_start;  // of the answer; the path goes where {} is
  };
  const Failure failures[] = {
      {"500", answers::error(500, "oops"), "Twitch {}: HTTP 500 Internal Server Error"},
      {"503", answers::not_json(503), "Twitch {}: HTTP 503 Service Unavailable <html>"},
      {"429", answers::rate_limited(reset), "Twitch is limiting requests – try again in "},
  };
  // The path is kept without "/helix" because the error texts show it in that short form; the
  // prefix is added back when the answer is scripted.
  struct Caller {
    const char* path;
    std::function<Result<json>(app::App&)> call;
  };
  // Each entry fixes harmless arguments, so that four commands with different signatures can run
  // through the same loop.
  const Caller callers[] = {
      {"/games/top", [](app::App& a) { return discover::top_games(a); }},
      {"/search/categories", [](app::App& a) { return discover::categories(a, "chess"); }},
      {"/streams",
       [](app::App& a) {
         return discover::streams(a, {std::nullopt, std::nullopt, false, std::nullopt});
       }},
      {"/search/channels", [](app::App& a) { return discover::search(a, "revon"); }},
  };
  for (const auto& caller : callers) {
    for (const auto& f : failures) {
      SCOPED_TRACE(std::string(caller.path) + " " + f.name);
      // A new service and world for each of the twelve combinations keep request counts and
      // leftover scripts from reaching the next one.
      Service svc;
      testutil::World w(signed_in());
      English en;
      const std::string path = std::string("/helix") + caller.path;
      svc.script("GET", path, f.reply);
      auto out = caller.call(*w.app);
      ASSERT_FALSE(out);
      std::string want = f.text_start;
      // The rate limit text has no placeholder and stays as it is; for the others, {} becomes for
      // instance "/games/top".
      if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, caller.path);
      // Compares just the beginning, because the end may vary, such as the seconds left to wait.
      EXPECT_TRUE(out.error().starts_with(want)) << out.error();
      EXPECT_EQ(svc.count(path), 1u);  // no repeat into a busy service
      // A busy or failing service says nothing about the token, so no renewal may be spent on it.
      EXPECT_EQ(svc.count("/oauth2/token"), 0u);
      // The next call meets the service again and succeeds.
      EXPECT_TRUE(caller.call(*w.app));
    }
  }
}

// --- streams -------------------------------------------------------------------------

TEST(DiscoverStreams, FewestWalksThePagesAndSortsAscending) {
  // Pages hold up to 100 streams. 250 streams take three requests (100, 100, 50), while 4100 stop
  // at the ceiling of 40 pages, which leaves 4000 cards and drops the last 100 streams.
  struct Case {
    size_t streams;
    size_t gets;
    size_t cards;
  } cases[] = {{250, 3, 250}, {4100, 40, 4000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.streams);
    Service svc;
    testutil::World w(signed_in());
    svc.clear_channels();
    // The multiplication scatters the counts, as in 0, 919, 838 for the first three channels, so
    // insertion order is not already the wanted order. Beyond 1000 channels the counts repeat,
    // which brings ties into the sort.
    for (size_t i = 0; i < c.streams; ++i) svc.put_channel(live_channel(i, (i * 7919) % 1000));
    auto out = discover::streams(*w.app, {std::string("743"), std::nullopt, true, std::nullopt});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(svc.count("/helix/streams"), c.gets);
    // The fewest-viewers listing looks up no profile pictures; for 4000 cards that would mean many
    // more requests.
    EXPECT_EQ(svc.count("/helix/users"), 0u);
    // The walk has already gathered what it will return, so there is no next page to offer, even
    // when the ceiling cut it short.
    EXPECT_TRUE((*out)["cursor"].is_null());
    const json& items = (*out)["items"];
    ASSERT_EQ(items.size(), c.cards);
    for (size_t i = 1; i < items.size(); ++i) {
      // Equal neighbours are allowed because of the repeated counts. The assertion stops at the
      // first wrong pair and so avoids thousands of failure lines.
      ASSERT_LE(items[i - 1]["viewers"].get<uint64_t>(), items[i]["viewers"].get<uint64_t>());
    }
  }
}

TEST(DiscoverStreams, A401OnTheFifthPageStartsTheWalkAgainAfterTheRenewal) {
  Service svc;
  testutil::World w(signed_in());
  svc.clear_channels();
  for (size_t i = 0; i < 550; ++i) svc.put_channel(live_channel(i, i));
  // A delay of zero milliseconds changes nothing by itself. It takes up the first four requests,
  // so the 401 scripted next falls on the fifth page.
  svc.delay("GET", "/helix/streams", std::chrono::milliseconds(0), 4);
  svc.script("GET", "/helix/streams", answers::error(401, "Invalid OAuth token"));
  auto out = discover::streams(*w.app, {std::nullopt, std::nullopt, true, std::nullopt});
  ASSERT_TRUE(out) << out.error();
  // Exactly 550 and not 950: the 400 cards gathered before the 401 must be thrown away when the
  // walk restarts, or they would appear twice.
  EXPECT_EQ((*out)["items"].size(), 550u);
  auto pages = svc.requests_to("/helix/streams");
  // Four good pages and the 401 make five requests; the new walk needs six, as 550 streams fill
  // five pages and half of a sixth.
  ASSERT_EQ(pages.size(), 5u + 6u);
  EXPECT_EQ(pages[5].query_value("after"), std::nullopt);  // from the first page again
  EXPECT_EQ(pages[5].header("authorization"), "Bearer " + svc.access_token());
  EXPECT_EQ(svc.count("/oauth2/token"), 1u);
}

TEST(DiscoverStreams, MostViewersIsOnePageWithImagesAndItsCursor) {
  Service svc;
  testutil::World w(signed_in());
  svc.clear_channels();
  // With 150 live channels, one page of 100 leaves 50 behind, so the answer has to carry a cursor.
  for (size_t i = 0; i < 150; ++i) svc.put_channel(live_channel(i, i));
  auto out = discover::streams(*w.app, {std::nullopt, std::nullopt, false, std::nullopt});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(svc.count("/helix/streams"), 1u);
  // One lookup serves the pictures of the whole page.
  EXPECT_EQ(svc.count("/helix/users"), 1u);
  ASSERT_EQ((*out)["items"].size(), 100u);
  EXPECT_TRUE((*out)["cursor"].is_string());
  EXPECT_NE((*out)["items"][0]["image"].get<std::string>(), "");

  // A 401 on the image lookup alone costs no renewal and no failure.
  svc.script("GET", "/helix/users", answers::error(401, "Invalid OAuth token"));
  auto again = discover::streams(*w.app, {std::nullopt, std::nullopt, false, std::nullopt});
  ASSERT_TRUE(again) << again.error();
  // Pictures are an extra: when their lookup fails, the cards are still delivered with an empty
  // image.
  EXPECT_EQ((*again)["items"][0]["image"], "");
  EXPECT_EQ(svc.count("/oauth2/token"), 0u);
}

TEST(DiscoverStreams, APageLongerThanAskedForIsCutBeforeItsLookups) {
  Service svc;
  testutil::World w(signed_in());
  // Every page holds 2000 rows where 100 were asked for, and says more follow.
  json rows = json::array();
  for (size_t i = 0; i < 2000; ++i) rows.push_back(stream_item(std::to_string(9000 + i), i));
  // The -1 makes the answer serve each request from here on, whichever page is asked for.
  svc.script("GET", "/helix/streams",
             answers::json(200, json{{"data", rows}, {"pagination", {{"cursor", "n"}}}}.dump()), -1);
  auto most = discover::streams(*w.app, {std::nullopt, std::nullopt, false, std::nullopt});
  ASSERT_TRUE(most) << most.error();
  EXPECT_EQ((*most)["items"].size(), 100u);
  auto lookups = svc.requests_to("/helix/users");
  ASSERT_EQ(lookups.size(), 1u);
  // The cut has to come before the lookup. Otherwise 2000 ids would go into a request meant for
  // one page of 100.
  EXPECT_EQ(lookups[0].query_values("id").size(), 100u);

  auto fewest = discover::streams(*w.app, {std::nullopt, std::nullopt, true, std::nullopt});
  ASSERT_TRUE(fewest) << fewest.error();
  // The same ceiling of 4000 holds when the pages are too long. The service repeats 2000 ids, so
  // reaching 4000 also shows that the walk does not remove repeated rows.
  EXPECT_EQ((*fewest)["items"].size(), 4000u);

  json hits = json::array();
  for (size_t i = 0; i < 2000; ++i) hits.push_back(search_item(std::to_string(i), i % 2 == 0));
  svc.script("GET", "/helix/search/channels", answers::json(200, json{{"data", hits}}.dump()), -1);
  auto channels = discover::channels(*w.app, "chan", std::nullopt, std::nullopt);
  ASSERT_TRUE(channels) << channels.error();
  // The channel list keeps at most the 100 rows it asked for, and the quick search below at most
  // its 12, however many arrive.
  EXPECT_EQ(channels->size(), 100u);
  auto search = discover::search(*w.app, "chan");
  ASSERT_TRUE(search) << search.error();
  EXPECT_LE(search->size(), 12u);
}

TEST(DiscoverStreams, AFewestListingThatANewerOneReplacedStops) {
  Service svc;
  testutil::World w(signed_in());
  English en;
  // Every page says more follow; answers wait until the newer listing began.
  json page = json::object();
  page["data"] = json::array();
  for (int i = 0; i < 100; ++i) page["data"].push_back(stream_item(std::to_string(i), 1));
  // A cursor on a full page invites the older walk to go on, so nothing but the newer listing can
  // stop it early.
  page["pagination"] = {{"cursor", "eyJvIjoxMDB9"}};
  // The page is turned into text once and the copy is kept in the lambda, so both held requests
  // get the same body.
  auto gate = svc.hold("GET", "/helix/streams", [body = page.dump()] { return answers::json(200, body); });
  Result<json> older, newer;
  std::thread a([&] { older = discover::streams(*w.app, {std::nullopt, std::nullopt, true, std::nullopt}); });
  ASSERT_TRUE(svc.wait_for_requests_to("/helix/streams", 1));
  // Started after the older listing's first request has arrived, which settles which of the two
  // counts as newer. The most-viewers kind replaces a fewest-viewers walk too.
  std::thread b([&] { newer = discover::streams(*w.app, {std::nullopt, std::nullopt, false, std::nullopt}); });
  ASSERT_TRUE(svc.wait_for_requests_to("/helix/streams", 2));
  gate->open();
  a.join();
  b.join();
  ASSERT_FALSE(older);
  // The replaced listing answers with an error and not with the cards gathered so far, so a caller
  // cannot take a partial list for a complete one.
  EXPECT_EQ(older.error(), "A newer listing replaced this one.");
  EXPECT_TRUE(newer) << newer.error();
  // One request from each listing: the older one noticed it was replaced before asking for its
  // second page.
  EXPECT_EQ(svc.count("/helix/streams"), 2u);
}

TEST(DiscoverChannels, FiltersByteForByteAndLiveFirst) {
  Service svc;
  testutil::World w(signed_in());
  json data = json::array(
      {search_item("1", false), search_item("2", true), search_item("3", false), search_item("4", true)});
  // Item 3 differs from the wanted language in letter case alone, and item 4 below has no game id.
  // Each can fail just one of the two filters.
  data[2]["broadcaster_language"] = "FI";
  data[3].erase("game_id");
  svc.script("GET", "/helix/search/channels", answers::json(200, json{{"data", data}}.dump()), 2);
  auto all = discover::channels(*w.app, " x ", std::nullopt, std::nullopt);
  ASSERT_TRUE(all) << all.error();
  std::vector<std::string> ids;
  for (const auto& c : *all) ids.push_back(c["id"]);
  // Live channels 2 and 4 move to the front, and within each group the service's order stays, so
  // the ordering has to be stable.
  EXPECT_EQ(ids, (std::vector<std::string>{"2", "4", "1", "3"}));
  auto filtered = discover::channels(*w.app, "x", std::string("743"), std::string("fi"));
  ASSERT_TRUE(filtered) << filtered.error();
  ids.clear();
  for (const auto& c : *filtered) ids.push_back(c["id"]);
  // Item 3 drops out because "FI" is not "fi", and item 4 because a missing game id does not match
  // a given one. Without filters both were kept.
  EXPECT_EQ(ids, (std::vector<std::string>{"2", "1"}));

  // Blank queries ask nothing, signed in or not.
  testutil::World out;
  // U+3000 is the wide space used in East Asian text; trimming has to know it, or this query would
  // count as text and be refused for lack of a sign-in.
  EXPECT_EQ(discover::channels(*out.app, " \t\u3000", std::nullopt, std::nullopt), json::array());
  EXPECT_EQ(discover::search(*out.app, "  "), json::array());
  EXPECT_EQ(discover::categories(*out.app, " "), json::array());
  // The two requests are those of the signed-in calls above; the blank queries added none.
  EXPECT_EQ(svc.count("/helix/search/channels"), 2u);
}

// --- search ---------------------------------------------------------------------------

TEST(DiscoverSearch, LiveFirstMostWatchedFirstTheServicesOrderOtherwise) {
  Service svc;
  testutil::World w(signed_in());
  // The service's order D, C, B, A; A has 500 viewers, B 0, C is missing
  // from the live lookup, D is offline.
  json data = json::array(
      {search_item("D", false), search_item("C", true), search_item("B", true), search_item("A", true)});
  // Serves both searches of this test, while the live lookup is scripted separately for each of
  // them.
  svc.script("GET", "/helix/search/channels", answers::json(200, json{{"data", data}}.dump()), 2);
  svc.script("GET", "/helix/streams",
             answers::json(200, json{{"data", json::array({stream_item("B", 0, ""), stream_item("A", 500)})}}.dump()));
  auto out = discover::search(*w.app, "x");
  ASSERT_TRUE(out) << out.error();
  std::vector<std::string> ids;
  for (const auto& h : *out) ids.push_back(h["id"]);
  // A leads with 500 viewers. C has no count and sorts as if it had 0, the same as B, so the
  // service's order puts C before B. D is offline and comes last.
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "C", "B", "D"}));
  EXPECT_EQ((*out)[0]["viewers"], 500);
  EXPECT_EQ((*out)[0]["game"], "Live game");
  EXPECT_EQ((*out)[2]["viewers"], 0);
  EXPECT_EQ((*out)[2]["game"], "Chess");  // the stream's category is empty
  // Sorting treats C's missing count as 0, but the answer keeps it null.
  EXPECT_TRUE((*out)[1]["viewers"].is_null());
  auto q = svc.requests_to("/helix/search/channels")[0];
  EXPECT_EQ(q.query_value("first"), "12");

  // A failing lookup: the search's order within each group.
  svc.script("GET", "/helix/streams", answers::error(500, "boom"));
  auto failed = discover::search(*w.app, "x");
  ASSERT_TRUE(failed) << failed.error();
  ids.clear();
  for (const auto& h : *failed) ids.push_back(h["id"]);
  // Without counts the live channels tie, so C, B, A keep the service's order. The failed lookup
  // costs the sorting by viewers and not the search itself.
  EXPECT_EQ(ids, (std::vector<std::string>{"C", "B", "A", "D"}));
}

// --- clips ------------------------------------------------------------------------------

TEST(DiscoverClips, QueryPairs) {
  // Durations are held between 5 and 60 seconds and written with one decimal: 2 gives 5.0, 75
  // gives 60.0 and 12.34 gives 12.3. A title is trimmed, and one that is blank is left out, not
  // sent empty.
  struct Case {
    std::optional<std::string> title;
    std::optional<double> duration;
    http::Pairs pairs;
  } cases[] = {
      {std::nullopt, 2, {{"broadcaster_id", "9"}, {"duration", "5.0"}}},
      {std::nullopt, 12.34, {{"broadcaster_id", "9"}, {"duration", "12.3"}}},
      {std::nullopt, 75, {{"broadcaster_id", "9"}, {"duration", "60.0"}}},
      {std::nullopt, 30, {{"broadcaster_id", "9"}, {"duration", "30.0"}}},
      {std::string(" \t "), std::nullopt, {{"broadcaster_id", "9"}}},
      {std::string("  hi  "), std::nullopt, {{"broadcaster_id", "9"}, {"title", "hi"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(twitch::clip_query("9", c.title, c.duration), c.pairs);

  std::string long_title;
  // 200 letters of two bytes each make 400 bytes, so a limit counted in bytes would give a
  // different result from one counted in characters.
  for (int i = 0; i < 200; ++i) long_title += "ä";
  auto pairs = twitch::clip_query("9", long_title, std::nullopt);
  ASSERT_EQ(pairs.size(), 2u);
  // The cut falls after 140 characters, here 280 bytes, and not in the middle of a letter.
  EXPECT_EQ(code_points(pairs[1].second), 140u);
  EXPECT_TRUE(valid_utf8(pairs[1].second));
}

TEST(DiscoverClips, DurationIsWrittenWithAPointUnderACommaLocale) {
  // A Finnish locale for C and C++ formatting alike, made for this test.
  testutil::TempDir dir;
  // The locale is compiled into a temporary directory, so the test needs neither an installed
  // Finnish locale nor the right to install one.
  std::string cmd = "localedef -i fi_FI -f UTF-8 " + (dir.path() / "fi_FI.UTF-8").string() + " >/dev/null 2>&1";
  bool have_c_locale = std::system(cmd.c_str()) == 0;
  const char* old_locpath = std::getenv("LOCPATH");
  // Copied at once, because the pointer from getenv may stop being valid when setenv changes the
  // variable.
  std::string saved_locpath = old_locpath ? old_locpath : "";
  if (have_c_locale) {
    ::setenv("LOCPATH", dir.path().c_str(), 1);
    have_c_locale = std::setlocale(LC_NUMERIC, "fi_FI.UTF-8") != nullptr;
  }
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  // The locale takes ownership of the facet, so there is no delete. A locale with a facet of one's
  // own has no name, and making it global leaves the C locale as setlocale set it; hence the two
  // separate steps.
  std::locale saved = std::locale::global(std::locale(std::locale::classic(), new Comma));
  auto pairs = twitch::clip_query("9", std::nullopt, 30);
  // Locales and environment are put back before the assertions, since a failing assertion returns
  // at once and would leave the comma in force for later tests.
  std::locale::global(saved);
  std::setlocale(LC_NUMERIC, "C");
  if (old_locpath) ::setenv("LOCPATH", saved_locpath.c_str(), 1);
  else ::unsetenv("LOCPATH");
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1].second, "30.0");
  // Without localedef the test fails here with a reason, rather than passing after half of the
  // check.
  EXPECT_TRUE(have_c_locale) << "localedef could not make fi_FI: only the C++ locale was checked";
}

TEST(DiscoverClips, CreateClipOutcomes) {
  // Unscripted requests get the service's normal answer, so a row with one reply and two posts,
  // such as "400 naming the title", fails first and then succeeds. The posts column shows whether
  // the command repeated the request.
  struct Case {
    const char* name;
    std::vector<Reply> replies;  // the clip POSTs' answers, in order
    std::optional<std::string> title;
    std::optional<double> duration;
    const char* answer;  // "" for success
    size_t posts;
  } cases[] = {
      // A 5xx may come after the clip was made: a second request could
      // make another, so only a refusal that names the parameters repeats.
      {"500 with a title: no second request",
       {answers::error(500, "first"), answers::error(500, "second")},
       std::string("t"),
       30,
       "Clip failed: first",
       1},
      {"503 with a title: no second request",
       {answers::error(503, "busy"), answers::error(500, "second")},
       std::string("t"),
       30,
       "Clip failed: busy",
       1},
      {"429 with a title: no second request",
       {answers::rate_limited(1700000000), answers::error(500, "second")},
       std::string("t"),
       30,
       "Clip failed: ?",
       1},
      {"400 naming the duration: once more without title and duration",
       {answers::error(400, "The parameter \"duration\" was malformed"), answers::error(400, "second")},
       std::string("t"),
       30,
       "Clip failed: second",
       2},
      {"400 naming the title, then made",
       {answers::error(400, "Invalid title")},
       std::string("t"),
       std::nullopt,
       "",
       2},
      {"400 naming nothing: no second request",
       {answers::error(400, "first"), answers::error(400, "second")},
       std::string("t"),
       30,
       "Clip failed: first",
       1},
      {"500 without title and duration: at once",
       {answers::error(500, "first")},
       std::nullopt,
       std::nullopt,
       "Clip failed: first",
       1},
      {"500 without a message", {answers::json(500, "{}")}, std::nullopt, std::nullopt, "Clip failed: ?", 1},
      {"401 naming a scope", {answers::error(401, "Missing SCOPE: clips:edit")}, std::string("t"), 30, "NEED_SCOPE", 1},
      {"404 whatever its message",
       {answers::error(404, "gone")},
       std::nullopt,
       std::nullopt,
       "You can only clip while the channel is live.",
       1},
      {"a message saying offline",
       {answers::error(400, "Channel is OFFLINE")},
       std::string("t"),
       std::nullopt,
       "You can only clip while the channel is live.",
       1},
      {"202 without data still makes a card", {answers::json(202, "{}")}, std::nullopt, std::nullopt, "", 1},
      {"the service's own answer", {}, std::string("t"), 12.34, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service svc;
    testutil::World w(signed_in());
    English en;
    // Clips need a live channel; without this the service's own answer could not be a success.
    svc.set_live("2001", true);
    auto target = svc.channel("2001");
    ASSERT_TRUE(target);
    for (const auto& r : c.replies) svc.script("POST", "/helix/clips", r);
    auto out = discover::create_clip(w.shell, *w.app, target->login, c.title, c.duration);
    // Turns the result into one string, empty for success, so that both outcomes are compared in
    // one line and a surprise shows its text.
    EXPECT_EQ(out ? std::string() : out.error(), c.answer);
    auto posts = svc.requests_to("/helix/clips");
    ASSERT_EQ(posts.size(), c.posts);
    if (c.posts == 2) {
      // The repeat leaves out both parameters, even when the refusal named just one, so it cannot
      // be refused for the other.
      EXPECT_EQ(posts[1].query_value("title"), std::nullopt);
      EXPECT_EQ(posts[1].query_value("duration"), std::nullopt);
    }
    // Holds for the 401 row too: a missing scope is not cured by a new token, so the command
    // answers NEED_SCOPE and does not renew.
    EXPECT_EQ(svc.count("/oauth2/token"), 0u);
    // Copies the cards while the state is locked; the lock ends with the statement, so the checks
    // below do not hold up the app.
    auto cards = w.app->state.lock()->popups;
    if (std::string(c.answer).empty()) {
      ASSERT_EQ(cards.size(), 1u);
      EXPECT_EQ(cards[0].kind, "clip");
      EXPECT_EQ(cards[0].login, target->login);
      // Covers the 202 answer without data too, where the service named no clip.
      EXPECT_TRUE(cards[0].clip_url.starts_with("https://clips.twitch.tv/"));
      // The event is posted to the shell and not sent directly, so it appears once the posted work
      // has run.
      w.shell.run_posted();
      EXPECT_EQ(w.events(), (std::vector<std::string>{"popup-poke"}));
    } else {
      EXPECT_TRUE(cards.empty());
    }
  }
}

TEST(DiscoverClips, AClipCardStaysAtLeastEightSecondsUnlessCardsStayForGood) {
  // Settings below 8 are raised to 8 and larger ones stay: 3 gives 8, 20 gives 20. Zero means the
  // card stays for good, so raising it like the others would make the card vanish.
  const std::pair<uint64_t, uint64_t> cases[] = {{3, 8}, {7, 8}, {8, 8}, {20, 20}, {0, 0}};
  for (auto [setting, shown] : cases) {
    SCOPED_TRACE(setting);
    Service svc;
    app::Settings settings = signed_in();
    settings.popup_secs = setting;
    testutil::World w(settings);
    svc.set_live("2001", true);
    auto target = svc.channel("2001");
    ASSERT_TRUE(target);
    ASSERT_TRUE(discover::create_clip(w.shell, *w.app, target->login, std::nullopt, std::nullopt));
    auto cards = w.app->state.lock()->popups;
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].secs, shown);
  }
}

TEST(DiscoverClips, AClipRequestWithoutAnAnswerIsNotSentAgain) {
  Service svc;
  testutil::TempDir dir;
  app::AppState st;
  st.settings = signed_in();
  http::Options o;
  // The app is built by hand here because the test needs a client with a short timeout.
  o.timeout = std::chrono::milliseconds(300);
  app::App app(dir.path(), *http::Client::create(o), std::move(st));
  shell::FakeShell shell;
  svc.set_live("2001", true);
  // Five seconds is far beyond the 300 ms limit, so the client gives up although the service has
  // received the request.
  svc.delay("POST", "/helix/clips", std::chrono::seconds(5));
  auto out = discover::create_clip(shell, app, svc.channel("2001")->login, std::string("title"), 30.0);
  ASSERT_FALSE(out);
  // Silence does not prove that no clip was made, so a repeat could create a second one. The title
  // and duration in this call must not trigger the repeat that a 400 naming them would.
  EXPECT_EQ(svc.count("/helix/clips"), 1u);
  EXPECT_TRUE(app.state.lock()->popups.empty());
}

TEST(DiscoverClips, AServicesMessageIsCutAndMadeValid) {
  Service svc;
  testutil::World w(signed_in());
  English en;
  svc.set_live("2001", true);
  std::string message;
  // 5000 letters of two bytes each: far too long to show, and a cut at an odd byte would split
  // one.
  for (int i = 0; i < 5000; ++i) message += "é";
  svc.script("POST", "/helix/clips", answers::error(500, message));
  auto out = discover::create_clip(w.shell, *w.app, svc.channel("2001")->login, std::nullopt, std::nullopt);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().starts_with("Clip failed: éé"));
  // The limit applies to the whole text, with the "Clip failed: " in front included.
  EXPECT_LE(code_points(out.error()), 320u);
  EXPECT_TRUE(valid_utf8(out.error()));
}

TEST(DiscoverClips, OpenClipTakesOnlyTheServicesPages) {
  // Opening a page needs no sign-in, so an empty world is enough.
  testutil::World w;
  EXPECT_TRUE(discover::open_clip(*w.desktop, "https://clips.twitch.tv/Abc"));
  EXPECT_TRUE(discover::open_clip(*w.desktop, "https://www.twitch.tv/somechannel"));
  // Near misses that a loose check would accept: the wrong scheme, capitals in the host, no path
  // after the host, a longer host that starts with the right one, and a right-looking name before
  // "@", where the real host is what follows.
  for (const char* bad : {"http://clips.twitch.tv/Abc", "https://CLIPS.twitch.tv/Abc", "https://evil.example/",
                          "https://clips.twitch.tv", "javascript:alert(1)", "https://clips.twitch.tv.evil.com/Abc",
                          "https://www.twitch.tv.evil.com/", "https://www.twitch.tv@evil.com/"}) {
    SCOPED_TRACE(bad);
    auto r = discover::open_clip(*w.desktop, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "bad url");
  }
  // The list shows what reached the desktop: the two good addresses in order and none of the
  // refused ones.
  EXPECT_EQ(w.desktop->opened_urls(),
            (std::vector<std::string>{"https://clips.twitch.tv/Abc", "https://www.twitch.tv/somechannel"}));
}

// --- moderation ------------------------------------------------------------------------------

TEST(DiscoverModeration, PagesAndFailures) {
  json full = json::object();
  full["data"] = json::array();
  for (int i = 0; i < 100; ++i) full["data"].push_back(json{{"broadcaster_login", "Mod" + std::to_string(i)}});
  full["pagination"] = {{"cursor", "eyJvIjoxMDB9"}};
  // Having no rows does not mean the end; as long as a cursor comes along, the walk must ask for
  // the next page.
  json empty_with_cursor = json{{"data", json::array()}, {"pagination", {{"cursor", "eyJvIjoxMDB9"}}}};
  // The last page has no cursor, a login in capitals and a row without a login.
  json last = json{{"data", json::array({json{{"broadcaster_login", "LAST"}}, json{{"x", 1}}})}, {"pagination", {}}};
  // The first row shows the ceiling: 20 pages of 100 give 2000 logins, though the cursor still
  // promises more. In the second, a failure on page 2 fails the command, and the 100 logins
  // already read are not returned.
  struct Case {
    const char* name;
    std::vector<std::pair<Reply, int>> replies;
    size_t gets;
    std::optional<size_t> logins;  // none: the failure text below
    const char* text;
  } cases[] = {
      {"20 pages, all with a cursor", {{answers::json(200, full.dump()), -1}}, 20, 2000, ""},
      {"a 500 on page 2",
       {{answers::json(200, full.dump()), 1}, {answers::error(500, "x"), 1}},
       2,
       std::nullopt,
       "Twitch /moderation/channels: HTTP 500"},
      {"an empty page with a cursor goes on",
       {{answers::json(200, empty_with_cursor.dump()), 1}, {answers::json(200, last.dump()), 1}},
       2,
       2,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service svc;
    testutil::World w(signed_in());
    for (const auto& [r, times] : c.replies) svc.script("GET", "/helix/moderation/channels", r, times);
    auto out = discover::mod_channels(*w.app);
    // Checked before the outcome, so the number of pages counts for failures as well.
    EXPECT_EQ(svc.count("/helix/moderation/channels"), c.gets);
    if (!c.logins) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error(), c.text);
      continue;
    }
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)["logins"].size(), *c.logins);
    EXPECT_EQ((*out)["needScope"], false);
    if (*c.logins == 2) {
      // "LAST" is lower-cased, and the row without a login stays as an empty text.
      EXPECT_EQ((*out)["logins"], json::array({"last", ""}));
    }
    if (*c.logins == 2000) {
      EXPECT_EQ((*out)["logins"][0], "mod0");
    }
  }
  {
    SCOPED_TRACE("the sign-in lacks the scope");
    Service svc;
    testutil::World w(signed_in());
    svc.set_scopes("user:read:follows clips:edit");
    auto out = discover::mod_channels(*w.app);
    ASSERT_TRUE(out) << out.error();
    // A missing scope is a successful answer with needScope set, so the page can ask for the
    // permission and need not show an error. Renewing would not add a scope, hence no token
    // request.
    EXPECT_EQ(*out, (json{{"logins", json::array()}, {"needScope", true}}));
    EXPECT_EQ(svc.count("/oauth2/token"), 0u);
  }
}

TEST(DiscoverModeration, ModViewLogins) {
  EXPECT_EQ(twitch::checked_login("Some_User1"), "some_user1");
  // Letters, digits and underscores pass, and capitals are lowered. A hyphen, a non-ASCII letter,
  // a space, a slash or an empty text is refused outright, not cleaned up.
  for (const char* bad : {"", "a-b", "ä", "a b", "a/../b"}) {
    auto r = twitch::checked_login(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "bad login");
  }
}

// --- channel information ------------------------------------------------------------------------

TEST(DiscoverChannelInfo, NotFoundAsksNothingMore) {
  Service svc;
  testutil::World w(signed_in());
  English en;
  auto out = discover::channel_info(*w.app, "nobody_here");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Channel not found.");
  // The one request is the user lookup. The other parts need the id it returns, so they are not
  // asked for when it finds nobody.
  EXPECT_EQ(svc.requests().size(), 1u);
}

TEST(DiscoverChannelInfo, ALoginTheServiceWouldRefuseIsNotSent) {
  Service svc;
  testutil::World w(signed_in());
  English en;
  for (const char* login : {"@pikku", "foo?x=1", "", "a b"}) {
    auto out = discover::channel_info(*w.app, login);
    ASSERT_FALSE(out) << login;
    EXPECT_EQ(out.error(), "Channel not found.") << login;
  }
  // Unlike an unknown but well-formed name, these are turned down without a single request, though
  // the user sees the same text.
  EXPECT_TRUE(svc.requests().empty());
}

TEST(DiscoverChannelInfo, AFailedPartIsNullAndCostsNoRenewal) {
  Service svc;
  testutil::World w(signed_in());
  // Makes the live part present, so the answer shows that good parts survive next to the two that
  // fail.
  svc.set_live("2001", true);
  auto target = *svc.channel("2001");
  svc.script("GET", "/helix/channels/followers", answers::error(401, "Invalid OAuth token"));
  svc.script("GET", "/helix/clips", answers::error(500, "x"));
  auto out = discover::channel_info(*w.app, target.login);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE((*out)["followers"].is_null());
  // Failed clips become an empty list while failed followers become null, so a reader can go
  // through the clips without a check but must expect a missing follower count.
  EXPECT_EQ((*out)["clips"], json::array());
  EXPECT_EQ((*out)["live"]["user_id"], "2001");
  EXPECT_TRUE((*out)["following"].is_boolean());
  EXPECT_EQ((*out)["id"], "2001");
  // The 401 on the followers part is taken as that part failing, not as an expired sign-in, since
  // the user lookup had just accepted the token.
  EXPECT_EQ(svc.count("/oauth2/token"), 0u);
}

TEST(DiscoverChannelInfo, PartsReadLeniently) {
  // Each row replaces the answer of one part and leaves the rest to the service. Null and empty
  // are kept apart: no archive gives null for lastLive, while an archive without a readable date
  // gives "".
  struct Case {
    const char* name;
    const char* path;
    const char* body;
    const char* key;
    json expected;
  } cases[] = {
      {"no archive", "/helix/videos", R"({"data":[]})", "lastLive", nullptr},
      {"an archive item without a text created_at", "/helix/videos", R"({"data":[{"created_at":5}]})", "lastLive", ""},
      {"followers without a total", "/helix/channels/followers", R"({"data":[]})", "followers", 0},
      {"a fractional total", "/helix/channels/followers", R"({"total":2.5})", "followers", 0},
      {"a negative total", "/helix/channels/followers", R"({"total":-4})", "followers", 0},
      {"clips not an array", "/helix/clips", R"({"data":{}})", "clips", json::array()},
      {"a clip of 30 s without views", "/helix/clips", R"({"data":[{"id":"c","duration":30}]})", "clips",
       json::array({json{{"created_at", ""},
                         {"duration", 30.0},
                         {"id", "c"},
                         {"thumbnail", ""},
                         {"title", ""},
                         {"url", ""},
                         {"views", 0}}})},
      {"following: an empty list", "/helix/channels/followed", R"({"data":[]})", "following", false},
      {"not live", "/helix/streams", R"({"data":[]})", "live", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service svc;
    testutil::World w(signed_in());
    svc.script("GET", c.path, answers::json(200, c.body));
    auto out = discover::channel_info(*w.app, svc.channel("2001")->login);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)[c.key], c.expected);
    // JSON numbers compare by value, so 0 and 0.0 would pass as equal. Checking the type as well
    // makes sure that a bad total gives a whole 0.
    EXPECT_EQ((*out)[c.key].is_number_float(), c.expected.is_number_float());
  }
}

TEST(DiscoverChannelInfo, EveryPartHasFinishedBeforeItAnswers) {
  Service svc;
  testutil::World w(signed_in());
  auto target = *svc.channel("2001");
  // The archive answers only once the test lets it: the answer must carry it.
  auto gate = svc.hold("GET", "/helix/videos", [] {
    // The date is unique to this held answer, so finding it in the result shows that the command
    // waited for the archive part.
    return answers::json(200, R"({"data":[{"created_at":"2026-01-02T03:04:05Z"}],"pagination":{}})");
  });
  Result<json> out;
  std::thread t([&] { out = discover::channel_info(*w.app, target.login); });
  // Makes sure the archive request is really under way before the gate opens.
  ASSERT_TRUE(svc.wait_for_requests_to("/helix/videos", 1));
  gate->open();
  t.join();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)["lastLive"], "2026-01-02T03:04:05Z");
}

// --- images ----------------------------------------------------------------------------------------

TEST(DiscoverImages, TheFirstHundredIdsAndEachIdOnce) {
  Service svc;
  testutil::World w(signed_in());
  std::vector<std::string> ids{"2001", "2001"};
  // Makes 150 entries but 149 different ids, because "2001" stands there twice.
  for (int i = 0; i < 148; ++i) ids.push_back(std::to_string(90000 + i));
  auto out = discover::images(*w.app, ids);
  ASSERT_TRUE(out) << out.error();
  auto got = svc.requests_to("/helix/users");
  ASSERT_EQ(got.size(), 1u);
  // Repeats are removed before the cut. Cutting first would keep 100 entries, "2001" twice among
  // them, and send just 99 ids.
  EXPECT_EQ(got[0].query_values("id").size(), 100u);
  // The service knows one of the ids; the unknown ones are left out of the answer, not listed with
  // an empty picture.
  EXPECT_EQ(out->size(), 1u);
  EXPECT_TRUE((*out)["2001"].get<std::string>().ends_with(".png"));

  auto none = discover::images(*w.app, {});
  EXPECT_EQ(none, json::object());
  EXPECT_EQ(svc.count("/helix/users"), 1u);
  testutil::World out_world;
  // Even an empty list is refused without a sign-in, unlike the blank search queries, which answer
  // before that is looked at.
  EXPECT_FALSE(discover::images(*out_world.app, {}));
}

// --- bad input, through the command table ------------------------------------------------------

TEST(DiscoverBadInput, PageArgumentsAndServiceAnswersGiveClearTexts) {
  Service svc;
  testutil::World w(signed_in());
  English en;
  w.bridge();
  // Commands answer later, so the helper waits until the answer is there and then returns success
  // and value together.
  auto call = [&](const std::string& command, const json& args) {
    auto answer = w.shell.invoke(command, args);
    EXPECT_TRUE(testutil::eventually([&] { return answer->answered; })) << command;
    return std::pair{answer->ok, answer->value};
  };
  std::string long_query;
  for (int i = 0; i < 3000; ++i) long_query += "ä";
  // Rows that are a number, a text, an object with wrongly typed fields and null. Each must still
  // become a result with empty values.
  json odd_rows = json{{"data", json::array({1, "x", json{{"id", 5}, {"is_live", "yes"}}, nullptr})}};
  // One service and world serve the rows in turn, so a scripted answer has to be used up by its
  // own row. Rows without a script are decided by the arguments or by the service's normal answer.
  struct Case {
    const char* name;
    const char* command;
    json args;
    std::optional<std::pair<std::string, Reply>> script;  // path, answer
    bool ok;
    std::string starts;  // of the answer's text (failures) or its dump
  } cases[] = {
      {"query not a text", "search_channels", json{{"query", 5}}, std::nullopt, false,
       "invalid args `query` for command `search_channels`"},
      {"fewest missing", "discover_streams", json::object(), std::nullopt, false,
       "invalid args `fewest` for command `discover_streams`"},
      {"ids not texts", "discover_images", json{{"ids", json::array({1})}}, std::nullopt, false,
       "invalid args `ids` for command `discover_images`"},
      {"duration as a text", "create_clip", json{{"login", "x"}, {"duration", "30"}}, std::nullopt, false,
       "invalid args `duration` for command `create_clip`"},
      {"blank query", "search_channels", json{{"query", " \n "}}, std::nullopt, true, "[]"},
      {"a very long non-ASCII query", "discover_channels", json{{"query", long_query}}, std::nullopt, true, "[]"},
      {"an empty login", "channel_info", json{{"login", ""}}, std::nullopt, false, "Channel not found."},
      {"not JSON", "discover_top_games", json::object(),
       std::pair{std::string("/helix/games/top"), answers::not_json(200)}, false, "network error: "},
      {"rate limited", "discover_categories", json{{"query", "ch"}},
       std::pair{std::string("/helix/search/categories"), answers::rate_limited(0)}, false,
       "Twitch is limiting requests"},
      {"rows of the wrong types", "search_channels", json{{"query", "x"}},
       std::pair{std::string("/helix/search/channels"), answers::json(200, odd_rows.dump())}, true,
       R"([{"game":"","id":"","image":"","live":false)"},
      {"data not an array", "discover_channels", json{{"query", "x"}},
       std::pair{std::string("/helix/search/channels"), answers::json(200, R"({"data":{}})")}, true, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.script) svc.script("GET", c.script->first, c.script->second);
    auto [ok, value] = call(c.command, c.args);
    EXPECT_EQ(ok, c.ok) << value.dump();
    // A plain text is taken without the quotes a dump would add, so failure texts can be compared
    // directly; other values are compared by their dump, whose keys come in alphabetical order.
    std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    EXPECT_TRUE(text.starts_with(c.starts)) << text;
    EXPECT_TRUE(valid_utf8(text));
  }
  // After these bad arguments and odd answers the user is still signed in: none of them counts as
  // an expired login.
  EXPECT_TRUE(w.settings().auth.has_value());
}
