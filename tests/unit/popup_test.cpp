// The notification window, its queue of cards, and the test, update and
// drop cards.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <thread>

#include "app/records.h"
#include "app_test_util.h"
#include "commands/shell_commands.h"
#include "live/popup.h"
#include "live/sounds.h"
#include "platform/fake/fake_desktop.h"

namespace {

using app::PopupItem;

// Records the sound specs instead of playing them.
class Sounds {
 public:
  // The App's player.
  app::SoundPlayer player() {
    // The returned function captures this, so the Sounds object has to outlive whatever holds the
    // player. It stores the spec as given, the empty one included, so tests can tell a card pushed
    // with no sound from a card that never reached the player.
    return [this](const std::string& spec) {
      std::lock_guard lock(mutex_);
      specs_.push_back(spec);
    };
  }
  // Returns a copy made under the lock, so a test can compare it without holding the mutex.
  std::vector<std::string> specs() {
    std::lock_guard lock(mutex_);
    return specs_;
  }

 private:
  // Guards specs_: commands run on a task, so the player may be called from another thread than
  // the one reading the specs.
  std::mutex mutex_;
  std::vector<std::string> specs_;
};

// Fixture with one fake world per test. Tests push a card through the live functions or a command,
// then look at three places: the queue (take), the pokes recorded by the shell, and the specs
// recorded by sounds.
class Popup : public ::testing::Test {
 protected:
  Popup() { world.bridge(); }
  // LANG_EN is global and outlives the fixture. Without the reset, a test that switched to English
  // would make later tests that expect Finnish texts fail.
  ~Popup() override { app::LANG_EN.store(false); }

  // The state stays locked until set returns, so tests change settings here first and make the
  // live calls afterwards, not inside the callback.
  void set(auto change) {
    auto st = world.app->state.lock();
    change(*st);
  }
  // Drains the queue directly, without going through a command. Cards taken here are gone, which
  // is why loops can expect exactly one card per pass.
  json take() { return live::popup_take(*world.app); }
  // The pokes sent, as "target event payload".
  std::vector<std::string> pokes() {
    // Reads everything the shell has recorded since the last clear_records, so a looping test
    // either clears first or expects the total. A poke without data reads "popup null".
    std::vector<std::string> out;
    for (const auto& e : world.shell.emitted()) {
      if (e.event == "popup-poke") out.push_back(e.target + " " + e.payload.dump());
    }
    return out;
  }
  // Invokes a command and returns its value, failing the test if it is unanswered or refused. The
  // checks are EXPECT because ASSERT returns without a value and does not compile in a function
  // returning json. Commands expected to fail have to invoke the shell themselves.
  json call(const std::string& command, json args) {
    auto answer = world.shell.invoke(command, std::move(args), "main", "main-ui");
    EXPECT_TRUE(testutil::settle_tasks());  // the command runs on a task, which answers
    EXPECT_TRUE(answer->answered) << command;
    EXPECT_TRUE(answer->ok) << command << ": " << answer->value.dump();
    return answer->value;
  }

  // Must stay declared before world: members are built in this order and destroyed in reverse, so
  // the player handed to world points at a live Sounds for as long as world exists.
  Sounds sounds;
  testutil::World world{{}, rt::system_clock(), sounds.player()};
};

// The secs given here matter only for showing that push_popup replaces them with the setting.
PopupItem card(std::string name, uint64_t secs = 0) {
  PopupItem p;
  p.name = std::move(name);
  p.secs = secs;
  return p;
}

TEST(PopupItem, TenKeysInOrderWithNullViewers) {
  PopupItem p;
  p.name = "<b>x</b>";
  std::vector<std::string> keys;
  // Kept in a variable because begin and end must come from the same object; two to_json calls
  // would give iterators of two different ones.
  const ojson o = p.to_json();
  for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "login", "title", "game", "viewers", "image", "secs", "kind",
                                            "clip_url", "edit_url"}));
  EXPECT_TRUE(p.to_json()["viewers"].is_null());
  EXPECT_EQ(p.to_json()["title"], "");  // unused texts are empty, never absent
  // Zero viewers is a real count and must stay 0; null is kept for a card that has no count at
  // all.
  p.viewers = 0;
  EXPECT_EQ(p.to_json()["viewers"], 0);
}

