// The live poll against the fake service on a fake clock: the loop's
// rhythm, wakes and failures; the pass's reads, paging and bookkeeping;
// go-live cards.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "app/channels_json.h"
#include "app/state.h"
#include "live/poll.h"
#include "live/popup.h"
#include "live_test_util.h"
#include "viewer/viewer.h"

using namespace std::chrono_literals;

namespace {

using testutil::LiveWorld;

// Returns a copy, so the caller can compare it while the loop's thread goes on changing the state.
// As a set it does not depend on the order of the live map.
std::set<std::string> live_ids(LiveWorld& w) {
  return w.with_state([](app::AppState& st) {
    std::set<std::string> out;
    for (const auto& [id, s] : st.live) out.insert(id);
    return out;
  });
}

// Taking the cards empties the queue, so a second call gives just those raised since. They are
// sorted because the order in which a pass raises cards is not part of what is tested.
std::vector<std::string> card_logins(LiveWorld& w) {
  std::vector<std::string> out;
  for (const json& card : live::popup_take(w.app())) out.push_back(card["login"].get<std::string>());
  std::sort(out.begin(), out.end());
  return out;
}

// One pass on the calling thread, without the loop and its waits. The result is true on success,
// which includes a pass that had nothing to ask because nobody is signed in.
live::PassResult pass(LiveWorld& w) { return live::poll_once(w.app(), w.shell()); }

// --- the loop ---------------------------------------------------------------

// Runs the loop on a thread until the test ends.
class Loop {
 public:
  // Without a pass of its own the loop runs the real one against the fake service.
  Loop(LiveWorld& w, std::function<live::PassResult()> pass = {}) : w_(w) {
    live::LoopControl control;
    control.pass = std::move(pass);
    control.stop = &stop_;
    auto app = w.world->app;
    // The thread uses stop_ through a pointer and the world through a reference, so both must
    // outlive it. The destructor joins before the members go, and a test must declare its
    // LiveWorld, and whatever its pass captures, before the Loop.
    thread_ = std::thread([this, app, control] { live::run_poll_loop(w_.shell(), app, control); });
  }
  ~Loop() {
    // The loop is normally asleep on the fake clock here, and nobody will advance it again. The
    // event has to end that wait, or the join would hang.
    stop_.set();
    thread_.join();
  }
  // Blocks until the loop waits on the clock.
  void settle() { ASSERT_TRUE(w_.clock.wait_for_sleepers(1)); }

