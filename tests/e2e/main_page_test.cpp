// The main page in the real program, driven like a user drives it: clicks
// and input events on the page's own controls (through the automation
// channel's eval), against the in-process fake service. The page starts in
// the language of the settings or the locale, signs in from the sign-in
// view, lists the followed channels with the live ones live, writes every
// settings control through to settings.json, and stays usable when a
// command fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "fake-service/fake_service.h"
#include "support/automation_client.h"
#include "support/fake_env.h"
#include "support/tray_host.h"

using e2e::Program;
using namespace std::chrono_literals;

namespace {

std::map<std::string, std::string> env_for(const fake::FakeService& svc, const std::string& locale) {
  auto env = e2e::fake_service_env(svc);
  env["LANG"] = locale;
  return env;
}

std::string data_dir(const e2e::Profile& profile) {
  return profile.env().at("XDG_CONFIG_HOME") + "/com.morvikstead.vimble";
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

json settings_file(const e2e::Profile& profile) {
  return json::parse(read(data_dir(profile) + "/settings.json"), nullptr, false);
}

// The page has drawn a state snapshot: one of its two views is showing.
const char* kDrawn =
    "document.readyState === 'complete' && "
    "(!document.getElementById('login').hidden || !document.getElementById('app').hidden)";

const char* kSignedInView = "document.getElementById('login').hidden && !document.getElementById('app').hidden";

std::unique_ptr<Program> launch(e2e::LaunchOptions options) {
  auto p = Program::launch(std::move(options));
  if (!p) ADD_FAILURE() << p.error();
  if (!p) return nullptr;
  auto drawn = (*p)->wait_for("main-ui", kDrawn);
  EXPECT_TRUE(drawn) << drawn.error();
  return std::move(*p);
}

// Runs a script in the main page; its value, or null on failure (the
// failure is reported).
json page(Program& app, const std::string& script) {
  auto r = app.eval("main-ui", script);
  EXPECT_TRUE(r) << script << ": " << r.error();
  return r ? *r : json();
}

bool page_until(Program& app, const std::string& script, std::chrono::milliseconds limit = 20s) {
  auto r = app.wait_for("main-ui", script, limit);
  if (!r) ADD_FAILURE() << "never true: " << script << " (" << r.error() << ")";
  return r.has_value();
}

std::string js(const std::string& text) { return json(text).dump(); }

// Signs in the way a user does: the sign-in view's button, then the
// service approves the code the view shows.
void sign_in_through_the_page(Program& app, fake::FakeService& svc) {
  ASSERT_TRUE(page_until(app, "!document.getElementById('login').hidden"));
  page(app, "document.getElementById('btnLogin').click(), true");
  ASSERT_TRUE(page_until(app,
                         "!document.getElementById('loginWait').hidden && "
                         "document.getElementById('loginCode').textContent.length > 0"));
  auto code = svc.pending_user_code();
  ASSERT_TRUE(code);
  EXPECT_EQ(page(app, "document.getElementById('loginCode').textContent"), *code);
  ASSERT_TRUE(svc.approve());
  ASSERT_TRUE(page_until(app, kSignedInView));
}

}  // namespace

// --- language at start -------------------------------------------------------

TEST(MainPage, StartsInTheLanguageOfTheSettingsElseOfTheLocale) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  struct Case {
    std::string locale;
    std::string saved;  // "lang" in settings.json; empty: no file
    std::string lang;
    std::string title;
  };
  const Case cases[] = {
      {"fi_FI.UTF-8", "", "fi", "Tervetuloa Vimbleen"},
      {"en_US.UTF-8", "", "en", "Welcome to Vimble"},
      {"en_US.UTF-8", "fi", "fi", "Tervetuloa Vimbleen"},
      {"fi_FI.UTF-8", "en", "en", "Welcome to Vimble"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale + " / " + c.saved);
    auto profile = std::make_shared<e2e::Profile>();
    if (!c.saved.empty()) {
      std::filesystem::create_directories(data_dir(*profile));
      std::ofstream(data_dir(*profile) + "/settings.json") << json{{"lang", c.saved}}.dump(2);
    }
    auto app = launch({.args = {"--hidden"}, .env = env_for(svc, c.locale), .profile = profile});
    ASSERT_TRUE(app);
    EXPECT_TRUE(page_until(*app, "document.documentElement.lang === " + js(c.lang)));
    EXPECT_EQ(page(*app, "document.querySelector('#login h1').textContent"), c.title);
  }
}