TEST_F(Popup, QueueAnswersEveryCardOnceOldestFirstWithPopupSecs) {
  struct Case {
    uint64_t popup_secs;
    uint64_t expected;
  } cases[] = {{10, 10}, {0, 0}, {600, 600}};
  // The cards carry 99 and 0 seconds of their own, yet both come out with the setting: with
  // popup_secs 10, both say 10. Each pass empties the queue again, so the next one starts clean.
  for (const Case& c : cases) {
    set([&](app::AppState& st) { st.settings.popup_secs = c.popup_secs; });
    live::push_popup(*world.app, world.shell, card("first", 99), "win:Tada");
    live::push_popup(*world.app, world.shell, card("second", 0), "");
    json cards = call("popup_take", json::object());
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0]["name"], "first");
    EXPECT_EQ(cards[1]["name"], "second");
    EXPECT_EQ(cards[0]["secs"], c.expected);
    EXPECT_EQ(cards[1]["secs"], c.expected);
    EXPECT_EQ(cards[0].size(), 10u);
    // Two pushes send two pokes, but the first take already answers both cards. The page therefore
    // has to accept an empty array, which is what it gets here instead of null.
    EXPECT_EQ(call("popup_take", json::object()), json::array());  // the second poke finds nothing
  }
  // One player call per push, in push order. The empty spec is passed on too, so push_popup does
  // not filter out silence itself.
  EXPECT_EQ(sounds.specs(), (std::vector<std::string>{"win:Tada", "", "win:Tada", "", "win:Tada", ""}));
}

TEST_F(Popup, PokeGoesToTheNotificationWindowOnly) {
  // Mind the argument order: push_popup takes the app first, the other two take the shell first.
  live::push_popup(*world.app, world.shell, card("a"), "");
  live::push_update_popup(world.shell, *world.app, "1.2.3", "notes");
  live::on_auto_claimed(world.shell, *world.app, json{{"kind", "drop"}, {"name", "d"}});
  EXPECT_EQ(pokes(), (std::vector<std::string>{"popup null", "popup null", "popup null"}));
  // rfind with position 0 can match only at the start of the line, so this is a starts-with test
  // for "emit ".
  for (const auto& line : world.shell.calls()) EXPECT_NE(line.rfind("emit ", 0), 0u) << line;  // nothing to every page
}

TEST_F(Popup, WindowIsBuiltHiddenOnTopOutOfTheTaskbarAndNeverFocused) {
  ASSERT_TRUE(live::create_popup_window(world.shell));
  auto w = world.shell.windows().at("popup");
  EXPECT_EQ(w.spec.title, "Vimble-ilmoitus");
  // w.visible is the window's current state, w.spec.visible what was asked for at creation; both
  // have to be false, or an empty window would flash up before the first layout.
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.spec.visible);
  EXPECT_FALSE(w.spec.focus);
  EXPECT_FALSE(w.spec.focusable);
  EXPECT_FALSE(w.spec.decorations);
  EXPECT_FALSE(w.spec.resizable);
  EXPECT_TRUE(w.spec.always_on_top);
  EXPECT_TRUE(w.spec.skip_taskbar);
  EXPECT_TRUE(w.spec.notification);
  // Only a starting size: popup_layout replaces the height with the one it is given, while the
  // logical width stays 400 and is scaled by the monitor.
  EXPECT_EQ(w.spec.inner_size, (shell::Size{400, 140}));
  auto v = world.shell.webviews().at("popup");
  EXPECT_EQ(v.window, "popup");
  EXPECT_EQ(v.url, "vimble://app/popup.html");
  EXPECT_TRUE(v.spec.transparent);

  // A separate shell, since the first already has a popup window. The failed creation is reported
  // as false and not thrown.
  shell::FakeShell other;
  other.fail_next("create_window", "no display");
  EXPECT_FALSE(live::create_popup_window(other));
}