 private:
  // Not owned.
  LiveWorld& w_;
  rt::Event stop_;
  std::thread thread_;
};

// The wait is the larger of the interval and 30 seconds: 1 gives 30, while 31 stays 31.
TEST(PollWait, FloorOfThirtySeconds) {
  struct Case {
    uint64_t interval, wait;
  } cases[] = {{0, 30}, {1, 30}, {30, 30}, {31, 31}, {900, 900}};
  for (auto c : cases) EXPECT_EQ(live::poll_wait(c.interval), std::chrono::seconds(c.wait)) << c.interval;
}

TEST(PollLoop, PassesFollowTheIntervalWithItsFloor) {
  for (uint64_t interval : {0, 30, 31, 900}) {
    SCOPED_TRACE(interval);
    LiveWorld w;
    w.put("1", true, false);
    w.with_state([&](app::AppState& st) { st.settings.interval_secs = interval; });
    const auto wait = live::poll_wait(interval);
    Loop loop(w);
    // The first pass runs without waiting, so one request is already there when the loop first
    // sleeps.
    loop.settle();
    EXPECT_EQ(w.count("/helix/streams/followed"), 1u);
    // One second short of the end. With interval 0 the wait is 30 s, so this stops at 29 s and the
    // loop must still be asleep.
    w.clock.advance(wait - 1s);
    EXPECT_EQ(w.clock.sleepers(), 1u);
    EXPECT_EQ(w.count("/helix/streams/followed"), 1u);
    w.clock.advance(1s);
    // The pass runs on the loop's thread, so the second request is awaited first; counting right
    // after advance() would race with it.
    ASSERT_TRUE(w.svc.wait_for_requests_to("/helix/streams/followed", 2));
    loop.settle();
    EXPECT_EQ(w.count("/helix/streams/followed"), 2u);
  }
}

TEST(PollLoop, ThreeWakesDuringAPassGiveOneExtraPass) {
  LiveWorld w;
  w.put("1", true, true);
  // Atomic because the loop's thread counts while the test reads. Declared before the loop, so it
  // is still there when the thread is joined.
  std::atomic<int> passes{0};
  Loop loop(w, [&] {
    // The old value is tested, so just the first pass sends wakes, and all three arrive before the
    // loop gets to its wait.
    if (passes++ == 0) {
      for (int i = 0; i < 3; ++i) w.app().poll_wake.notify();
    }
    return live::poll_once(w.app(), w.shell());
  });
  loop.settle();
  // The three wakes merge into one: the first pass plus a single extra one.
  EXPECT_EQ(passes.load(), 2);
  EXPECT_EQ(w.count("/helix/streams/followed"), 2u);

  // A wake while waiting ends the wait at once: one more pass, then asleep.
  w.app().poll_wake.notify();
  // Both conditions are needed: a sleeper alone could still be the wait that the wake is about to
  // end. The clock is not advanced, so nothing but the wake can have started the third pass.
  ASSERT_TRUE(testutil::eventually([&] { return passes.load() == 3 && w.clock.sleepers() == 1; }));
  EXPECT_EQ(passes.load(), 3);
}

// The "state" events the pages and the tray heard so far.
size_t states_sent(LiveWorld& w) {
  w.shell().run_posted();  // the loop's events reach the pages through the main thread
  // The event list is not cleared, so the count is the total since the world was built.
  auto events = w.world->events();
  return static_cast<size_t>(std::count(events.begin(), events.end(), std::string("state")));
}

TEST(PollLoop, NotSignedInAsksNothingKeepsTheStatusAndSendsNoState) {
  LiveWorld w(false);
  w.with_state([](app::AppState& st) { st.status = "kept"; });
  Loop loop(w);
  loop.settle();
  // Not even the validation request goes out when there is no sign-in.
  EXPECT_TRUE(w.svc.requests().empty());
  EXPECT_EQ(w.with_state([](app::AppState& st) { return st.status; }), "kept");
  EXPECT_EQ(states_sent(w), 0u);
}

// Only a cycle that changed what the pages show tells them: an idle
// program's pages and tray are not redrawn after every poll.
TEST(PollLoop, OnlyACycleThatChangedTheSnapshotSendsTheState) {
  LiveWorld w;
  w.put("1", true, true);
  w.put("2", true, false);
  // Read from the settings, so the test follows the default interval whatever it is.
  const auto wait = live::poll_wait(w.with_state([](app::AppState& st) { return st.settings.interval_secs; }));
  Loop loop(w);
  loop.settle();
  EXPECT_EQ(states_sent(w), 1u) << "the first pass lists the channels";

  // Total number of followed-streams requests so far; the loop's first pass made one.
  size_t passes = 1;
  // Runs exactly one more cycle: ends the wait, sees the request arrive, then lets the loop fall
  // asleep so that its events are out before they are counted.
  auto next_pass = [&] {
    w.clock.advance(wait);
    ASSERT_TRUE(w.svc.wait_for_requests_to("/helix/streams/followed", ++passes));
    loop.settle();
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    // A running total, not the number for this step: it starts at 1 from the first pass and goes
    // up by one at a step that changes something. A scripted failure answers one request, so the
    // repeated failure scripts it again.
    size_t states;  // sent by the end of the pass
  } cases[] = {
      {"nothing changed", [] {}, 1},
      {"nothing changed again", [] {}, 1},
      {"a channel went live", [&] { w.svc.set_live("2", true); }, 2},
      {"still the same two", [] {}, 2},
      {"a viewer count changed", [&] { w.svc.update_channel("1", [](fake::Channel& c) { c.viewers = 99; }); }, 3},
      {"a failing read sets the status",
       [&] { w.svc.script("GET", "/helix/streams/followed", fake::answers::json(500, "{\"message\":\"down\"}")); }, 4},
      {"the same failure keeps the same status",
       [&] { w.svc.script("GET", "/helix/streams/followed", fake::answers::json(500, "{\"message\":\"down\"}")); }, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    next_pass();
    EXPECT_EQ(states_sent(w), c.states);
  }
}

// What a cycle leaves when its passes meet these answers of the
// followed-streams read (every other read answers normally).
TEST(PollLoop, ExpiredAnswersRenewOnceAndFailuresReachTheStatus) {
  // In the first row the 401 is followed by a normal answer: the loop renews the token and runs
  // the pass again, which makes two requests. A second 401 does not lead to a second renewal.
  struct Case {
    const char* name;
    std::vector<int> statuses;  // scripted answers to /streams/followed, in order
    bool refresh_refused;
    size_t passes;       // requests to /streams/followed
    std::string status;  // "" or a text the status must begin with
    bool logged;         // a "poll error: " line with this case's body
    bool live_kept;      // the earlier live set survives
  } cases[] = {
      {"renewed then fine", {401}, false, 2, "", false, false},
      {"renewed then other", {401, 500}, false, 2, "Twitch /streams/followed: HTTP 500", false, true},
      {"renewed then expired", {401, 401}, false, 2, "Login expired", false, true},
      {"renewal refused", {401}, true, 1, "Your Twitch login expired", false, false},
      {"other", {500}, false, 1, "Twitch /streams/followed: HTTP 500", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveWorld w;
    // The expected status texts are English, and the language is a global of the process, so it is
    // set back at the end of the round.
    app::LANG_EN.store(true);
    w.put("1", true, true);
    // Run directly, so that the loop's first pass already has a live set to keep or to lose.
    ASSERT_TRUE(pass(w));  // an earlier pass saw channel 1 live
    // Channel 1 now tells the outcomes apart: a pass that succeeds drops it from the live set, one
    // that fails leaves it there.
    w.svc.set_live("1", false);
    // The counts below must not include the direct pass.
    w.svc.clear_requests();
    // The log keeps the lines of earlier cases, so the case's name in the body makes sure a match
    // belongs to this one.
    const std::string body = std::string("{\"message\":\"case ") + c.name + "\"}";
    for (int status : c.statuses) {
      w.svc.script("GET", "/helix/streams/followed", fake::answers::json(status, body));
    }
    if (c.refresh_refused) w.svc.script("POST", "/oauth2/token", fake::answers::error(400, "Invalid refresh token"));
    {
      // The inner block ends the loop and joins its thread, so the state and the log are final
      // when they are read below.
      Loop loop(w);
      loop.settle();
    }
    EXPECT_EQ(w.count("/helix/streams/followed"), c.passes);
    // One renewal at most, and just where the first answer was a 401; a plain 500 does not touch
    // the token.
    EXPECT_EQ(w.count("/oauth2/token"), c.statuses.front() == 401 ? 1u : 0u);
    std::string status = w.with_state([](app::AppState& st) { return st.status; });
    if (c.status.empty()) {
      EXPECT_EQ(status, "");
    } else {
      EXPECT_TRUE(status.starts_with(c.status)) << status;
    }
    // The 500 that follows a renewal is expected in the status but not as this line; just the
    // plain 500 writes it.
    bool logged = testutil::log_text().find(
                      "[WARN] poll error: Twitch /streams/followed: HTTP 500 Internal Server Error " + body) !=
                  std::string::npos;
    EXPECT_EQ(logged, c.logged);
    if (!c.refresh_refused) {
      EXPECT_EQ(live_ids(w).count("1"), c.live_kept ? 1u : 0u);
    }
    app::LANG_EN.store(false);
  }
}

// The service wants a kept sign-in validated at start and hourly.
TEST(PollLoop, ValidatesTheSignInBeforeTheFirstPassThenHourly) {
  LiveWorld w;
  w.put("1", true, false);
  // 700 does not divide 3600, so the hour ends in the middle of a wait and validation can be told
  // apart from a pass.
  w.with_state([](app::AppState& st) { st.settings.interval_secs = 700; });
  Loop loop(w);
  loop.settle();
  auto requests = w.svc.requests();
  // Stops the test here if there are too few requests to index.
  ASSERT_GE(requests.size(), 2u);
  // Being the very first request, it shows that no pass used the token before it was validated.
  EXPECT_EQ(requests[0].path, "/oauth2/validate");
  EXPECT_EQ(requests[0].header("authorization"), std::string("OAuth ") + fake::kAccessToken);
  EXPECT_EQ(w.count("/oauth2/validate"), 1u);
  EXPECT_EQ(w.count("/oauth2/token"), 0u);

  // Passes at 700 s steps; the hour falls inside the sixth wait.
  for (size_t n = 2; n <= 6; ++n) {
    w.clock.advance(700s);
    ASSERT_TRUE(w.svc.wait_for_requests_to("/helix/streams/followed", n));
    loop.settle();
  }
  EXPECT_EQ(w.count("/oauth2/validate"), 1u);
  w.clock.advance(99s);  // 3599 s
  EXPECT_EQ(w.clock.sleepers(), 1u);
  EXPECT_EQ(w.count("/oauth2/validate"), 1u);
  // 3600 s: the loop wakes in the middle of its wait for the validation alone.
  w.clock.advance(1s);
  ASSERT_TRUE(w.svc.wait_for_requests_to("/oauth2/validate", 2));
  loop.settle();
  EXPECT_EQ(w.count("/helix/streams/followed"), 6u);  // the wait went on to its own end
  // 3600 + 600 = 4200 s, the time at which the seventh pass was due all along. Validation did not
  // restart the wait.
  w.clock.advance(600s);
  ASSERT_TRUE(w.svc.wait_for_requests_to("/helix/streams/followed", 7));
  loop.settle();
  EXPECT_EQ(w.count("/oauth2/validate"), 2u);
}

// A token the service no longer honours runs the one refresh rule.
TEST(PollLoop, ValidationMeetingAnExpiredTokenRenewsIt) {
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused);
    LiveWorld w;
    app::LANG_EN.store(true);
    w.put("1", true, false);
    // The token kept in the settings stays the same, so the validation request is the one that
    // finds it no longer works.
    w.svc.expire_access_token();
    if (refused) w.svc.script("POST", "/oauth2/token", fake::answers::error(400, "Invalid refresh token"));
    {
      Loop loop(w);
      loop.settle();
    }
    // The renewed token is not validated again straight away.
    EXPECT_EQ(w.count("/oauth2/validate"), 1u);
    EXPECT_EQ(w.count("/oauth2/token"), 1u);
    auto auth = w.with_state([](app::AppState& st) { return st.settings.auth; });
    if (refused) {
      // A refused renewal signs the user out, which is why the pass that follows asks the service
      // nothing.
      EXPECT_FALSE(auth.has_value());
      EXPECT_EQ(w.with_state([](app::AppState& st) { return st.status; }), "Your Twitch login expired – log in again.");
      EXPECT_EQ(w.count("/helix/streams/followed"), 0u);
    } else {
      ASSERT_TRUE(auth.has_value());
      // The new token has to be stored in the settings, as later passes take it from there.
      EXPECT_EQ(auth->access_token, w.svc.access_token());
      // The pass already used the renewed token: no 401 and no second renewal.
      EXPECT_EQ(w.count("/helix/streams/followed"), 1u);
    }
    app::LANG_EN.store(false);
  }
}

// The read that failed and the loop must not both report it.
TEST(PollLoop, AFailedPassWritesOneWarnLine) {
  const fake::Reply failures[] = {fake::answers::error(503, "down"), fake::answers::rate_limited(0),
                                  fake::answers::not_json(200)};
  for (const auto& reply : failures) {
    SCOPED_TRACE(reply.status);
    LiveWorld w;
    w.put("1", true, true);
    w.svc.script("GET", "/helix/streams/followed", reply);
    // The log is shared by all tests in the process and grows, so just the text written after this
    // point is counted.
    const size_t before = testutil::log_text().size();
    {
      Loop loop(w);
      loop.settle();
    }
    // A failed read is not tried again within the same cycle.
    ASSERT_EQ(w.count("/helix/streams/followed"), 1u);
    const std::string lines = testutil::log_text().substr(before);
    size_t warns = 0;
    // Going on from at + 1 steps past the match just counted.
    for (size_t at = lines.find("[WARN]"); at != std::string::npos; at = lines.find("[WARN]", at + 1)) ++warns;
    EXPECT_EQ(warns, 1u) << lines;
    EXPECT_NE(lines.find("[WARN] poll error: "), std::string::npos) << lines;
  }
}

// --- the pass --------------------------------------------------------------

TEST(PollPass, NobodySignedInAsksNothing) {
  LiveWorld w(false);
  w.put("1", true, true);
  // Having nobody signed in is not an error, but loaded stays false because nothing was read.
  EXPECT_TRUE(pass(w));
  EXPECT_TRUE(w.svc.requests().empty());
  EXPECT_FALSE(w.with_state([](app::AppState& st) { return st.loaded; }));
}

// Five channels cover the ways to get a card or not. The first pass just learns who is live; the
// second compares with it, and a card needs both a change to live and an enabled preference.
TEST(PollPass, FirstPassRaisesNoCardThenOnePerNewlyLiveEnabledChannel) {
  LiveWorld w;
  w.put("1", true, true, "Alpha");     // live from the start, enabled
  w.put("2", true, false, "Bravo");    // goes live, enabled, own sound
  w.put("3", true, false, "Charlie");  // goes live, notifications off
  w.put("4", true, false, "Delta");    // goes live, no preference at all
  w.put("5", false, false, "Echo");    // hand-added, goes live, enabled
  w.enable("1");
  w.enable("2", "file:/tmp/own.wav");
  w.enable("5");
  w.with_state([](app::AppState& st) {
    // Creates a preference entry for channel 3 without enabling it, unlike channel 4, which has no
    // entry.
    st.settings.prefs["3"].auto_ = true;
    // Channel 5 is not followed, so without this entry the pass would not know about it.
    st.settings.manual.push_back(app::Manual{"5", "ch5", "Echo"});
  });

  ASSERT_TRUE(pass(w));
  // Channel 1 is live and enabled, and still gets no card: it was live before the program looked.
  EXPECT_TRUE(live::popup_take(w.app()).empty());
  EXPECT_TRUE(w.sounds().empty());
  EXPECT_TRUE(w.with_state([](app::AppState& st) { return st.loaded; }));
  EXPECT_EQ(live_ids(w), (std::set<std::string>{"1"}));

  for (const char* id : {"2", "3", "4", "5"}) w.svc.set_live(id, true);
  ASSERT_TRUE(pass(w));
  // Channel 1 was live before, 3 has its notifications off and 4 has no preference, which leaves 2
  // and 5.
  EXPECT_EQ(card_logins(w), (std::vector<std::string>{"ch2", "ch5"}));
  auto sounds = w.sounds();
  std::sort(sounds.begin(), sounds.end());
  // Channel 5 has no sound of its own and falls back to the default one.
  EXPECT_EQ(sounds, (std::vector<std::string>{"file:/tmp/own.wav", "win:Default"}));

  // Nothing new on the next pass.
  ASSERT_TRUE(pass(w));
  EXPECT_TRUE(live::popup_take(w.app()).empty());
}

TEST(PollPass, CardCarriesTheStreamAndTheChannelImage) {
  LiveWorld w;
  w.put("7", true, false, "Golf");
  w.enable("7");
  // Sees the channel offline first, since a first pass raises no cards.
  ASSERT_TRUE(pass(w));
  w.svc.update_channel("7", [](fake::Channel& c) {
    c.live = true;
    c.viewers = 1234;
    c.title = "<b>bold</b>";
  });
  ASSERT_TRUE(pass(w));
  json cards = live::popup_take(w.app());
  ASSERT_EQ(cards.size(), 1u);
  const json& card = cards[0];
  EXPECT_EQ(card["name"], "Golf");
  EXPECT_EQ(card["login"], "ch7");
  // The markup comes through unchanged, so whatever shows the card has to treat the title as text.
  EXPECT_EQ(card["title"], "<b>bold</b>");
  EXPECT_EQ(card["game"], "Chess");
  EXPECT_EQ(card["viewers"], 1234);
  EXPECT_EQ(card["secs"], 10);
  EXPECT_EQ(card["kind"], "");
  std::string image = w.with_state([](app::AppState& st) { return st.followed.at(0).image; });
  EXPECT_FALSE(image.empty());
  // The card uses the image stored in the channel's row.
  EXPECT_EQ(card["image"], image);
}

TEST(PollPass, BackFromAShortBreakRaisesNoCard) {
  // The limit itself raises a card: 599 s offline counts as a break, 600 s as a new stream.
  struct Case {
    std::chrono::seconds offline;
    bool card;
  } cases[] = {{599s, false}, {600s, true}, {601s, true}, {86400s, true}};
  for (auto c : cases) {
    SCOPED_TRACE(c.offline.count());
    LiveWorld w;
    w.put("1", true, true);
    w.enable("1");
    ASSERT_TRUE(pass(w));
    w.svc.set_live("1", false);
    ASSERT_TRUE(pass(w));  // offline from here
    w.svc.set_live("1", true);
    // The offline time runs from the pass that first saw the channel offline, so the clock moves
    // after that pass. The service already says live, but nothing reads it until the next pass.
    w.clock.advance(c.offline);
    ASSERT_TRUE(pass(w));
    EXPECT_EQ(live::popup_take(w.app()).size(), c.card ? 1u : 0u);
    // Once the channel is live again its offline time is dropped, whether or not a card was
    // raised.
    EXPECT_FALSE(w.with_state([](app::AppState& st) { return st.offline_since.count("1") > 0; }));
  }
}

TEST(PollPass, OfflineTimesAreKeptForOneDay) {
  LiveWorld w;
  w.put("1", true, true);
  ASSERT_TRUE(pass(w));
  w.svc.set_live("1", false);
  ASSERT_TRUE(pass(w));
  auto kept = [&] { return w.with_state([](app::AppState& st) { return st.offline_since.count("1") > 0; }); };
  // This pass sees the channel offline again and must not stamp a new time; if it did, the entry
  // would start another day and outlive the check below.
  w.clock.advance(86399s);
  ASSERT_TRUE(pass(w));
  EXPECT_TRUE(kept());
  // Exactly 86400 s: the entry goes when the day is full, not a second later.
  w.clock.advance(1s);
  ASSERT_TRUE(pass(w));
  EXPECT_FALSE(kept());
}

TEST(PollPass, ListIsRefetchedOnlyWhenOlderThanTenMinutes) {
  LiveWorld w;
  w.put("1", true, false);
  ASSERT_TRUE(pass(w));
  EXPECT_EQ(w.count("/helix/channels/followed"), 1u);
  // At exactly 600 s the list still counts as fresh.
  w.clock.advance(600s);
  ASSERT_TRUE(pass(w));
  EXPECT_EQ(w.count("/helix/channels/followed"), 1u);
  // 601 s since the list was fetched. The pass in between did not renew its age, or this one would
  // find it a second old.
  w.clock.advance(1s);
  ASSERT_TRUE(pass(w));
  EXPECT_EQ(w.count("/helix/channels/followed"), 2u);
  // The avatar came with the first refetch only: one "me", two image lookups.
  EXPECT_EQ(w.count("/helix/users"), 3u);
  EXPECT_FALSE(w.with_state([](app::AppState& st) { return st.avatar; }).empty());
}

// Covers the merge and the order together: hand-added channels join the followed ones, an id
// already in the list is not added again, and names are compared in lower case.
TEST(PollPass, ListMergesHandAddedChannelsAndSortsByName) {
  LiveWorld w;
  w.put("1", true, false, "beta");
  w.put("2", true, false, "\xC3\x84ppel");  // "Äppel": sorts by its lower case, after ASCII
  w.put("3", true, false, "Alpha");
  w.put("4", false, false, "alpha");  // hand-added, same lower-case name: after the followed one
  w.with_state([](app::AppState& st) {
    // Channel 1 is already followed and channel 4 is entered twice, so just one of these three
    // entries adds a row.
    st.settings.manual = {{"4", "ch4", "alpha"}, {"1", "ch1", "beta"}, {"4", "ch4", "alpha again"}};
  });
  ASSERT_TRUE(pass(w));
  auto rows = w.with_state([](app::AppState& st) { return st.followed; });
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& c : rows) got.emplace_back(c.id, c.manual);
  // Alpha, alpha, beta, then Äppel, whose first byte is above ASCII. Channel 1 keeps its followed
  // row, so its manual flag is false.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{{"3", false}, {"4", true}, {"1", false}, {"2", false}}));
  // Of two entries with the same id the first one counts, so "alpha again" is dropped.
  EXPECT_EQ(rows[1].name, "alpha");
}

