// The channel list commands: what the user types, the hand-added list, the
// preferences and the streak order.
#include <gtest/gtest.h>

#include "commands/dispatch.h"
#include "live/channel_edits.h"
#include "live/poll.h"
#include "live_test_util.h"

namespace {

using testutil::LiveWorld;

TEST(NormaliseLogin, TakesTheLoginOutOfWhatTheUserTyped) {
  struct Case {
    const char* typed;
    const char* login;
  } cases[] = {
      {"  https://www.twitch.tv/PikkuKanava/ ", "pikkukanava"},
      {"https://www.twitch.tv/PikkuKanava///", "pikkukanava"},
      {"@PikkuKanava", "pikkukanava"},
      {"@@pikku", "pikku"},
      {"https://www.twitch.tv/@Pikku", "@pikku"},
      {"\xE2\x80\x83"
       "Mets\xC3\x84T\xC3\x84HTI\t",
       "mets\xC3\xA4t\xC3\xA4hti"},  // em space, Ä
      {"a/b/c", "c"},
      {"///", ""},
      {"@@@", ""},
      {" \t\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(live::normalise_login(c.typed), c.login) << c.typed;
}

class Channels : public ::testing::Test {
 protected:
  // Channel 1 is followed; channel 2 is not, and has a login in mixed case to be added by hand.
  // The first poll fills the followed list, so the tests start from a settled state. The language
  // is set to English because the error texts are compared word for word.
  Channels() {
    w.put("1", true, false, "Followed");
    w.put("2", false, true, "Other");
    w.svc.update_channel("2", [](fake::Channel& c) { c.login = "PikkuKanava"; });
    EXPECT_TRUE(live::poll_once(w.app(), w.shell()));
    app::LANG_EN.store(true);
  }
  ~Channels() override { app::LANG_EN.store(false); }

  // Whether the poll has a wake waiting (taken by the look).
  bool woken() { return w.app().poll_wake.poll(); }
  app::Settings settings() { return w.world->settings(); }
  // Loads the settings from the world's folder again, so a test sees what was really written and
  // not what is in memory. The world's vault opens the sealed values.
  app::Settings saved() { return app::load_settings(w.world->dir.path(), *w.world->vault); }

  LiveWorld w;
};

TEST_F(Channels, AddLooksUpTheTypedLoginAndSwitchesNotificationsOn) {
  // Forgets the requests of the fixture's poll, so that the lookup counted below is this call's
  // own.
  w.svc.clear_requests();
  ASSERT_TRUE(live::add_channel(w.shell(), w.app(), " https://www.twitch.tv/PikkuKanava/ "));
  auto lookups = w.svc.requests_to("/helix/users");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].query_value("login"), "pikkukanava");
  app::Settings s = settings();
  ASSERT_EQ(s.manual.size(), 1u);
  // The entry keeps the id, the login as the service spells it and the display name, not the
  // lowercased text used for the lookup.
  EXPECT_EQ(s.manual[0], (app::Manual{"2", "PikkuKanava", "Other"}));
  EXPECT_TRUE(s.prefs.at("2").enabled);
  EXPECT_EQ(saved().manual, s.manual);
  // Adding a channel by hand clears followed_at; adding one that is followed already leaves it
  // alone, as a later test checks.
  EXPECT_FALSE(w.with_state([](app::AppState& st) { return st.followed_at.has_value(); }));
  EXPECT_TRUE(woken());
  auto events = w.world->events();
  EXPECT_NE(std::find(events.begin(), events.end(), "state"), events.end());

  // The next pass lists it as hand-added.
  ASSERT_TRUE(live::poll_once(w.app(), w.shell()));
  auto rows = w.with_state([](app::AppState& st) { return st.followed; });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[1].manual);
}

TEST_F(Channels, AddingTheSameChannelTwiceKeepsOneEntry) {
  ASSERT_TRUE(live::add_channel(w.shell(), w.app(), "pikkukanava"));
  // Both spellings normalise to "pikkukanava", so the second call meets the entry made by the
  // first.
  ASSERT_TRUE(live::add_channel(w.shell(), w.app(), "@PIKKUKANAVA"));
  EXPECT_EQ(settings().manual.size(), 1u);
}