// The work area shares the monitor's top left corner but is 40 pixels shorter, like a screen with
// a taskbar at the bottom. A placement that used the full size by mistake would land 40 pixels too
// low.
shell::Monitor monitor(int x, int y, int w, int h, double scale) {
  shell::Monitor m;
  m.position = {x, y};
  m.size = {w, h + 40};
  m.work_position = {x, y};
  m.work_size = {w, h};
  m.scale = scale;
  return m;
}

// Width is 400 and the margin 6, both logical. At scale 1.5 and height 120 the size is 600 x 180,
// x is 1920 - 406 x 1.5 = 1311 and y is 1040 - 126 x 1.5 = 851.
TEST(PopupPlacement, BottomRightOfTheWorkAreaSixLogicalPixelsIn) {
  struct Case {
    double height;
    shell::Monitor m;
    shell::Size size;
    shell::Point position;
  } cases[] = {
      {120, monitor(0, 0, 1920, 1040, 1.5), {600, 180}, {1311, 851}},
      // 406 x 1.25 = 507.5 and 143 x 1.25 = 178.75 truncate
      {137, monitor(0, 0, 2560, 1400, 1.25), {500, 171}, {2053, 1222}},
      {100, monitor(0, 0, 1920, 1040, 1.0), {400, 100}, {1514, 934}},
      // a secondary monitor left of the primary one
      {100, monitor(-1920, 0, 1920, 1040, 1.0), {400, 100}, {-406, 934}},
      {100, monitor(-3840, 200, 3840, 2100, 2.0), {800, 200}, {-812, 2088}},
      {120.5, monitor(0, 0, 1920, 1040, 1.0), {400, 121}, {1514, 914}},
      // no taller than the work area, and wholly inside it
      {1e12, monitor(0, 0, 1920, 1040, 2.0), {800, 1040}, {1108, 0}},
      {1e12, monitor(0, 300, 1920, 700, 1.0), {400, 700}, {1514, 300}},
      // a work area narrower than the window keeps its left edge in
      {100, monitor(50, 0, 300, 1040, 1.0), {400, 100}, {50, 934}},
  };
  // Sizes round while offsets truncate: height 120.5 at scale 1 gives 121, but y is 1040 - 126 =
  // 914. The clamps come into play in the last three cases: 1e12 is cut to the work area's height
  // with y at its top, and x = 50 + 300 - 406 = -56 is moved back to 50.
  for (const Case& c : cases) {
    auto p = live::popup_placement(c.height, c.m);
    EXPECT_EQ(p.size, c.size) << c.height << " @" << c.m.scale;
    EXPECT_EQ(p.position, c.position) << c.height << " @" << c.m.scale;
  }
}

TEST(PopupPlacement, TruncationSaturatesAndTakesNanAsZero) {
  const int32_t max = std::numeric_limits<int32_t>::max(), min = std::numeric_limits<int32_t>::min();
  struct Case {
    double in;
    int32_t out;
  } cases[] = {{507.5, 507},
               {-1.9, -1},
               {0.0, 0},
               {1e12, max},
               {-1e12, min},
               {std::numeric_limits<double>::quiet_NaN(), 0},
               {std::numeric_limits<double>::infinity(), max}};
  // Truncation goes toward zero, so -1.9 gives -1 and not -2. Out of range values and NaN need
  // their own handling because converting them straight to an int is undefined in C++.
  for (const Case& c : cases) EXPECT_EQ(live::truncate_i32(c.in), c.out) << c.in;
}