// Followed channels get their live state from the paged followed-streams read, 100 + 100 + 50
// rows. Hand-added ones are asked for by id, a hundred to a request, and the followed-streams read
// is still made once and comes back empty.
TEST(PollPass, FollowedChannelsAndHandAddedOnesAreReadInHundreds) {
  struct Case {
    const char* name;
    bool followed;
    size_t followed_pages, stream_requests;
  } cases[] = {
      {"250 followed, all live", true, 3, 0},
      {"250 hand-added, all live", false, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveWorld w;
    std::vector<app::Manual> manual;
    for (int i = 0; i < 250; ++i) {
      std::string id = std::to_string(10000 + i);
      w.put(id, c.followed, true);
      if (!c.followed) manual.push_back({id, "ch" + id, "Ch" + id});
    }
    w.with_state([&](app::AppState& st) { st.settings.manual = manual; });
    ASSERT_TRUE(pass(w));
    EXPECT_EQ(w.count("/helix/streams/followed"), c.followed_pages);
    auto streams = w.svc.requests_to("/helix/streams");
    ASSERT_EQ(streams.size(), c.stream_requests);
    for (size_t i = 0; i < streams.size(); ++i) {
      // 250 ids split into 100, 100 and 50.
      EXPECT_EQ(streams[i].query_values("user_id").size(), i < 2 ? 100u : 50u);
      EXPECT_EQ(streams[i].query_value("first"), "100");
    }
    EXPECT_EQ(w.count("/helix/users"), 1u + 3u);  // "me", then the images of 250 channels
    EXPECT_EQ(live_ids(w).size(), 250u);
  }
}

// Paging goes on while at most 5000 channels (2000 streams) were collected,
// however many rows the service put on each page.
TEST(PollPass, PagingStopsAtItsCap) {
  // The cap is tested after a whole page, so the last page may go past it. With full pages, 50
  // pages make 5000 channels, which still allows page 51. With 60 rows, 83 pages make 4980 and
  // page 84 ends at 5040; for streams, 33 pages make 1980 and page 34 ends at 2040.
  struct Case {
    size_t page_rows;  // 0: full pages of 100
    size_t channel_pages, channels, stream_pages, streams;
  } cases[] = {
      {0, 51, 5100, 21, 2100}, {60, 84, 5040, 34, 2040},  // short pages: the cap still counts rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page_rows);
    LiveWorld w;
    // 5250 channels and 2150 live ones are more than either case collects, so the walks end at the
    // cap and not because the rows ran out.
    for (int i = 0; i < 5250; ++i) w.put(std::to_string(100000 + i), true, i < 2150);
    w.svc.set_page_cap(c.page_rows);
    ASSERT_TRUE(pass(w));
    auto pages = w.svc.requests_to("/helix/channels/followed");
    ASSERT_EQ(pages.size(), c.channel_pages);
    EXPECT_FALSE(pages[0].query_value("after").has_value());
    // The program asks for 100 rows even when the service then hands out fewer.
    EXPECT_EQ(pages[0].query_value("first"), "100");
    EXPECT_TRUE(pages[1].query_value("after").has_value());
    EXPECT_EQ(w.with_state([](app::AppState& st) { return st.followed.size(); }), c.channels);
    EXPECT_EQ(w.count("/helix/streams/followed"), c.stream_pages);
    EXPECT_EQ(live_ids(w).size(), c.streams);
  }
}

TEST(PollPass, CursorsWithoutRowsDoNotHoldThePass) {
  LiveWorld w;
  w.put("1", true, true);
  w.svc.script("GET", "/helix/streams/followed",
               fake::answers::json(200, R"({"data":[],"pagination":{"cursor":"again"}})"), -1);
  ASSERT_TRUE(pass(w));
  // An empty page ends the walk although it names a next one. The cap counts rows, so following
  // such cursors would not reach it.
  EXPECT_EQ(w.count("/helix/streams/followed"), 1u);
  EXPECT_TRUE(live_ids(w).empty());
}

TEST(PollPass, OddStreamRowsAreReadLeniently) {
  LiveWorld w;
  w.put("1", true, false);
  w.svc.script("GET", "/helix/streams/followed", fake::answers::json(200, R"({"data":[
      {"user_id":"1","user_login":7,"viewer_count":"many","title":null},
      {"user_login":"nobody","viewer_count":3},
      {"user_id":"","user_login":"empty"},
      42, null, "text", [1]],
      "pagination":{"cursor":17}})"));
  ASSERT_TRUE(pass(w));
  // Seven rows, one kept: the others have no id or an empty one, or are not objects at all.
  auto live = w.with_state([](app::AppState& st) { return st.live; });
  ASSERT_EQ(live.size(), 1u);
  // A field of the wrong type is read as missing and does not cost the row: the number 7 as login
  // gives an empty text, "many" gives no viewer count.
  EXPECT_EQ(live.at("1").user_login, "");
  EXPECT_EQ(live.at("1").viewer_count, std::nullopt);
  EXPECT_EQ(live.at("1").title, "");
  EXPECT_EQ(w.count("/helix/streams/followed"), 1u);  // a cursor that is not a text ends the list

  // An object where the list of rows should be counts as no rows. The pass still succeeds, so the
  // live set is emptied rather than kept.
  w.svc.script("GET", "/helix/streams/followed", fake::answers::json(200, R"({"data":{"user_id":"1"}})"));
  ASSERT_TRUE(pass(w));
  EXPECT_TRUE(live_ids(w).empty());
}

