/*
 * Checks the tray menu from its contents to its effects. The first tests call tray_menu() directly
 * with a list of entries, a signed-in flag and a language flag, and compare ids, texts and
 * tooltip. The later ones run a whole test world, where the menu is built from the locked
 * application state, handed to a desktop that can be told to fail, and its choices are sent back
 * as events. State changes are made under the lock and the lock is released before the tray is
 * updated.
 */
#include <gtest/gtest.h>

#include "app/state.h"
#include "app/tray.h"
#include "app_test_util.h"
#include "viewer/viewer.h"

using app::TrayEntry;

namespace {
// The id is derived from the login, and an empty name falls back to the login, so most tests need
// to give only what they are about.
TrayEntry entry(const std::string& login, bool enabled, uint64_t viewers, std::string game = "Chess",
                std::string name = "") {
  TrayEntry e;
  e.enabled = enabled;
  e.stream.user_id = "id-" + login;
  e.stream.user_login = login;
  e.stream.user_name = name.empty() ? login : name;
  e.stream.game_name = std::move(game);
  e.stream.viewer_count = viewers;
  return e;
}
// Separators are shown as "---", so one comparison covers both the order of the rows and where the
// dividing line falls.
std::vector<std::string> ids(const app::TrayMenu& m) {
  std::vector<std::string> out;
  for (const auto& i : m.items) out.push_back(i.separator ? "---" : i.id);
  return out;
}
}  // namespace

TEST(TrayMenu, SignedOutShowsNoChannels) {
  // An entry is passed in although the signed-in flag is false: its row must be left out of the
  // menu, while the tooltip still counts it.
  auto m = app::tray_menu({entry("a", true, 5)}, false, false);
  EXPECT_EQ(ids(m), (std::vector<std::string>{"noop", "---", "open", "refresh", "quit"}));
  EXPECT_EQ(m.items[0].text, "Ei kirjautunut");
  EXPECT_FALSE(m.items[0].enabled);
  EXPECT_EQ(m.items[2].text, "Avaa Vimble");
  EXPECT_EQ(m.items[3].text, "Päivitä nyt");
  EXPECT_EQ(m.items[4].text, "Lopeta");
  EXPECT_EQ(m.tooltip, "Vimble – 1 livenä");
}

TEST(TrayMenu, NobodyLive) {
  auto fi = app::tray_menu({}, true, false);
  EXPECT_EQ(fi.items[0].text, "Kukaan ei ole livenä");
  // With nobody live the tooltip is the bare program name, without a zero.
  EXPECT_EQ(fi.tooltip, "Vimble");
  auto en = app::tray_menu({}, true, true);
  EXPECT_EQ(ids(en), (std::vector<std::string>{"noop", "---", "open", "refresh", "quit"}));
  EXPECT_EQ(en.items[0].text, "Nobody is live");
  EXPECT_EQ(en.items[2].text, "Open Vimble");
  EXPECT_EQ(en.items[3].text, "Refresh now");
  EXPECT_EQ(en.items[4].text, "Quit");
}

TEST(TrayMenu, OrderTextsAndCap) {
  std::vector<TrayEntry> entries;
  // The quiet channel has by far the most viewers, yet has to come after both enabled ones: the
  // enabled flag sorts first, then viewers downwards. The two entries with 50 viewers keep the
  // order they were given in.
  entries.push_back(entry("quiet", false, 9000));
  entries.push_back(entry("fav_small", true, 10, ""));
  entries.push_back(entry("fav_big", true, 500, "Chess", "Big & Bold"));
  entries.push_back(entry("tie_first", false, 50));
  entries.push_back(entry("tie_second", false, 50));
  auto m = app::tray_menu(entries, true, false);
  EXPECT_EQ(ids(m), (std::vector<std::string>{"noop", "live:fav_big", "live:fav_small", "live:quiet", "live:tie_first",
                                              "live:tie_second", "---", "open", "refresh", "quit"}));
  // The header counts every live channel, but it is only a caption and cannot be chosen.
  EXPECT_EQ(m.items[0].text, "Livenä nyt (5)");
  EXPECT_FALSE(m.items[0].enabled);
  EXPECT_EQ(m.items[1].text, "🔔  Big & Bold  ·  Chess");  // one ampersand: the desktop escapes its own way
  EXPECT_EQ(m.items[2].text, "🔔  fav_small");             // no game: no separator dot
  EXPECT_EQ(m.items[3].text, "●  quiet  ·  Chess");
  EXPECT_TRUE(m.items[3].enabled);

  std::vector<TrayEntry> thirty;
  // Viewer counts rise with the index, so the last one made, c29, must come first.
  for (int i = 0; i < 30; ++i) thirty.push_back(entry("c" + std::to_string(i), false, static_cast<uint64_t>(i)));
  auto big = app::tray_menu(thirty, true, true);
  // One header, at most 25 channels, then the separator and three actions: 30 rows in all. The
  // header still says 30 live, and the last channel shown is c5, since 29 down to 5 makes 25.
  EXPECT_EQ(big.items.size(), 1u + 25u + 4u);
  EXPECT_EQ(big.items[0].text, "Live now (30)");
  EXPECT_EQ(big.items[1].id, "live:c29");
  EXPECT_EQ(big.items[25].id, "live:c5");
  EXPECT_EQ(big.tooltip, "Vimble – 30 live");
}