TEST_F(Popup, LayoutShowsWithoutTakingTheFocusAndHidesAtZero) {
  ASSERT_TRUE(live::create_popup_window(world.shell));
  // A second, focused window is needed: without one, the test could not show that the popup leaves
  // the focus where it was.
  shell::WindowSpec main;
  main.label = "main";
  world.shell.create_window(main);
  world.shell.focus_window("main");
  world.shell.set_monitors({monitor(0, 0, 1920, 1040, 1.5)});
  // Drops the calls made during setup, so the searches below see only what the layout did.
  world.shell.clear_records();

  EXPECT_EQ(call("popup_layout", json{{"height", 120}}), nullptr);
  auto w = world.shell.windows();
  EXPECT_TRUE(w.at("popup").visible);
  EXPECT_FALSE(w.at("popup").focused);
  EXPECT_TRUE(w.at("popup").always_on_top);
  EXPECT_EQ(w.at("popup").size, (shell::Size{600, 180}));
  EXPECT_EQ(w.at("popup").position, (shell::Point{1311, 851}));
  EXPECT_TRUE(w.at("main").focused);  // the active window stays active
  auto calls = world.shell.calls();
  // The popup must be shown by the variant that does not activate it; a normal show could take the
  // keyboard from the window in use.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "show_window popup noactivate"), calls.end());
  for (const auto& line : calls) EXPECT_NE(line, "focus_window popup");

  // Zero and negative heights both mean hide. The window is shown again in each pass, since
  // otherwise the second would find it already hidden and prove nothing.
  for (double h : {0.0, -5.0}) {
    world.shell.show_window("popup", false);
    EXPECT_EQ(call("popup_layout", json{{"height", h}}), nullptr);
    EXPECT_FALSE(world.shell.windows().at("popup").visible) << h;
    EXPECT_EQ(world.shell.windows().at("popup").size, (shell::Size{600, 180})) << h;  // size left alone
  }
}

TEST_F(Popup, LayoutFallsBackToTheFirstMonitorAndGivesUpWithoutOne) {
  ASSERT_TRUE(live::create_popup_window(world.shell));
  world.shell.set_monitors({monitor(0, 0, 1280, 760, 1.0)});
  // Fails the next current_monitor call, so the layout has to use the first entry of the monitor
  // list: x = 1280 - 406 = 874 and y = 760 - 106 = 654.
  world.shell.fail_next("current_monitor", "no monitor for the window");
  live::popup_layout(world.shell, 100);
  EXPECT_EQ(world.shell.windows().at("popup").position, (shell::Point{874, 654}));
  EXPECT_TRUE(world.shell.windows().at("popup").visible);

  // The first half left the window visible, so it is hidden here to make a wrongful show
  // noticeable.
  world.shell.hide_window("popup");
  world.shell.set_monitors({});
  live::popup_layout(world.shell, 100);
  EXPECT_FALSE(world.shell.windows().at("popup").visible);  // neither resized nor shown

  // A failing step leaves the others to run.
  world.shell.set_monitors({monitor(0, 0, 1280, 760, 1.0)});
  // A refused resize must not keep the card from appearing, so the show still has to run after it.
  world.shell.fail_next("set_inner_size", "refused");
  live::popup_layout(world.shell, 100);
  EXPECT_TRUE(world.shell.windows().at("popup").visible);
}

TEST_F(Popup, LayoutWithoutTheWindowDoesNothing) {
  // The height is positive, so this is a real request to show. It still answers null and does not
  // create the missing window.
  EXPECT_EQ(call("popup_layout", json{{"height", 100}}), nullptr);
  EXPECT_TRUE(world.shell.windows().empty());
}

// --- test, sample, update and drop cards ------------------------------------------

TEST_F(Popup, SampleCardFollowsTheLanguage) {
  // The language is read when the card is built, so one process can produce both texts. The empty
  // kind is also what an ordinary test card for a channel carries.
  for (bool en : {false, true}) {
    app::LANG_EN.store(en);
    PopupItem p = live::sample_popup_item();
    EXPECT_EQ(p.name, en ? "Test channel" : "Testikanava");
    EXPECT_EQ(p.title, en ? "This is how a notification looks when a channel goes live."
                          : "Tältä ilmoitus näyttää, kun kanava menee liveen.");
    EXPECT_EQ(p.game, "Just Chatting");
    EXPECT_EQ(p.viewers, 1234u);
    EXPECT_EQ(p.login, "");
    EXPECT_EQ(p.image, "");
    EXPECT_EQ(p.kind, "");
  }
}

