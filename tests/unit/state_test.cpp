/*
 * Drives the program's state through its commands and checks the answers, the memory, the settings
 * file and the events together. A test builds a `World`, connects its bridge, then uses `call`
 * where success is expected or `send` where a refusal is part of the test. State is changed
 * directly only under its lock, in short blocks that end before the next command. The fake desktop
 * can be told to fail its next operation, which is how the error paths are reached. The program
 * configuration is global, so tests that need another client id swap it for a limited scope.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/actions.h"
#include "app/records.h"
#include "app/setting_table.h"
#include "app/state.h"
#include "app/tray.h"
#include "app_test_util.h"
#include "commands/dispatch.h"
#include "config/app_config.h"
#include "platform/autostart.h"
#include "viewer/viewer.h"

namespace {
void bridge(testutil::World& w) { w.bridge(); }
// Arguments travel as text, as they do from a page.
std::shared_ptr<shell::FakeShell::Answer> send(testutil::World& w, const std::string& command, json args) {
  // Dumping and parsing again leaves only what JSON text can carry, so the command sees none of
  // the C++ types used to build the arguments.
  return w.shell.invoke(command, json::parse(args.dump()));
}
// Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed call is
// therefore reported but still returns its value, and the test goes on.
json call(testutil::World& w, const std::string& command, json args = json::object()) {
  auto answer = send(w, command, std::move(args));
  EXPECT_TRUE(answer->answered) << command;
  EXPECT_TRUE(answer->ok) << command << ": " << answer->value.dump();
  return answer->value;
}
// The configuration with this client id; the built-in one comes back after.
struct ClientId {
  // Declare it before the `World`: the world is then built under this id, and is destroyed before
  // the destructor puts the configuration back.
  explicit ClientId(std::string id) {
    // The lookup ignores the name it is asked for, so variables set in the environment of the test
    // run have no influence.
    auto c = config::build([](const char*) { return std::string(); });
    c->client_id = std::move(id);
    config::install(*c);
  }
  ~ClientId() {
    config::install(*config::build([](const char*) { return std::string(); }));
  }
};
}  // namespace

// Channel "1" has a preference but no stream, and channel "2" a stream but no preference, so each
// half of a channel's answer is seen both present and absent.
TEST(StateSnapshot, KeysAndValues) {
  app::Settings s;
  s.auth = app::Auth{"tok", "ref", "9", "me", "Me Myself"};
  s.prefs["1"] = app::Pref{true, "file:/a.wav", true};
  s.streak_order = {"1", "gone"};
  s.lang = "en";
  ClientId own_id("abcdefghijklmnopqrstuvwxyz0123");
  testutil::World w(s);
  bridge(w);
  {
    // The block releases the lock before `get_state`, which reads the same state.
    auto st = w.app->state.lock();
    st->followed = {app::Channel{"1", "one", "One", "http://i/1", false}, app::Channel{"2", "two", "Two", "", true}};
    twitch::LiveStream live;
    live.user_id = "2";
    live.user_login = "two";
    live.viewer_count = 77;
    st->live["2"] = live;
    st->pending_login = twitch::PendingLogin{"ABCD", "https://example/activate"};
    st->status = "poll failed";
    st->loaded = true;
  }
  ASSERT_TRUE(w.desktop->set_autostart(true));
  json state = call(w, "get_state");
  std::vector<std::string> keys;
  for (auto it = state.begin(); it != state.end(); ++it) keys.push_back(it.key());
  // The keys are compared in order, and that order is by byte: digits before capitals before small
  // letters. So "emote7tv" precedes "emoteBttv", and "autoDrops" precedes "autostart". A new key
  // has to go in at its sorted place.
  std::vector<std::string> expected = {
      "adblock",  "adblockFile",    "adblockPresent", "autoBonus",  "autoDrops", "autostart",
      "channels", "chatSide",       "clientIdSet",    "defaults",   "emote7tv",  "emoteBttv",
      "hwAccel",  "hwAccelActive",  "interval",       "lang",       "loaded",    "loginPending",
      "modView",  "multiAudioBoth", "multiChatBoth",  "pollFailed", "popupSecs", "sound",
      "status",   "streakOrder",    "unlimitedTabs",  "user",       "version",   "volumeBoost"};
  EXPECT_EQ(keys, expected);
  // The page's one source of defaults: the settings table's own.
  EXPECT_EQ(state["defaults"]["autoBonus"], true);
  EXPECT_EQ(state["defaults"]["autoDrops"], true);
  EXPECT_EQ(state["defaults"]["emoteBttv"], true);
  EXPECT_EQ(state["defaults"]["emote7tv"], true);
  EXPECT_EQ(state["defaults"]["adblock"], false);
  // Each row of the table supplies one default, so a row missing from the answer shows up here
  // even if no line above names it.
  EXPECT_EQ(state["defaults"].size(), app::setting_table().size());
  // No script in the data folder: nothing to block ads with; one there: it is.
  EXPECT_EQ(state["adblockFile"], (w.app->data_dir / "adblock.js").string());
  EXPECT_EQ(state["adblockPresent"], false);
  EXPECT_EQ(state["pollFailed"], false);
  {
    // The temporary stream closes at the end of the statement, so the script is on disk before the
    // next command. Nothing tells the program about it, so `get_state` must look for the file when
    // asked.
    std::ofstream(w.app->data_dir / "adblock.js") << "/* blocks */";
    auto st = w.app->state.lock();
    st->poll_failed = true;
  }
  // Kept apart from `state`, which still holds the first answer and is what the checks below go on
  // reading.
  json again = call(w, "get_state");
  EXPECT_EQ(again["adblockPresent"], true);
  EXPECT_EQ(again["pollFailed"], true);
  std::filesystem::remove(w.app->data_dir / "adblock.js");
  // The extra parentheses keep the macro from splitting the braced value at its commas.
  EXPECT_EQ(state["user"], (json{{"login", "me"}, {"name", "Me Myself"}, {"image", ""}}));
  EXPECT_EQ(state["loginPending"], (json{{"code", "ABCD"}, {"uri", "https://example/activate"}}));
  EXPECT_EQ(state["status"], "poll failed");
  EXPECT_EQ(state["interval"], 60);
  EXPECT_EQ(state["version"], config::get().version.text());
  // "gone" is not among the followed channels, yet the saved order is answered as it stands.
  EXPECT_EQ(state["streakOrder"], (json{"1", "gone"}));
  EXPECT_EQ(state["autostart"], true);
  EXPECT_EQ(state["clientIdSet"], true);
  EXPECT_EQ(state["loaded"], true);
  ASSERT_EQ(state["channels"].size(), 2u);
  // Joins three sources by channel id: the followed entry gives name, image and `manual`, the
  // preference gives `enabled`, `sound` and `auto`, and the live map gives `live`, which is null
  // without a stream.
  EXPECT_EQ(state["channels"][0], (json{{"id", "1"},
                                        {"login", "one"},
                                        {"name", "One"},
                                        {"image", "http://i/1"},
                                        {"manual", false},
                                        {"enabled", true},
                                        {"sound", "file:/a.wav"},
                                        {"auto", true},
                                        {"live", nullptr}}));
  // Without a stored preference a channel counts as not enabled.
  EXPECT_EQ(state["channels"][1]["enabled"], false);
  EXPECT_EQ(state["channels"][1]["live"]["viewer_count"], 77);
  EXPECT_EQ(state["channels"][1]["manual"], true);

  // Signed out, with an autostart question that fails.
  {
    auto st = w.app->state.lock();
    st->settings.auth.reset();
    st->pending_login.reset();
  }
  // Autostart was switched on earlier, so the false below comes from the failed question. The
  // command as a whole must still succeed, which `call` checks.
  w.desktop->fail_next("autostart_enabled", "no config folder");
  state = call(w, "get_state");
  EXPECT_TRUE(state["user"].is_null());
  EXPECT_TRUE(state["loginPending"].is_null());
  EXPECT_EQ(state["autostart"], false);
}