TEST_F(Channels, AddingAFollowedChannelOnlySwitchesItsNotificationsOn) {
  auto before = w.with_state([](app::AppState& st) { return st.followed_at; });
  // Notifications start off, with a sound and the last flag set, to show that adding turns on the
  // first field and keeps the other two.
  w.with_state([](app::AppState& st) { st.settings.prefs["1"] = app::Pref{false, "win:Ring", true}; });
  ASSERT_TRUE(live::add_channel(w.shell(), w.app(), "ch1"));
  app::Settings s = settings();
  EXPECT_TRUE(s.manual.empty());
  EXPECT_EQ(s.prefs.at("1"), (app::Pref{true, "win:Ring", true}));
  EXPECT_EQ(w.with_state([](app::AppState& st) { return st.followed_at; }), before);
  EXPECT_TRUE(woken());
}

TEST_F(Channels, AddFailsWithATextAndChangesNothing) {
  struct Case {
    const char* typed;
    const char* text;
    bool asks;
  } cases[] = {
      {"///", "Enter a channel name.", false},
      {" @@ ", "Enter a channel name.", false},
      // A text the service would refuse as a login is not sent at all.
      {"https://www.twitch.tv/@Pikku", "Channel \"@pikku\" not found.", false},
      {"foo?x=1", "Channel \"foo?x=1\" not found.", false},
      {"Nobody_Here", "Channel \"nobody_here\" not found.", true},
  };
  // The error quotes the normalised login, so "Nobody_Here" comes back as "nobody_here". A text
  // that can't be a login must fail without a request, which is why requests are cleared and
  // counted for each case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    w.svc.clear_requests();
    auto added = live::add_channel(w.shell(), w.app(), c.typed);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), c.text);
    EXPECT_EQ(w.count("/helix/users"), c.asks ? 1u : 0u);
    EXPECT_TRUE(settings().manual.empty());
    EXPECT_TRUE(settings().prefs.empty());
    // A failed add leaves no wake for the poll, just as it leaves the list and the preferences
    // empty.
    EXPECT_FALSE(woken());
  }
}

TEST_F(Channels, AddFollowsTheSignInRules) {
  // An expired token is renewed once, and the lookup tried again.
  w.svc.expire_access_token();
  ASSERT_TRUE(live::add_channel(w.shell(), w.app(), "pikkukanava"));
  EXPECT_EQ(w.count("/oauth2/token"), 1u);

  // A refused renewal, and nobody signed in.
  w.svc.expire_access_token();
  // The refused renewal also signs the user out, so the order of the two calls matters: the first
  // reports the expired login, and the next finds nobody signed in.
  w.svc.script("POST", "/oauth2/token", fake::answers::error(400, "Invalid refresh token"));
  auto refused = live::add_channel(w.shell(), w.app(), "pikkukanava");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Login expired.");
  auto signed_out = live::add_channel(w.shell(), w.app(), "pikkukanava");
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), "Log in first.");
}