TEST(Tray, UpdateReadsTheStateAndEmitPostsIt) {
  app::Settings s;
  s.auth = app::Auth{"a", "r", "1", "me", "Me"};
  // Channel 2 has the preference switched on and only 1 viewer against 900, so its place at the
  // top can come only from the preference.
  s.prefs["2"] = app::Pref{true, "", false};
  testutil::World w(s);
  {
    auto st = w.app->state.lock();
    st->live["1"] = entry("one", false, 900).stream;
    st->live["2"] = entry("two", false, 1).stream;
  }
  ASSERT_TRUE(w.desktop->create_tray("main", {}, "Vimble", {}));
  app::follow_state_in_tray(w.shell, w.app);  // as start-up does once the tray is made
  app::LANG_EN.store(true);
  // Joining at once means the worker has finished before the next check, so an empty menu there
  // proves that the rebuild was posted and not done on the worker.
  std::thread([&] { app::emit_state(w.shell); }).join();     // from a worker
  EXPECT_TRUE(w.desktop->tray_state("main")->menu.empty());  // the rebuild waits for the main thread
  w.shell.run_posted();                                      // as do the events to the pages
  EXPECT_EQ(w.events(), (std::vector<std::string>{"state", "viewer-state"}));
  auto tray = w.desktop->tray_state("main");
  // Seven rows: the header, two channels, the separator and three actions.
  ASSERT_EQ(tray->menu.size(), 7u);
  EXPECT_EQ(tray->menu[1].id, "live:two");  // notifications on come first
  EXPECT_EQ(tray->tooltip, "Vimble – 2 live");
}

TEST(Tray, AMissingTrayIsNoErrorAndAFailureKeepsGoing) {
  testutil::World w;
  // With no tray made yet there is nothing to update, and that counts as success.
  EXPECT_TRUE(app::update_tray(*w.app));
  ASSERT_TRUE(w.desktop->create_tray("main", {}, "Vimble", {}));
  ASSERT_TRUE(app::update_tray(*w.app));
  auto kept = w.desktop->tray_state("main");
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->menu.size(), 5u);  // signed out
  // A channel goes live; the menu cannot be handed over: the old one stays.
  {
    // The lock lives only in this block, so it is released before update_tray() reads the state.
    auto st = w.app->state.lock();
    st->settings.auth = app::Auth{"a", "r", "1", "me", "Me"};
    st->live["2"] = entry("two", false, 1).stream;
  }
  w.desktop->fail_next("set_menu", "bus gone");
  // update_tray() reports the failure to its caller, while update_tray_on_main() has no result to
  // give. Both must leave the former menu in place, so each gets a failure of its own.
  EXPECT_FALSE(app::update_tray(*w.app));
  EXPECT_EQ(w.desktop->tray_state("main")->menu, kept->menu);
  w.desktop->fail_next("set_menu", "bus gone");
  app::update_tray_on_main(*w.app);  // only a line on standard error
  EXPECT_EQ(w.desktop->tray_state("main")->menu, kept->menu);
  // The next update goes through.
  app::update_tray_on_main(*w.app);
  auto now = w.desktop->tray_state("main");
  // One row more than when signed out: the caption, the new channel, the separator and three
  // actions.
  ASSERT_EQ(now->menu.size(), 6u);
  EXPECT_EQ(now->menu[1].id, "live:two");
}

TEST(Tray, MenuChoices) {
  testutil::World w;
  ASSERT_TRUE(w.shell.create_window(testutil::window_spec("main")));

  // The caption's id and an unknown id are both ignored; the window must not come up by accident.
  app::on_tray_menu_event(w.shell, w.app, "noop");
  app::on_tray_menu_event(w.shell, w.app, "whatever");
  EXPECT_FALSE(w.shell.windows().at("main").visible);

  app::on_tray_icon_event(w.shell, *w.app);
  EXPECT_TRUE(w.shell.windows().at("main").visible);

  app::on_tray_menu_event(w.shell, w.app, "refresh");
  // The first poll takes the wake-up and the second finds none, so a single choice wakes the
  // poller once.
  EXPECT_TRUE(w.app->poll_wake.poll());
  EXPECT_FALSE(w.app->poll_wake.poll());

  app::on_tray_menu_event(w.shell, w.app, "live:caster");
  // The tab is waited for and not checked at once, since it may open after the event handler has
  // returned.
  EXPECT_TRUE(testutil::eventually([&] { return testutil::opened_tab(w.shell, "caster"); }));

  {
    auto st = w.app->state.lock();
    // Changed in memory only. Finding "en" in the file afterwards shows that quitting writes the
    // current settings before the program ends.
    st->settings.lang = "en";
  }
  app::on_tray_menu_event(w.shell, w.app, "quit");
  EXPECT_EQ(w.shell.exit_code(), 0);
  auto saved = app::decode_settings(testutil::read_text(w.dir.path() / "settings.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->lang, "en");
}