TEST(SetSettings, RulesOfEachKey) {
  struct Case {
    json args;
    std::function<void(const app::Settings&)> check;
  };
  // Out-of-range numbers are pulled to the nearest limit: interval 5 becomes 30 and 5000 becomes
  // 900, popupSecs 601 becomes 600, while 0 is kept. Choices are not rounded: volumeBoost 250 lies
  // between valid values but ends as 100, and "EN" is not taken for "en". A null counts as a key
  // not sent.
  const Case cases[] = {
      {{{"interval", 5}}, [](const app::Settings& s) { EXPECT_EQ(s.interval_secs, 30u); }},
      {{{"interval", 5000}}, [](const app::Settings& s) { EXPECT_EQ(s.interval_secs, 900u); }},
      {{{"interval", 120}}, [](const app::Settings& s) { EXPECT_EQ(s.interval_secs, 120u); }},
      {{{"popupSecs", 0}}, [](const app::Settings& s) { EXPECT_EQ(s.popup_secs, 0u); }},
      {{{"popupSecs", 601}}, [](const app::Settings& s) { EXPECT_EQ(s.popup_secs, 600u); }},
      {{{"chatSide", "top"}}, [](const app::Settings& s) { EXPECT_EQ(s.chat_side, "right"); }},
      {{{"chatSide", "below"}}, [](const app::Settings& s) { EXPECT_EQ(s.chat_side, "below"); }},
      {{{"chatSide", "left"}}, [](const app::Settings& s) { EXPECT_EQ(s.chat_side, "left"); }},
      {{{"lang", "EN"}}, [](const app::Settings& s) { EXPECT_EQ(s.lang, "fi"); }},
      {{{"lang", ""}}, [](const app::Settings& s) { EXPECT_EQ(s.lang, "fi"); }},
      {{{"lang", "en"}}, [](const app::Settings& s) { EXPECT_EQ(s.lang, "en"); }},
      {{{"volumeBoost", 250}}, [](const app::Settings& s) { EXPECT_EQ(s.volume_boost, 100u); }},
      {{{"volumeBoost", 300}}, [](const app::Settings& s) { EXPECT_EQ(s.volume_boost, 300u); }},
      {{{"sound", "file:/x.ogg"}, {"hwAccel", false}, {"modView", true}, {"autoBonus", false}},
       [](const app::Settings& s) {
         EXPECT_EQ(s.sound, "file:/x.ogg");
         EXPECT_FALSE(s.hw_accel);
         EXPECT_TRUE(s.mod_view);
         EXPECT_FALSE(s.auto_bonus);
       }},
      {{{"interval", nullptr}, {"lang", nullptr}}, [](const app::Settings& s) { EXPECT_EQ(s, app::Settings()); }},
  };
  // A new world for each case keeps one case's settings out of the next.
  for (const auto& c : cases) {
    testutil::World w;
    bridge(w);
    call(w, "set_settings", c.args);
    c.check(w.settings());
    // The same check runs on the decoded file, so the value saved must be the corrected one and
    // not the one sent.
    c.check(*app::decode_settings(testutil::read_text(w.dir.path() / "settings.json")));
  }
}