// --- one signed-in program for the rest ---------------------------------------

class MainPageSignedIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fake::Options options;
    options.device_interval = 1;  // the program asks for the tokens every second
    svc_ = new fake::FakeService(options);
    ASSERT_TRUE(svc_->start());
    tray_ = new support::TrayHost();
    ASSERT_TRUE(tray_->start_watcher());
    app_ = launch({.env = env_for(*svc_, "en_US.UTF-8")}).release();
  }
  static void TearDownTestSuite() {
    delete app_;
    delete tray_;
    delete svc_;
    app_ = nullptr;
    tray_ = nullptr;
    svc_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(app_) << "the program did not start";
    if (!signed_in_) {
      sign_in_through_the_page(*app_, *svc_);
      signed_in_ = !HasFatalFailure();
    }
  }

  static fake::FakeService* svc_;
  static support::TrayHost* tray_;
  static Program* app_;
  static bool signed_in_;
};

fake::FakeService* MainPageSignedIn::svc_ = nullptr;
support::TrayHost* MainPageSignedIn::tray_ = nullptr;
Program* MainPageSignedIn::app_ = nullptr;
bool MainPageSignedIn::signed_in_ = false;

TEST_F(MainPageSignedIn, SignedInFromTheSignInViewTheAccountShowsAndIsSaved) {
  Program& app = *app_;
  EXPECT_EQ(page(app, "document.getElementById('meName').textContent"), fake::kUserName);
  EXPECT_EQ(page(app, "document.getElementById('meSub').textContent"), std::string("@") + fake::kUserLogin);
  EXPECT_TRUE(Program::wait_until([&] { return !app.window("twlogin").has_value(); }));
  json file = settings_file(*app.profile());
  ASSERT_TRUE(file.is_object());
  EXPECT_EQ(file["auth"]["login"], fake::kUserLogin);
}

// The names of the side bar's rows, live ones and all.
std::set<std::string> row_names(Program& app, const std::string& selector) {
  json names = page(app, "Array.from(document.querySelectorAll(" + js(selector) +
                             ")).map((r) => r.querySelector('.nm').textContent)");
  std::set<std::string> out;
  if (names.is_array()) {
    for (const auto& n : names) out.insert(n.get<std::string>());
  }
  return out;
}

std::set<std::string> fake_names(const fake::FakeService& svc, bool live_only) {
  std::set<std::string> out;
  for (const auto& c : svc.channels()) {
    if (c.followed && (!live_only || c.live)) out.insert(c.name);
  }
  return out;
}

TEST_F(MainPageSignedIn, SideBarListsTheFollowedChannelsWithTheLiveOnesLive) {
  Program& app = *app_;
  const std::set<std::string> live = fake_names(*svc_, true);
  const std::set<std::string> all = fake_names(*svc_, false);
  ASSERT_TRUE(page_until(app, "document.querySelectorAll('#list .row').length === " + std::to_string(all.size())));
  EXPECT_EQ(row_names(app, "#list .row"), all);
  EXPECT_EQ(row_names(app, "#list .row.live"), live);
  EXPECT_EQ(page(app, "document.getElementById('liveCountText').textContent"), std::to_string(live.size()) + " live");
  // Live rows come first, busiest first; each shows its game.
  EXPECT_EQ(page(app, "document.querySelector('#list .row').dataset.login"), "revontuli");
  EXPECT_EQ(page(app, "document.querySelector('#list .row.live .row-sub').textContent"), "Just Chatting");

  // A channel goes live; the tray's "Refresh now" polls, the row turns live.
  ASSERT_TRUE(svc_->set_live("2006", true));  // Lumisade
  auto item = tray_->wait_for_item();
  ASSERT_TRUE(item) << item.error();
  ASSERT_TRUE(tray_->click(*item, "Refresh now"));
  EXPECT_TRUE(page_until(app, "!!document.querySelector('#list .row.live[data-login=\"lumisade\"]')"));
  EXPECT_EQ(page(app, "document.getElementById('liveCountText').textContent"),
            std::to_string(live.size() + 1) + " live");
  // And offline again.
  ASSERT_TRUE(svc_->set_live("2006", false));
  ASSERT_TRUE(tray_->click(*item, "Refresh now"));
  EXPECT_TRUE(page_until(app, "!!document.querySelector('#list .row.off[data-login=\"lumisade\"]')"));
}