TEST_F(Popup, TestNotificationPicksTheChannelAndTheSound) {
  set([](app::AppState& st) {
    st.settings.sound = "win:Default";
    st.settings.popup_secs = 7;
    // Three sorts of channel: 1 is followed, live and has its own sound; 2 is followed but neither
    // live nor in the preferences; 9 is not followed and has only a preference.
    st.followed = {{"1", "livey", "Livey", "https://img/1.png", false}, {"2", "quiet", "Quiet", "", true}};
    twitch::LiveStream& stream = st.live["1"];
    stream.user_id = "1";
    stream.user_login = "livey";
    stream.user_name = "Livey";
    stream.game_name = "Chess";
    stream.title = "<b>big game</b>";
    stream.viewer_count = 4321;
    st.settings.prefs["1"] = app::Pref{true, "win:Tada", false};
    st.settings.prefs["9"] = app::Pref{true, "win:Mail", false};  // known only in the preferences
  });
  const std::string offline_fi = "Testi-ilmoitus – tältä se näyttää, kun kanava menee liveen.";
  struct Case {
    json args;
    std::string name, title, game;
    json viewers;
    std::string image, login, sound;
  } cases[] = {
      {json::object(), "Testikanava", "Tältä ilmoitus näyttää, kun kanava menee liveen.", "Just Chatting", 1234, "", "",
       "win:Default"},
      {json{{"id", nullptr}, {"sound", nullptr}}, "Testikanava", "Tältä ilmoitus näyttää, kun kanava menee liveen.",
       "Just Chatting", 1234, "", "", "win:Default"},
      {json{{"id", "1"}}, "Livey", "<b>big game</b>", "Chess", 4321, "https://img/1.png", "livey", "win:Tada"},
      {json{{"id", "1"}, {"sound", ""}}, "Livey", "<b>big game</b>", "Chess", 4321, "https://img/1.png", "livey",
       "win:Tada"},
      {json{{"id", "1"}, {"sound", "win:Chimes"}}, "Livey", "<b>big game</b>", "Chess", 4321, "https://img/1.png",
       "livey", "win:Chimes"},
      {json{{"id", "2"}}, "Quiet", offline_fi, "", nullptr, "", "quiet", "win:Default"},
      {json{{"id", "9"}}, "Testikanava", "Tältä ilmoitus näyttää, kun kanava menee liveen.", "Just Chatting", 1234, "",
       "", "win:Mail"},
      {json{{"id", "nobody"}, {"sound", "file:/x.wav"}}, "Testikanava",
       "Tältä ilmoitus näyttää, kun kanava menee liveen.", "Just Chatting", 1234, "", "", "file:/x.wav"},
  };
  // The card shows the stream if the channel is live, the offline text with null viewers if it is
  // only followed, and otherwise the sample. The sound is chosen separately: a non-empty argument,
  // then the channel's preference, then the global setting. So id 9 gets the sample card with
  // win:Mail, and an empty sound for id 1 falls back to win:Tada.
  for (const Case& c : cases) {
    EXPECT_EQ(call("test_notification", c.args), nullptr);
    json cards = take();
    ASSERT_EQ(cards.size(), 1u) << c.args.dump();
    const json& k = cards[0];
    EXPECT_EQ(k["name"], c.name) << c.args.dump();
    EXPECT_EQ(k["title"], c.title) << c.args.dump();
    EXPECT_EQ(k["game"], c.game) << c.args.dump();
    EXPECT_EQ(k["viewers"], c.viewers) << c.args.dump();
    EXPECT_EQ(k["image"], c.image) << c.args.dump();
    EXPECT_EQ(k["login"], c.login) << c.args.dump();
    EXPECT_EQ(k["kind"], "");
    EXPECT_EQ(k["secs"], 7);
    // The specs pile up over the cases, so only the last one belongs to this card.
    EXPECT_EQ(sounds.specs().back(), c.sound) << c.args.dump();
  }
  // The records are not cleared in the loop, so this is the total: one poke per case.
  EXPECT_EQ(pokes().size(), std::size(cases));

  app::LANG_EN.store(true);
  live::test_notification(*world.app, world.shell, std::string("2"), std::nullopt);
  EXPECT_EQ(take()[0]["title"], "Test notification – this is how it looks when a channel goes live.");
}