TEST(PollPass, ChannelListedOnTwoPagesShowsTwiceAndRaisesOneCard) {
  LiveWorld w;
  w.put("1", true, false, "One");
  w.enable("1");
  const char* page1 = R"({"data":[{"broadcaster_id":"1","broadcaster_login":"ch1","broadcaster_name":"One"}],
                          "pagination":{"cursor":"p2"}})";
  const char* page2 = R"({"data":[{"broadcaster_id":"1","broadcaster_login":"ch1","broadcaster_name":"One"},
                                  {"broadcaster_login":"noid","broadcaster_name":"No id"}],"pagination":{}})";
  // Each of the two passes below fetches both pages, so the pair is scripted twice, in the order
  // it is asked for.
  for (int round = 0; round < 2; ++round) {
    w.svc.script("GET", "/helix/channels/followed", fake::answers::json(200, page1));
    w.svc.script("GET", "/helix/channels/followed", fake::answers::json(200, page2));
  }
  ASSERT_TRUE(pass(w));
  // Makes the list count as not fetched, so the second pass reads it again without moving the
  // clock.
  w.with_state([](app::AppState& st) { st.followed_at.reset(); });
  w.svc.set_live("1", true);
  ASSERT_TRUE(pass(w));
  auto pages = w.svc.requests_to("/helix/channels/followed");
  // Two passes with two pages each.
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[1].query_value("after"), "p2");
  json channels = w.with_state([](app::AppState& st) { return app::channel_list_json(st); });
  // The channel keeps both its rows, while the row without an id is dropped.
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[0], channels[1]);
  EXPECT_EQ(channels[0]["live"]["user_id"], "1");
  // Cards go by channel id and not by row, so the doubled row does not double the card.
  EXPECT_EQ(live::popup_take(w.app()).size(), 1u);
}