TEST_F(Channels, SetChangesOnlyWhatIsGivenAndDropsDefaultPreferences) {
  // An absent argument means "leave as it is", and an entry equal to the defaults is not kept.
  // Switching off {true, "", false} gives {false, "", false}, so the entry goes; with the sound
  // "win:Ring" it differs from the defaults and stays. Giving default values for a channel without
  // an entry creates none.
  struct Case {
    const char* name;
    app::Pref before;
    bool existed;
    std::optional<bool> enabled;
    std::optional<std::string> sound;
    std::optional<bool> auto_;
    std::optional<app::Pref> after;  // none: no entry
  } cases[] = {
      {"enable", {}, false, true, std::nullopt, std::nullopt, app::Pref{true, "", false}},
      {"disable to defaults", {true, "", false}, true, false, std::nullopt, std::nullopt, std::nullopt},
      {"disable keeps sound",
       {true, "win:Ring", false},
       true,
       false,
       std::nullopt,
       std::nullopt,
       app::Pref{false, "win:Ring", false}},
      {"sound only",
       {true, "", true},
       true,
       std::nullopt,
       "file:/x.ogg",
       std::nullopt,
       app::Pref{true, "file:/x.ogg", true}},
      {"nothing on unknown", {}, false, false, "", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    w.with_state([&](app::AppState& st) {
      st.settings.prefs.clear();
      if (c.existed) st.settings.prefs["1"] = c.before;
    });
    live::set_channel(w.shell(), w.app(), "1", c.enabled, c.sound, c.auto_);
    auto prefs = settings().prefs;
    if (c.after) {
      ASSERT_TRUE(prefs.count("1"));
      EXPECT_EQ(prefs.at("1"), *c.after);
    } else {
      EXPECT_FALSE(prefs.count("1"));
    }
    // The file must agree with memory after each change, also when the entry was dropped.
    EXPECT_EQ(saved().prefs, prefs);
  }
}

TEST_F(Channels, SetKeepsTheStreakOrderAndAutoSeenInLine) {
  w.with_state([](app::AppState& st) {
    // Channel 9 is in the streak order already, so the test can see where channel 1 is put and
    // that channel 9 is left alone.
    st.settings.prefs["9"] = app::Pref{false, "", true};
    st.settings.streak_order = {"9"};
    st.auto_seen = {"ch1"};
  });
  // Only a sound: order and auto_seen stay.
  live::set_channel(w.shell(), w.app(), "1", std::nullopt, "win:Ring", std::nullopt);
  EXPECT_EQ(settings().streak_order, (std::vector<std::string>{"9"}));
  EXPECT_EQ(w.with_state([](app::AppState& st) { return st.auto_seen; }).size(), 1u);

  live::set_channel(w.shell(), w.app(), "1", std::nullopt, std::nullopt, true);
  // Repeated on purpose: switching on what is on already must not list the id twice. The order
  // goes from 9 to 9, 1, new ids at the end. Switching on also empties auto_seen, which holds
  // logins where the order holds ids.
  live::set_channel(w.shell(), w.app(), "1", std::nullopt, std::nullopt, true);
  EXPECT_EQ(settings().streak_order, (std::vector<std::string>{"9", "1"}));
  EXPECT_TRUE(w.with_state([](app::AppState& st) { return st.auto_seen.empty(); }));

  live::set_channel(w.shell(), w.app(), "1", std::nullopt, std::nullopt, false);
  EXPECT_EQ(settings().streak_order, (std::vector<std::string>{"9"}));
  EXPECT_FALSE(woken());  // tuning a channel does not poll
}

TEST_F(Channels, RemoveDropsAHandAddedStreakChannelEverywhere) {
  ASSERT_TRUE(live::add_channel(w.shell(), w.app(), "pikkukanava"));
  live::set_channel(w.shell(), w.app(), "2", std::nullopt, std::nullopt, true);
  // Lists the channel in the followed rows first, so the poll after the removal has a row to drop.
  ASSERT_TRUE(live::poll_once(w.app(), w.shell()));
  (void)woken();
  live::remove_channel(w.shell(), w.app(), "2");
  app::Settings s = saved();
  EXPECT_TRUE(s.manual.empty());
  EXPECT_FALSE(s.prefs.count("2"));
  EXPECT_TRUE(s.streak_order.empty());
  // The wake left by the add was taken before the removal, so this one comes from remove_channel
  // itself.
  EXPECT_TRUE(woken());
  ASSERT_TRUE(live::poll_once(w.app(), w.shell()));
  // Only the followed channel 1 is left after the next pass.
  EXPECT_EQ(w.with_state([](app::AppState& st) { return st.followed.size(); }), 1u);
}

TEST_F(Channels, CommandsAnswerThroughTheBridge) {
  w.world->bridge();
  // A command may answer later from a task, so the call waits for its answer before returning it.
  auto call = [&](const std::string& command, json args) {
    auto answer = w.shell().invoke(command, std::move(args));
    EXPECT_TRUE(testutil::eventually([&] { return answer->answered; })) << command;
    return answer;
  };
  // The null sound and the missing third setting both count as not given, so only the
  // notifications change.
  auto set = call("set_channel", json{{"id", "1"}, {"enabled", true}, {"sound", nullptr}});
  EXPECT_TRUE(set->ok) << set->value.dump();
  EXPECT_TRUE(settings().prefs.at("1").enabled);
  // A number for the login fails while the arguments are read, before any lookup. The case after
  // it gets as far as the command, whose error text becomes the answer's value.
  EXPECT_FALSE(call("add_channel", json{{"login", 5}})->ok);
  auto missing = call("add_channel", json{{"login", "///"}});
  EXPECT_FALSE(missing->ok);
  EXPECT_EQ(missing->value, "Enter a channel name.");
  // Channel 1 is followed and not hand-added; removing it still succeeds and drops its
  // preferences.
  auto removed = call("remove_channel", json{{"id", "1"}});
  EXPECT_TRUE(removed->ok);
  EXPECT_FALSE(settings().prefs.count("1"));
}

}  // namespace