// Each row of the setting table names one member: a value sent under its
// change key is what the file holds under its file key and what get_state
// answers under its state key, and no other setting moves.
TEST(SetSettings, EveryRowReachesTheFileAndTheState) {
  const app::Settings defaults;
  for (const app::Setting& row : app::setting_table()) {
    // A row without a change key cannot be sent by a page, but it is still compared as one of the
    // other rows below.
    if (!row.change_key) continue;
    testutil::World w;
    bridge(w);
    // A value unlike the default, as the row's rule keeps it.
    json sent, kept;
    // The row's field is a variant whose alternatives hold a member pointer and an optional rule.
    // The visitor picks the test value by the member's type.
    std::visit(
        [&](const auto& f) {
          using T = std::decay_t<decltype(defaults.*f.member)>;
          if constexpr (std::is_same_v<T, bool>) {
            sent = !(defaults.*f.member);
          } else if constexpr (std::is_same_v<T, std::string>) {
            // A string with a rule accepts only certain values, so it gets "left", a valid
            // chatSide; one without a rule can take any text.
            sent = f.rule ? "left" : "file:/x.ogg";
          } else if constexpr (std::is_arithmetic_v<T>) {
            // 200 lies within 30 to 900 for the interval, below the popupSecs limit of 600, and is
            // a volumeBoost value that is kept, so one number serves them all.
            sent = 200;
          }
          T value = sent.get<T>();
          kept = f.rule ? f.rule(value) : value;
          // Guards the test itself: if the kept value equalled the default, the checks below would
          // pass even when the command did nothing.
          EXPECT_NE(kept, json(defaults.*f.member)) << row.change_key;
        },
        row.field);
    call(w, "set_settings", {{row.change_key, sent}});
    auto file = json::parse(testutil::read_text(w.dir.path() / "settings.json"));
    auto state = call(w, "get_state");
    EXPECT_EQ(file[row.file_key], kept) << row.change_key;
    EXPECT_EQ(state[row.state_key], kept) << row.change_key;
    // Catches a row that points at the wrong member: the value would then turn up under another
    // file key, which must still hold its default.
    for (const app::Setting& other : app::setting_table()) {
      if (&other == &row) continue;
      std::visit([&](const auto& f) { EXPECT_EQ(file[other.file_key], json(defaults.*f.member)) << other.file_key; },
                 other.field);
    }
  }
}

