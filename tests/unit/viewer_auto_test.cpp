// Automatic tabs and raids on the fake clock: the streak tabs the pass opens
// and closes, raid guests, and a stream page that lands on another channel.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/globals.h"
#include "app/settings.h"
#include "app/tabs.h"
#include "app_test_util.h"
#include "claim/claim.h"
#include "live/tabs.h"
#include "main/setup.h"
#include "platform/runtime.h"
#include "shell/events.h"
#include "viewer/inner.h"
#include "viewer/viewer.h"

namespace {

using namespace std::chrono_literals;

app::Settings flamed_settings() {
  app::Settings s;
  s.auth = app::Auth{"access", "refresh", "42", "me", "Me"};
  for (const char* id : {"1", "2", "3"}) s.prefs[id] = app::Pref{false, "", true};
  s.streak_order = {"1", "2", "3"};
  return s;
}

struct Auto : testutil::World {
  explicit Auto(rt::FakeClock& clock) : testutil::World(flamed_settings(), clock) {
    shell::WindowSpec main = testutil::window_spec("main");
    EXPECT_TRUE(shell.create_window(main));  // hidden: closed to the tray
    auto st = app->state.lock();
    st->loaded = true;
    for (auto [id, login] : {std::pair{"1", "aa"}, std::pair{"2", "bb"}, std::pair{"3", "cc"}}) {
      st->followed.push_back(app::Channel{id, login, std::string(login) + "!", "", false});
    }
  }
  ~Auto() { settle(); }
  // Waits for the tasks the viewer started.
  void settle() { testutil::settle_tasks(); }
  // Raids need no sign-in; without one no profile request leaves the test.
  void sign_out() { app->state.lock()->settings.auth.reset(); }
  void live(std::vector<std::string> ids) {
    auto st = app->state.lock();
    st->live.clear();
    for (const auto& id : ids) {
      twitch::LiveStream s;
      s.user_id = id;
      s.user_login = id == "1" ? "AA" : id == "2" ? "bb" : "cc";
      s.user_name = s.user_login;
      st->live[id] = s;
    }
  }
  void pass() { viewer::reconcile_auto_tabs(shell, *app); }
  std::vector<std::string> logins() {
    std::vector<std::string> out;
    for (const auto& s : viewer::snapshot(shell).slots) out.push_back(s.login);
    return out;
  }
  uint32_t add(viewer::AutoKind kind, const std::string& login, uint64_t raid_seq = 0) {
    auto v = viewer::get(shell)->lock();
    viewer::Slot s;
    s.id = ++v->last_id;
    s.login = login;
    s.auto_kind = kind;
    s.raid_seq = raid_seq;
    v->slots.push_back(s);
    return s.id;
  }
};

TEST(AutoTabs, TheFirstTwoFlamedOpenInOrderAndAnOfflineOneGoesAfter180s) {
  rt::FakeClock clock;
  Auto w(clock);
  w.live({"1", "2", "3"});
  w.pass();
  // Closed to the tray: the first two of the order, muted, in the background.
  EXPECT_EQ(w.logins(), (std::vector<std::string>{"aa", "bb"}));
  for (const auto& s : viewer::snapshot(w.shell).slots) {
    EXPECT_TRUE(s.muted);
    EXPECT_EQ(s.auto_kind, viewer::AutoKind::Streak);
  }
  EXPECT_FALSE(w.shell.windows().at("main").visible);

  // On screen the active tab is occupied, so its grace counts.
  (void)w.shell.show_window("main", false);
  w.live({"2", "3"});
  w.app->state.lock()->offline_since["1"] = clock.now();
  clock.advance(179s);
  w.pass();
  EXPECT_EQ(w.logins(), (std::vector<std::string>{"aa", "bb"}));
  clock.advance(1s);
  w.pass();
  EXPECT_EQ(w.logins(), (std::vector<std::string>{"bb", "cc"}));
  EXPECT_NE(testutil::log_text().find("streak: closing offline auto tab 1"), std::string::npos);
}

TEST(AutoTabs, AFailedOpenIsToldOncePerChannelUntilTheSlotCountChanges) {
  rt::FakeClock clock;
  Auto w(clock);
  w.live({"1"});
  // Ten tabs of the user's, none playing: room for a stream, none for a tab.
  auto add_idle = [&](int n) {
    uint32_t id = w.add(viewer::AutoKind::Manual, "idle" + std::to_string(n));
    viewer::get(w.shell)->lock()->slots.back().offline = true;
    return id;
  };
  for (int i = 0; i < 10; ++i) add_idle(i);
  auto told = [&] {
    size_t errors = 0;
    for (const auto& e : w.shell.emitted()) errors += e.event == events::kViewerError;
    std::string log = testutil::log_text();
    size_t lines = 0;
    for (size_t at = log.find("streak open failed for aa"); at != std::string::npos;
         at = log.find("streak open failed for aa", at + 1)) {
      ++lines;
    }
    return std::pair{errors, lines};
  };
  const auto before = told();
  for (int i = 0; i < 3; ++i) w.pass();
  EXPECT_EQ(told().first, before.first + 1);
  EXPECT_EQ(told().second, before.second + 1);
  // Another slot: the count changed, so the refusal is told once more.
  add_idle(10);
  w.pass();
  w.pass();
  EXPECT_EQ(told().first, before.first + 2);
  EXPECT_EQ(told().second, before.second + 2);
  EXPECT_EQ(w.logins().size(), 11u);
}

TEST(AutoTabs, RaidGuestsGiveWayOldestRaidFirst) {
  rt::FakeClock clock;
  Auto w(clock);
  w.live({});
  w.add(viewer::AutoKind::Manual, "mine");
  uint32_t g3 = w.add(viewer::AutoKind::RaidGuest, "g3", 3);
  w.add(viewer::AutoKind::RaidGuest, "g1", 1);
  w.add(viewer::AutoKind::RaidGuest, "g2", 2);
  w.pass();
  EXPECT_EQ(w.logins(), (std::vector<std::string>{"mine", "g3"}));
  (void)g3;
  const std::string log = testutil::log_text();
  auto first = log.find("streak: evicting raid guest tab 3 (g1)");
  auto second = log.find("streak: evicting raid guest tab 4 (g2)");
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(first, second);
}

TEST(AutoTabs, ARaidGuestOfflineForTheWholeGraceGoes) {
  rt::FakeClock clock;
  Auto w(clock);
  w.live({});
  w.add(viewer::AutoKind::RaidGuest, "guest", 1);
  w.app->state.lock()->tab_offline_since["guest"] = clock.now();
  clock.advance(179s);
  w.pass();
  EXPECT_EQ(w.logins(), std::vector<std::string>{"guest"});
  clock.advance(1s);  // exactly the grace
  w.pass();
  EXPECT_TRUE(w.logins().empty());
}

TEST(AutoTabs, NothingBeforeTheFirstPollOrSignedOut) {
  rt::FakeClock clock;
  Auto w(clock);
  w.live({"1"});
  w.app->state.lock()->loaded = false;
  w.pass();
  EXPECT_TRUE(w.logins().empty());
}

TEST(AutoTabs, StreakOrderMergesTheGivenOrderWithTheStoredOne) {
  rt::FakeClock clock;
  Auto w(clock);
  {
    auto st = w.app->state.lock();
    st->settings.prefs["4"] = app::Pref{false, "", true};
    st->settings.streak_order = {"1", "3", "2"};
  }
  viewer::set_streak_order(w.shell, *w.app, {"2", "1", "9", "2"});
  EXPECT_EQ(w.settings().streak_order, (std::vector<std::string>{"2", "1", "3", "4"}));
}

// A pass asked for while one runs waits its turn: it never opens or evicts
// in the middle of the other.
TEST(AutoTabs, PassesRunOneAtATime) {
  rt::FakeClock clock;
  Auto w(clock);
  w.live({"1", "2"});
  std::vector<size_t> seen_by_nested;
  bool nested = false;
  w.shell.listen(events::kViewerState, [&](const json&) {
    if (nested) return;
    nested = true;
    w.pass();
    seen_by_nested.push_back(w.logins().size());
  });
  w.pass();
  ASSERT_EQ(seen_by_nested.size(), 1u);
  // The inner request did not run a pass of its own inside the outer one.
  EXPECT_EQ(seen_by_nested[0], 1u);
  EXPECT_EQ(w.logins(), (std::vector<std::string>{"aa", "bb"}));
}

TEST(Raids, WhichLoginsAPageMayName) {
  struct Case {
    std::string nav;
    std::string login;  // the slot's login afterwards
  };
  const Case cases[] = {
      {"x", "home"},
      {"xy", "xy"},
      {std::string(25, 'q'), std::string(25, 'q')},
      {std::string(26, 'q'), "home"},
      {"some-one", "home"},
      {"Some_Streamer", "some_streamer"},
      {"", "home"},
  };
  for (const auto& c : cases) {
    rt::FakeClock clock;
    Auto w(clock);
    w.sign_out();
    uint32_t id = w.add(viewer::AutoKind::Manual, "home");
    viewer::follow_page_channel(w.shell, id, c.nav);
    EXPECT_EQ(w.logins(), std::vector<std::string>{c.login}) << c.nav;
  }
}

TEST(Raids, TheSlotsOwnLoginInAnotherCaseChangesNothing) {
  rt::FakeClock clock;
  Auto w(clock);
  w.sign_out();
  ASSERT_TRUE(viewer::open_tab(w.shell, "Some_User", "Some User", "", false));
  w.shell.clear_records();
  viewer::follow_page_channel(w.shell, 1, "some_user");
  EXPECT_EQ(w.logins(), std::vector<std::string>{"Some_User"});
  for (const auto& c : w.shell.calls()) EXPECT_FALSE(c.starts_with("navigate")) << c;
}

TEST(Raids, AStreakTabRaidedBecomesAGuestAndItsChatFollows) {
  rt::FakeClock clock;
  Auto w(clock);
  w.sign_out();
  ASSERT_TRUE(viewer::open_tab(w.shell, "aa", "aa!", "", true));
  viewer::follow_page_channel(w.shell, 1, "Elsewhere");
  auto slot = viewer::snapshot(w.shell).slots.at(0);
  EXPECT_EQ(slot.login, "elsewhere");
  EXPECT_EQ(slot.auto_kind, viewer::AutoKind::RaidGuest);
  EXPECT_EQ(slot.raid_seq, 1u);
  EXPECT_EQ(w.shell.webviews().at("c1").url, viewer::chat_page_url("elsewhere"));
  EXPECT_NE(testutil::log_text().find("streak raid -> raid guest: aa -> elsewhere"), std::string::npos);

  // Into a flamed channel: it stays a streak tab.
  viewer::follow_page_channel(w.shell, 1, "BB");
  slot = viewer::snapshot(w.shell).slots.at(0);
  EXPECT_EQ(slot.auto_kind, viewer::AutoKind::Streak);
  EXPECT_EQ(slot.raid_seq, 0u);
}

TEST(Raids, AManualTabRaidedIntoAnOpenChannelGivesWayToIt) {
  rt::FakeClock clock;
  Auto w(clock);
  w.sign_out();
  ASSERT_TRUE(viewer::open_tab(w.shell, "there", "there", "", false));
  ASSERT_TRUE(viewer::open_tab(w.shell, "mine", "mine", "", false));
  ASSERT_TRUE(viewer::open_tab(w.shell, "last", "last", "", false));
  viewer::activate(w.shell, 2);
  ASSERT_EQ(viewer::snapshot(w.shell).active, 2u);
  viewer::follow_page_channel(w.shell, 2, "There");
  // No second tab of the channel: the raided tab closes and its place in
  // front goes to the tab that already shows the channel (not to the
  // rightmost, where a closed active tab's place goes).
  EXPECT_EQ(w.logins(), (std::vector<std::string>{"there", "last"}));
  EXPECT_EQ(viewer::snapshot(w.shell).active, 1u);
  EXPECT_FALSE(w.shell.webviews().count("s2"));
}

TEST(Raids, ALateProfileAnswerForASlotThatMovedOnIsDropped) {
  rt::FakeClock clock;
  Auto w(clock);
  w.sign_out();
  uint32_t id = w.add(viewer::AutoKind::Manual, "now_here");
  std::atomic<bool> done{false};
  w.shell.listen(events::kViewerState, [&](const json&) { done = true; });
  auto task = viewer::refresh_slot_profile(w.shell, id, "aa");  // "aa" is in the channel list: no request
  ASSERT_TRUE(task.wait_for(10s));
  w.shell.run_posted();  // the task's relayout runs on the main thread
  EXPECT_TRUE(done);
  EXPECT_EQ(viewer::snapshot(w.shell).slots.at(0).name, "");
}

// The live poll reads the raid guests, and the bonus pass the slots, on
// threads of their own: neither waits for the main thread to answer a
// question whose answer it has no use for.
TEST(AutoTabs, TheSlotListsThatOtherThreadsReadAskTheMainThreadNothing) {
  rt::FakeClock clock;
  Auto w(clock);
  w.add(viewer::AutoKind::RaidGuest, "guest", 1);
  w.add(viewer::AutoKind::Manual, "mine");
  w.shell.clear_records();
  EXPECT_EQ(live::tabs(w.shell)->raid_guest_logins(), std::vector<std::string>{"guest"});
  EXPECT_EQ(app::claim_tabs(viewer::get(w.shell))->slot_logins().size(), 2u);
  EXPECT_EQ(w.shell.calls(), std::vector<std::string>{});
}

}  // namespace