TEST(PollPass, ChannelThatChangesItsLoginShowsTheNewOne) {
  LiveWorld w;
  w.put("1", true, true);
  ASSERT_TRUE(pass(w));
  w.svc.update_channel("1", [](fake::Channel& c) { c.login = "renamed"; });
  // Past the ten minutes the list is kept, so the new login is read.
  w.clock.advance(601s);
  ASSERT_TRUE(pass(w));
  json channels = w.with_state([](app::AppState& st) { return app::channel_list_json(st); });
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[0]["login"], "renamed");
  EXPECT_EQ(channels[0]["live"]["user_login"], "renamed");
  EXPECT_TRUE(live::popup_take(w.app()).empty());  // the same channel, still live
}

TEST(PollPass, FailedReadsLeaveTheStateAsItWas) {
  struct Case {
    const char* path;
    bool list_renewed;
  } cases[] = {
      {"/helix/channels/followed", false},
      {"/helix/users", false},  // the image lookup ("me" is not asked: the avatar is known)
      {"/helix/streams/followed", true},
      {"/helix/streams", true},
  };
  // The rate limit's reset is given in Unix seconds, 30 s ahead by the real clock, not the fake
  // one. The pass is expected to fail, not to wait for it.
  const int64_t reset =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
      30;
  const std::pair<const char*, testsupport::Reply> failures[] = {
      {"500", fake::answers::error(500, "oops")},
      {"503", fake::answers::error(503, "down")},
      {"429", fake::answers::rate_limited(reset)},
  };
  for (const auto& c : cases) {
    for (const auto& [failure, reply] : failures) {
      SCOPED_TRACE(std::string(c.path) + " " + failure);
      LiveWorld w;
      w.put("1", true, true);
      w.put("2", false, false);
      // Without a hand-added channel there would be no /helix/streams request to fail.
      w.with_state([](app::AppState& st) { st.settings.manual = {{"2", "ch2", "Ch2"}}; });
      ASSERT_TRUE(pass(w));
      // Taken after a good pass, so there is a list time and a live set that a failing pass could
      // spoil.
      auto before = w.with_state([](app::AppState& st) { return std::pair(st.followed_at, st.live); });
      w.with_state([](app::AppState& st) { st.status = "old"; });
      // With channel 1 offline in the service, a pass that stored its live set in spite of the
      // failure would show.
      w.svc.set_live("1", false);
      // Makes the list stale, so the second pass reads the list and the images again and meets the
      // scripted failure on those paths too.
      w.clock.advance(601s);
      w.svc.script("GET", c.path, reply);
      auto outcome = pass(w);
      ASSERT_FALSE(outcome);
      // An outage or a rate limit must not look like an expired token, which would lead to a
      // renewal.
      EXPECT_FALSE(outcome.error().is_expired());

      w.with_state([&](app::AppState& st) {
        EXPECT_EQ(st.live, before.second);
        EXPECT_EQ(st.status, "old");
        EXPECT_TRUE(st.loaded);
        // The list is stored before the streams are read, so a failure in the streams leaves the
        // new list in place. A failed image lookup holds the list back as well.
        EXPECT_EQ(st.followed_at != before.first, c.list_renewed);
      });
    }
  }
}