TEST_F(Popup, UpdateCardStaysUntilClosedAndPlaysTheGlobalSound) {
  // The card's secs stay 0 whatever the setting, even at 600, and 0 is the value that keeps a card
  // up until it is closed.
  for (uint64_t popup_secs : {0u, 10u, 600u}) {
    set([&](app::AppState& st) {
      st.settings.popup_secs = popup_secs;
      st.settings.sound = "win:Chimes";
    });
    live::push_update_popup(world.shell, *world.app, "0.3.0", "EN: fixes\nFI: korjauksia");
    json cards = take();
    ASSERT_EQ(cards.size(), 1u);
    // Compares the whole object, so an extra or missing key fails as well. The version travels in
    // name and the notes in title, unchanged and with both languages still in them.
    EXPECT_EQ(cards[0], json(ojson{{"name", "0.3.0"},
                                   {"login", ""},
                                   {"title", "EN: fixes\nFI: korjauksia"},
                                   {"game", ""},
                                   {"viewers", nullptr},
                                   {"image", ""},
                                   {"secs", 0},
                                   {"kind", "update"},
                                   {"clip_url", ""},
                                   {"edit_url", ""}}));
  }
  EXPECT_EQ(sounds.specs(), (std::vector<std::string>{"win:Chimes", "win:Chimes", "win:Chimes"}));
}

TEST_F(Popup, ClaimedDropBecomesASilentCard) {
  // Has to be registered before the publishing below, as the cards come only from this listener.
  live::register_auto_claimed_listener(world.shell, world.app);
  struct Case {
    json payload;
    std::optional<std::string> name;  // none: no card
  } cases[] = {
      {json{{"kind", "drop"}, {"name", "Golden Sword"}}, "Golden Sword"},
      {json{{"kind", "drop"}, {"name", ""}}, ""},
      {json{{"kind", "drop"}}, "Drop"},
      {json{{"kind", "drop"}, {"name", 5}}, "Drop"},
      {json{{"kind", "drop"}, {"name", nullptr}}, "Drop"},
      {json("{\"kind\":\"drop\",\"name\":\"as text\"}"), "as text"},
      {json{{"kind", "bonus"}, {"login", "somebody"}}, std::nullopt},
      {json{{"kind", "Drop"}}, std::nullopt},
      {json("not json"), std::nullopt},
      {json(nullptr), std::nullopt},
      {json::array({"drop"}), std::nullopt},
  };
  // An empty name is kept, while a missing or non-string one becomes "Drop". A payload that is
  // itself a string is parsed as JSON first. The kind must match exactly, so "Drop" with a capital
  // gives no card, and neither does text that is not JSON, null or an array.
  for (const Case& c : cases) {
    // Clears the previous case's events, or the exact poke count and the front event below would
    // be about older cases.
    world.shell.clear_records();
    world.shell.publish("auto-claimed", c.payload);
    json cards = take();
    EXPECT_EQ(world.events().front(), "auto-claimed");  // the pages hear it as well
    if (!c.name) {
      EXPECT_TRUE(cards.empty()) << c.payload.dump();
      EXPECT_TRUE(pokes().empty()) << c.payload.dump();
      continue;
    }
    ASSERT_EQ(cards.size(), 1u) << c.payload.dump();
    EXPECT_EQ(cards[0]["name"], *c.name);
    EXPECT_EQ(cards[0]["kind"], "drop");
    EXPECT_TRUE(cards[0]["viewers"].is_null());
    EXPECT_EQ(cards[0]["login"], "");
    EXPECT_EQ(pokes(), (std::vector<std::string>{"popup null"}));
  }
  EXPECT_TRUE(sounds.specs().empty());
}