// One settings control, how the page operates it, and what the file holds then.
struct Control {
  const char* name;
  std::string act;    // a script on the page
  std::string key;    // in settings.json
  json value;         // expected there
  std::string shown;  // the control shows the new value (a script)
};

std::string click(const std::string& selector) { return "document.querySelector(" + js(selector) + ").click()"; }
std::string choose(const std::string& id, const std::string& value) {
  return "(() => { const s = document.getElementById(" + js(id) + "); s.value = " + js(value) +
         "; s.dispatchEvent(new Event('change', {bubbles: true})); })()";
}
std::string seg_on(const std::string& id, const std::string& v) {
  return "document.querySelector('#" + id + " [data-v=\"" + v + "\"]').classList.contains('on')";
}
std::string checked(const std::string& id, bool on) {
  return std::string(on ? "" : "!") + "document.getElementById(" + js(id) + ").checked";
}
std::string section(const std::string& name) { return click("#setNav [data-sec=\"" + name + "\"]"); }

TEST_F(MainPageSignedIn, EverySettingsControlReachesTheSettingsFile) {
  Program& app = *app_;
  page(app, click("#btnSettings"));
  ASSERT_TRUE(page_until(app, "!document.getElementById('settings').hidden"));
  // The panel's questions: yes to lifting the tab limit, no to restarting.
  // The texts are those of the page's i18n module.
  page(app,
       "import(new URL('i18n.js', location.href).href).then((m) => {"
       " window.confirm = (q) => q === m.t('confirm.unlimited'); return true; })");

  const Control controls[] = {
      {"language Suomi", section("general") + ", " + click("#segLang [data-v=\"fi\"]"), "lang", "fi",
       seg_on("segLang", "fi") + " && document.documentElement.lang === 'fi'"},
      {"language English", click("#segLang [data-v=\"en\"]"), "lang", "en",
       seg_on("segLang", "en") + " && document.documentElement.lang === 'en'"},
      {"sound", section("notif") + ", " + choose("selSound", "win:Chimes"), "sound", "win:Chimes",
       "document.getElementById('selSound').value === 'win:Chimes'"},
      {"card duration", choose("selDur", "0"), "popup_secs", 0, "document.getElementById('selDur').value === '0'"},
      {"check interval", choose("selInterval", "300"), "interval_secs", 300,
       "document.getElementById('selInterval').value === '300'"},
      {"chat side", section("view") + ", " + click("#segChatSide [data-v=\"left\"]"), "chat_side", "left",
       seg_on("segChatSide", "left") + " && document.body.classList.contains('chat-left')"},
      {"volume booster", click("#segBoost [data-v=\"200\"]"), "volume_boost", 200, seg_on("segBoost", "200")},
      // Without an adblock.js in the data folder the switch is off and
      // cannot be turned on: a click changes nothing.
      {"ad blocking", click("#swAdblock"), "adblock", false,
       checked("swAdblock", false) + " && document.getElementById('swAdblock').disabled"},
      {"no tab limit", click("#swUnlimited"), "unlimited_tabs", true, checked("swUnlimited", true)},
      {"hardware acceleration", click("#swHwAccel"), "hw_accel", false, checked("swHwAccel", false)},
      {"multistream audio", section("multi") + ", " + click("#segMultiAudio [data-v=\"both\"]"), "multi_audio_both",
       true, seg_on("segMultiAudio", "both")},
      {"multistream chat", click("#segMultiChat [data-v=\"both\"]"), "multi_chat_both", true,
       seg_on("segMultiChat", "both")},
      {"BTTV", section("chat") + ", " + click("#swBttv"), "emote_bttv", false, checked("swBttv", false)},
      {"7TV", click("#sw7tv"), "emote_7tv", false, checked("sw7tv", false)},
      {"bonus chests", section("claim") + ", " + click("#swBonus"), "auto_bonus", false, checked("swBonus", false)},
      {"drops", click("#swDrops"), "auto_drops", false, checked("swDrops", false)},
      {"Mod View", section("mod") + ", " + click("#swModView"), "mod_view", true, checked("swModView", true)},
  };
  for (const auto& c : controls) {
    SCOPED_TRACE(c.name);
    page(app, "(" + c.act + ", true)");
    json seen;
    EXPECT_TRUE(Program::wait_until([&] {
      json file = settings_file(*app.profile());
      seen = file.is_object() && file.contains(c.key) ? file[c.key] : json();
      return seen == c.value;
    })) << c.key
        << " is " << seen.dump() << ", not " << c.value.dump();
    EXPECT_TRUE(page_until(app, c.shown));
  }
  // Nothing asked for a restart: the program that answered is still the same.
  EXPECT_EQ(page(app, "document.getElementById('swHwAccel').checked"), false);

  // Start with the system is not a setting of the file: it is the desktop's
  // autostart entry.
  std::string entry = app.profile()->env().at("XDG_CONFIG_HOME") + "/autostart/com.morvikstead.vimble.desktop";
  page(app, section("general") + ", " + click("#swAutostart") + ", true");
  EXPECT_TRUE(Program::wait_until([&] { return std::filesystem::exists(entry); }));
  EXPECT_TRUE(page_until(app, checked("swAutostart", true)));
  page(app, click("#swAutostart") + ", true");
  EXPECT_TRUE(Program::wait_until([&] { return !std::filesystem::exists(entry); }));

  page(app, click("#btnSetClose") + ", true");
  EXPECT_TRUE(page_until(app, "document.getElementById('settings').hidden"));
}