TEST(PollPass, AnEmptyCursorEndsTheWalk) {
  for (const char* path : {"/helix/channels/followed", "/helix/streams/followed"}) {
    SCOPED_TRACE(path);
    LiveWorld w;
    w.put("1", true, true);
    // The page holds one row, so neither the rule for empty pages nor the cap can end the walk;
    // the cursor alone decides.
    std::string page =
        std::string(path) == "/helix/channels/followed"
            ? R"({"total":1,"data":[{"broadcaster_id":"1","broadcaster_login":"ch1","broadcaster_name":"Ch1"}],"pagination":{"cursor":""}})"
            : R"({"data":[{"user_id":"1","user_login":"ch1","user_name":"Ch1","type":"live"}],"pagination":{"cursor":""}})";
    w.svc.script("GET", path, fake::answers::json(200, page), -1);
    ASSERT_TRUE(pass(w));
    auto pages = w.svc.requests_to(path);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_FALSE(pages[0].query_value("after").has_value());
  }
}

TEST(PollPass, SignOutDuringAPassStoresNothing) {
  LiveWorld w;
  w.put("1", true, true);
  // Wraps the real fetch so that the sign-out lands in the middle of the pass: the pass has
  // already picked its token and finds a different state when it comes to store its results.
  live::FetchFor sign_out_midway = [&](const std::string& token) -> twitch::Fetch {
    twitch::Fetch real = twitch::helix_fetch(*w.app().client, token);
    // Holds its own copy of the real fetch, since the local one is gone when the factory returns.
    return [&w, real](std::string_view path, const http::Pairs& query) {
      if (path == "/streams/followed") {
        w.with_state([](app::AppState& st) {
          st.settings.auth.reset();
          st.followed.clear();
        });
      }
      return real(path, query);
    };
  };
  // A pass whose results are thrown away still counts as a success, so the loop has no error to
  // report.
  ASSERT_TRUE(live::poll_once(w.app(), w.shell(), sign_out_midway));
  w.with_state([](app::AppState& st) {
    EXPECT_TRUE(st.live.empty());
    EXPECT_FALSE(st.loaded);
    EXPECT_TRUE(st.followed.empty());
  });
}