TEST_F(Popup, DropCardStaysAtLeastEightSeconds) {
  struct Case {
    uint64_t popup_secs, secs;
  } cases[] = {{0, 0}, {1, 8}, {3, 8}, {8, 8}, {9, 9}, {600, 600}};
  // A setting of 0 passes through, as it means no time limit; raising it to 8 would make the card
  // close by itself. Other values are raised to at least 8: 3 becomes 8, 9 stays 9.
  for (const Case& c : cases) {
    set([&](app::AppState& st) { st.settings.popup_secs = c.popup_secs; });
    live::on_auto_claimed(world.shell, *world.app, json{{"kind", "drop"}, {"name", "x"}});
    EXPECT_EQ(take()[0]["secs"], c.secs) << c.popup_secs;
  }
}

// --- the sound file chooser --------------------------------------------------------------

TEST_F(Popup, PickSoundFileAnswersAFileSpecOrNull) {
  auto desktop = world.desktop;

  desktop->set_pick_answer(std::filesystem::path("/home/u/My Sounds/y.mp3"));
  // The path follows "file:" as it is, with the space not escaped.
  EXPECT_EQ(call("pick_sound_file", json::object()), "file:/home/u/My Sounds/y.mp3");
  desktop->set_pick_answer(std::nullopt);
  EXPECT_EQ(call("pick_sound_file", json::object()), nullptr);
  app::LANG_EN.store(true);
  // The cancelled answer set above still applies. This third call is there to record a request
  // made in English.
  EXPECT_EQ(live::pick_sound_dialog(*desktop), std::nullopt);

  auto picks = desktop->pick_requests();
  // Requests are recorded in call order: 0 and 1 come from the command in Finnish, 2 from the
  // direct call in English.
  ASSERT_EQ(picks.size(), 3u);
  EXPECT_EQ(picks[0].title, "Valitse ilmoitusääni");
  ASSERT_EQ(picks[0].filters.size(), 1u);
  EXPECT_EQ(picks[0].filters[0].name, "Äänitiedostot");
  EXPECT_EQ(picks[0].filters[0].patterns, (std::vector<std::string>{"*.wav", "*.mp3", "*.ogg", "*.flac"}));
  EXPECT_EQ(picks[2].title, "Choose notification sound");
  EXPECT_EQ(picks[2].filters[0].name, "Sound files");
}

TEST_F(Popup, PickSoundFileAnswersAFailingDialogWithItsText) {
  // Replaces only the chooser; the rest of the desktop behaves like the ordinary fake.
  struct BrokenChooser : platform::FakeDesktop {
    std::optional<std::filesystem::path> pick_file(const std::string&,
                                                   const std::vector<platform::FileFilter>&) override {
      throw std::runtime_error("file chooser failed");
    }
  };
  // Installs the commands again on the same shell, so pick_sound_file now uses the broken chooser
  // instead of the fixture's desktop.
  commands::install({world.shell, world.app, std::make_shared<BrokenChooser>()});
  // Invoked directly because call() treats a refused command as a test failure, and here the
  // refusal is the expected result.
  auto answer = world.shell.invoke("pick_sound_file", json::object());
  EXPECT_TRUE(testutil::settle_tasks());  // the command runs on a task, which answers
  ASSERT_TRUE(answer->answered);
  EXPECT_FALSE(answer->ok);
  // The exception must not escape the task: its text becomes the answer's value, with ok false.
  EXPECT_EQ(answer->value, "file chooser failed");
}

}  // namespace