TEST(SetSettings, Effects) {
  testutil::World w;
  bridge(w);
  ASSERT_TRUE(w.desktop->create_tray("main", {}, "Vimble", {}));
  app::follow_state_in_tray(w.shell, w.app);  // as start-up does once the tray is made

  // An empty call still saves and tells the pages.
  call(w, "set_settings");
  EXPECT_TRUE(std::filesystem::exists(w.dir.path() / "settings.json"));
  EXPECT_EQ(w.events(), (std::vector<std::string>{"state", "viewer-state"}));
  // Checked before the interval is sent, so the wake seen after the next call can only come from
  // that call.
  EXPECT_FALSE(w.app->poll_wake.poll());

  call(w, "set_settings", {{"interval", 60}});  // unchanged, still wakes the poll
  EXPECT_TRUE(w.app->poll_wake.poll());

  call(w, "set_settings", {{"volumeBoost", 200}, {"adblock", true}, {"unlimitedTabs", true}, {"lang", "en"}});
  // Read from the viewer and not from the settings, to show that a change reaches it without a
  // restart.
  const viewer::Viewer::TabSettings tabs = viewer::get(w.shell)->tab_settings();
  EXPECT_EQ(tabs.volume_boost, 200u);
  EXPECT_TRUE(tabs.adblock);
  EXPECT_TRUE(tabs.unlimited_tabs);
  EXPECT_EQ(call(w, "ui_lang"), "en");
  EXPECT_EQ(w.desktop->tray_state("main")->menu.back().text, "Quit");  // the tray follows the language

  // The change key is spelled emoteSeventv, while `get_state` answers the same setting as
  // emote7tv.
  call(w, "set_settings", {{"emoteSeventv", false}});
  EXPECT_TRUE(viewer::emote_bttv(w.shell));
  EXPECT_FALSE(viewer::emote_7tv(w.shell));

  // A refused key changes nothing.
  auto refused = send(w, "set_settings", {{"lang", "fi"}, {"interval", -1}});
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->value.get<std::string>().rfind("invalid args `interval` for command `set_settings`", 0), 0u);
  EXPECT_EQ(w.settings().lang, "en");
}

TEST(AppCommands, HousekeepingOverTheBridge) {
  testutil::World w;
  bridge(w);
  {
    auto st = w.app->state.lock();
    // Gives the time a value, so that its absence after `refresh_now` shows the command cleared
    // it.
    st->followed_at = rt::system_clock().now();
  }
  EXPECT_TRUE(call(w, "refresh_now").is_null());
  EXPECT_FALSE(w.app->state.lock()->followed_at);
  EXPECT_TRUE(w.app->poll_wake.poll());

  // The first call takes the splash and later ones get false, so the order of these two lines
  // matters.
  EXPECT_EQ(call(w, "take_splash"), true);
  EXPECT_EQ(call(w, "take_splash"), false);

  EXPECT_EQ(call(w, "ui_lang"), "fi");

  // With the folder gone, `open_log_dir` has to create it again before opening it.
  std::filesystem::remove_all(w.dir.path());
  EXPECT_TRUE(call(w, "open_log_dir").is_null());
  EXPECT_TRUE(std::filesystem::is_directory(w.dir.path()));
  EXPECT_EQ(w.desktop->opened_folders(), (std::vector<std::filesystem::path>{w.dir.path()}));

  EXPECT_TRUE(call(w, "open_website").is_null());
  EXPECT_EQ(w.desktop->opened_urls(), (std::vector<std::string>{"https://morvikstead.fi/vimble/"}));

  EXPECT_TRUE(call(w, "copy_text", {{"text", "https://clips/1"}}).is_null());
  EXPECT_EQ(w.desktop->clipboard(), "https://clips/1");
  // The desktop's own error text must reach the page unchanged.
  w.desktop->fail_next("copy_text", "no clipboard");
  auto copy = send(w, "copy_text", {{"text", "x"}});
  EXPECT_FALSE(copy->ok);
  EXPECT_EQ(copy->value, "no clipboard");

  // Drops what was recorded so far, so the event list below holds just the two autostart calls,
  // with one pair of events each.
  w.shell.clear_records();
  EXPECT_TRUE(call(w, "set_autostart", {{"on", true}}).is_null());
  EXPECT_TRUE(w.desktop->autostart());
  EXPECT_TRUE(call(w, "set_autostart", {{"on", true}}).is_null());  // already on: still a state event
  EXPECT_EQ(w.events(), (std::vector<std::string>{"state", "viewer-state", "state", "viewer-state"}));
  w.desktop->fail_next("set_autostart", "read-only config");
  w.shell.clear_records();
  auto refused = send(w, "set_autostart", {{"on", false}});
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->value, "read-only config");
  // A refused change sends no event, since no state changed.
  EXPECT_TRUE(w.events().empty());

  {
    // Changes the language in memory only. Finding "en" in the file afterwards shows that
    // `restart_app` saves before it restarts.
    auto st = w.app->state.lock();
    st->settings.lang = "en";
  }
  // Uses `send` because only the effects of the restart are checked, not its answer.
  send(w, "restart_app", json::object());
  EXPECT_TRUE(w.shell.restarted());
  EXPECT_EQ(app::decode_settings(testutil::read_text(w.dir.path() / "settings.json"))->lang, "en");
}