TEST(PollPass, SignInChangeWhileTheListIsFetchedStoresNoList) {
  struct Case {
    const char* name;
    bool other_account;  // else a sign-out
  } cases[] = {{"sign-out", false}, {"another account", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveWorld w;
    w.put("1", true, true);
    // The change lands while the followed list is on its way.
    live::FetchFor change_midway = [&](const std::string& token) -> twitch::Fetch {
      twitch::Fetch real = twitch::helix_fetch(*w.app().client, token);
      return [&w, &c, real](std::string_view path, const http::Pairs& query) {
        // Changes the sign-in just before the list is asked for, while the request still goes out
        // with the old token.
        if (path == "/channels/followed") {
          w.with_state([&](app::AppState& st) {
            if (c.other_account) {
              // Somebody is still signed in, so checking just for a sign-in would store the first
              // account's list for the second. The user id has to be compared.
              st.settings.auth->user_id = "2000";
              st.settings.auth->login = "someone";
            } else {
              st.settings.auth.reset();
            }
          });
        }
        return real(path, query);
      };
    };
    ASSERT_TRUE(live::poll_once(w.app(), w.shell(), change_midway));
    w.with_state([](app::AppState& st) {
      EXPECT_TRUE(st.followed.empty());
      // With no fetch time stored, the list still counts as not fetched.
      EXPECT_FALSE(st.followed_at.has_value());
      EXPECT_TRUE(st.live.empty());
      EXPECT_FALSE(st.loaded);
    });
  }
}

TEST(PollPass, AutoSeenLoginsExpireAfterThreeMinutesOffline) {
  LiveWorld w;
  w.put("1", true, false);  // never live
  w.put("2", true, true);   // goes offline
  ASSERT_TRUE(pass(w));
  // Set after the first pass, so that the next pass is the first to judge these logins.
  w.with_state([](app::AppState& st) { st.auto_seen = {"ch1", "ch2"}; });
  w.svc.set_live("2", false);
  ASSERT_TRUE(pass(w));
  // Channel 1 has no offline time, as it was not seen live, and is dropped at once. Channel 2 went
  // offline in this very pass and starts its three minutes.
  EXPECT_EQ(w.with_state([](app::AppState& st) { return st.auto_seen; }), (std::set<std::string>{"ch2"}));
  w.clock.advance(179s);
  ASSERT_TRUE(pass(w));
  EXPECT_EQ(w.with_state([](app::AppState& st) { return st.auto_seen.size(); }), 1u);
  // 180 s: the limit itself already expires the login.
  w.clock.advance(1s);
  ASSERT_TRUE(pass(w));
  EXPECT_TRUE(w.with_state([](app::AppState& st) { return st.auto_seen.empty(); }));
}

TEST(PollPass, RaidGuestTabsGetTheirOfflineTimes) {
  LiveWorld w;
  w.put("1", false, true);   // raider guest, live
  w.put("2", false, false);  // raider guest, offline
  // Puts the slot straight into the viewer's state, without opening a tab. The lock is held until
  // the lambda returns, so the pass after it can take it.
  auto add_guest = [&](const std::string& login) {
    auto v = viewer::get(w.shell())->lock();
    viewer::Slot s;
    s.id = ++v->last_id;
    s.login = login;
    s.auto_kind = viewer::AutoKind::RaidGuest;
    v->slots.push_back(s);
  };
  add_guest("ch1");
  add_guest("ch2");
  // A leftover time for a login that has no tab.
  w.with_state([&](app::AppState& st) { st.tab_offline_since["gone"] = w.clock.now(); });
  ASSERT_TRUE(pass(w));
  auto first = w.with_state([](app::AppState& st) { return st.tab_offline_since; });
  // "gone" is dropped because no tab has that login, and ch1 gets no time because it is live.
  EXPECT_EQ(first.size(), 1u);
  ASSERT_TRUE(first.count("ch2"));
  auto streams = w.svc.requests_to("/helix/streams");
  ASSERT_EQ(streams.size(), 1u);
  // Guests are known by login and not by id, and both go into one request.
  EXPECT_EQ(streams[0].query_values("user_login"), (std::vector<std::string>{"ch1", "ch2"}));

  w.clock.advance(60s);
  ASSERT_TRUE(pass(w));  // the time it was first seen offline stays
  EXPECT_EQ(w.with_state([](app::AppState& st) { return st.tab_offline_since; }), first);

  w.svc.script("GET", "/helix/streams", fake::answers::error(500));
  // The guest check is a side matter: unlike the reads of the followed and hand-added channels,
  // its failure does not fail the pass. Clearing the times means a tab is not taken for offline
  // because of an outage.
  ASSERT_TRUE(pass(w));  // a failed check counts every guest as live
  EXPECT_TRUE(w.with_state([](app::AppState& st) { return st.tab_offline_since.empty(); }));

  // The lock is a temporary and is released at the end of this statement, before the pass runs.
  viewer::get(w.shell())->lock()->slots.clear();
  w.with_state([&](app::AppState& st) { st.tab_offline_since["ch2"] = w.clock.now(); });
  // With no guests left there is nobody to ask about, and the old times must still be cleared.
  ASSERT_TRUE(pass(w));
  EXPECT_TRUE(w.with_state([](app::AppState& st) { return st.tab_offline_since.empty(); }));
}

// --- the channel list for the pages ----------------------------------------

TEST(ChannelList, RowsCarryTheirPreferencesAndLiveStream) {
  LiveWorld w;
  w.put("1", true, false, "A");
  w.put("2", false, true, "B");  // hand-added and live
  w.put("3", true, true, "C");
  w.with_state([](app::AppState& st) {
    st.settings.manual = {{"2", "ch2", "B"}};
    // The fields are enabled, sound and auto, in that order.
    st.settings.prefs["2"] = app::Pref{true, "", false};
    st.settings.prefs["3"] = app::Pref{false, "win:Ring", true};
  });
  ASSERT_TRUE(pass(w));
  w.svc.set_live("3", false);  // live in the fake only: the list shows the last pass
  json list = w.with_state([](app::AppState& st) { return app::channel_list_json(st); });
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], "1");
  // Channel 1 has no preference entry, so the row shows the defaults.
  EXPECT_EQ(list[0]["enabled"], false);
  EXPECT_EQ(list[0]["sound"], "");
  EXPECT_EQ(list[0]["auto"], false);
  EXPECT_TRUE(list[0]["live"].is_null());
  EXPECT_EQ(list[1]["manual"], true);
  EXPECT_EQ(list[1]["enabled"], true);
  EXPECT_EQ(list[1]["live"]["user_login"], "ch2");
  EXPECT_EQ(list[2]["sound"], "win:Ring");
  EXPECT_EQ(list[2]["auto"], true);
  EXPECT_EQ(list[2]["live"]["viewer_count"], 5);
  // Live but not in the list: not shown.
  w.with_state([](app::AppState& st) { st.followed.pop_back(); });
  EXPECT_EQ(w.with_state([](app::AppState& st) { return app::channel_list_json(st); }).size(), 2u);
}

}  // namespace