TEST_F(MainPageSignedIn, AFailingCommandLeavesThePageUsable) {
  Program& app = *app_;
  ASSERT_TRUE(page_until(app, "document.querySelectorAll('#list .row').length > 0"));
  const size_t followed = fake_names(*svc_, false).size();
  auto type = [&](const std::string& text) {
    page(app, "(() => { const s = document.getElementById('search'); s.value = " + js(text) +
                  "; s.dispatchEvent(new Event('input', {bubbles: true})); return true; })()");
  };

  // The service-wide search has no answer in this program yet (the command
  // is refused): the user's own channels still filter, and a query that
  // matches none says so once the refusal is in.
  type("revo");
  EXPECT_TRUE(page_until(app,
                         "document.querySelectorAll('#list .row').length === 1 && "
                         "document.querySelector('#list .row').dataset.login === 'revontuli'"));
  type("zzzz");
  EXPECT_TRUE(page_until(app,
                         "document.querySelectorAll('#list .row').length === 0 && "
                         "document.getElementById('empty').textContent === 'No results.'"));
  page(app,
       "document.getElementById('search').dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: "
       "true})), true");
  EXPECT_TRUE(page_until(app,
                         "document.getElementById('search').value === '' && "
                         "document.querySelectorAll('#list .row').length === " +
                             std::to_string(followed)));

  // Start with the system cannot write its entry: the page shows the
  // failure's text, and everything else still works.
  std::string autostart = app.profile()->env().at("XDG_CONFIG_HOME") + "/autostart";
  std::filesystem::remove_all(autostart);
  std::ofstream(autostart) << "not a folder";
  page(app, click("#btnSettings") + ", " + section("general") + ", " + click("#swAutostart") + ", true");
  EXPECT_TRUE(page_until(app,
                         "!document.getElementById('toast').hidden && "
                         "document.getElementById('toast').textContent.includes('autostart')"));
  std::filesystem::remove(autostart);
  page(app, click("#btnSetClose") + ", true");
  EXPECT_TRUE(page_until(app, "document.getElementById('settings').hidden"));
  page(app, click("#filter [data-f=\"live\"]") + ", true");
  EXPECT_TRUE(page_until(app,
                         "document.querySelectorAll('#list .row.off').length === 0 && "
                         "document.querySelectorAll('#list .row.live').length > 0"));
  page(app, click("#filter [data-f=\"all\"]") + ", true");
  EXPECT_TRUE(page_until(app, "document.querySelectorAll('#list .row').length === " + std::to_string(followed)));
}