TEST(AppCommands, AutostartRefusedForAPathWithAPercentSaysWhyInTheLanguage) {
  testutil::World w;
  bridge(w);
  for (bool english : {false, true}) {
    app::LANG_EN.store(english);
    // This error is a marker that the command replaces with a sentence in the current language,
    // unlike other desktop errors, which pass through as they are.
    w.desktop->fail_next("set_autostart", std::string(platform::autostart::kNotLaunchable));
    w.shell.clear_records();
    auto refused = send(w, "set_autostart", {{"on", true}});
    EXPECT_FALSE(refused->ok);
    EXPECT_NE(refused->value.get<std::string>().find(english
                                                         ? "Move Vimble to a folder without '%'"
                                                         : "Siirrä Vimble kansioon, jonka nimessä ei ole %-merkkiä"),
              std::string::npos)
        << refused->value.dump();
    EXPECT_TRUE(w.events().empty());
  }
  EXPECT_EQ(call(w, "get_state")["autostart"], false);
}

TEST(AppCommands, MarkAutoSeenKeepsLowerCaseLoginsOnce) {
  testutil::World w;
  // Called directly, so this world needs no bridge.
  app::mark_auto_seen(*w.app, "StreakY");
  app::mark_auto_seen(*w.app, "streaky");
  EXPECT_EQ(w.app->state.lock()->auto_seen, (std::set<std::string>{"streaky"}));
}

TEST(ViewerCalls, StateAndStreakOrder) {
  app::Settings s;
  s.prefs["3"] = app::Pref{false, "", true};
  s.prefs["1"] = app::Pref{false, "", true};
  s.prefs["2"] = app::Pref{true, "", false};
  // Traced with these preferences: "3" stays, "2" goes because its auto flag is off, the second
  // "3" is a duplicate, and "9" has no preference. "1" has the flag but is missing from the order,
  // so it is added at the end, giving 3, 1.
  s.streak_order = {"3", "2", "3", "9"};
  app::sync_streak_order(s);
  EXPECT_EQ(s.streak_order, (std::vector<std::string>{"3", "1"}));

  testutil::World w(s);
  bridge(w);
  EXPECT_EQ(call(w, "viewer_state"), (json{{"tabs", json::array()}, {"active", nullptr}, {"max", 10}}));
  w.app->state.lock()->settings.unlimited_tabs = true;
  // Null stands for no limit on tabs, in place of the usual 10.
  EXPECT_TRUE(call(w, "viewer_state")["max"].is_null());

  // Ids from a page pass the same filter: the repeated "1", the unflagged "2" and the unknown "7"
  // are dropped, leaving 1, 3 in the order sent.
  call(w, "set_streak_order", {{"ids", {"1", "2", "1", "3", "7"}}});
  EXPECT_EQ(w.settings().streak_order, (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(app::decode_settings(testutil::read_text(w.dir.path() / "settings.json"))->streak_order,
            (std::vector<std::string>{"1", "3"}));
}

// A build given no client id of its own cannot sign in: the page must learn
// that, to show its "client id missing" text.
TEST(StateSnapshot, ClientIdSetOnlyForAnIdOfTheBuildsOwn) {
  struct Case {
    std::string id;
    bool set;
  } cases[] = {{std::string(config::kPlaceholderClientId), false}, {"abcdefghijklmnopqrstuvwxyz0123", true}};
  for (const auto& c : cases) {
    // Lives for one round of the loop, so each case starts from the configuration put back by the
    // one before.
    ClientId id(c.id);
    testutil::World w;
    bridge(w);
    EXPECT_EQ(call(w, "get_state")["clientIdSet"], c.set) << c.id;
  }
  // Without VIMBLE_CLIENT_ID the build has only the placeholder.
  EXPECT_FALSE(config::build([](const char*) { return std::string(); })->client_id_set());
}
