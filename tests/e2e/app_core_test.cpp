// The application core in the real program, under a display and a session
// bus: hidden and shown starts, the single-instance hand-over of "--open=",
// the log's start line, settings written over the bridge, the tray's quit,
// the autostart entry, and settings that survive a kill in the middle of
// saving.
#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "app/settings.h"
#include "config/app_config.h"
#include "e2e/launch.h"
#include "fake-service/fake_service.h"
#include "support/automation_client.h"
#include "support/fake_env.h"
#include "support/page_call.h"
#include "support/tray_host.h"

using e2e::invoke;
using e2e::Program;
using namespace std::chrono_literals;

namespace {

// The language variables of a start. LANGUAGE, LC_ALL and LC_MESSAGES all go before LANG, so they
// are unset and LANG alone decides. The tests compare English texts such as "Not logged in" and
// "lang=en", which would otherwise depend on the machine's own locale.
const std::map<std::string, std::string> kEnglish = {
    {"LANGUAGE", e2e::kUnset}, {"LC_ALL", e2e::kUnset}, {"LC_MESSAGES", e2e::kUnset}, {"LANG", "en_US.UTF-8"}};

// An empty `env` is replaced by kEnglish as a whole; a test that passes variables of its own has
// to merge kEnglish in itself. A failed start is recorded here without ending the test and gives
// null, so the caller asserts on the pointer before using it.
std::unique_ptr<Program> launch(e2e::LaunchOptions options = {}) {
  if (options.env.empty()) options.env = kEnglish;
  auto p = Program::launch(std::move(options));
  if (!p) ADD_FAILURE() << p.error();
  return p ? std::move(*p) : nullptr;
}

// The bridge calls need the page, so tests wait here before their first `invoke`. The assertion
// leaves only this helper: after a timeout the failure is recorded, but the calling test goes on.
void wait_for_main_page(Program& app) {
  auto ready = app.wait_for("main-ui", e2e::kMainPageReady);
  ASSERT_TRUE(ready) << ready.error();
}

std::string config_home(const Program& app) { return app.profile()->env().at("XDG_CONFIG_HOME"); }
std::string data_dir(const Program& app) { return config_home(app) + "/com.morvikstead.vimble"; }

// A file that is missing or cannot be opened reads as an empty string, so a missing file shows up
// in the caller's decoding or text search, not here.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(AppCore, HiddenStartShowsNoWindow) {
  // A tray host shows the icon: hidden stays hidden.
  support::TrayHost host;
  // The watcher runs before the program starts, so the tray is already there when the program
  // looks for it.
  ASSERT_TRUE(host.start_watcher());
  auto app = launch({.args = {"--hidden"}});
  ASSERT_TRUE(app);
  // Visibility is read only after the host was asked and the page is ready; "not visible" read
  // earlier could just mean that the window had not come up yet.
  ASSERT_TRUE(host.wait_until_asked());
  wait_for_main_page(*app);
  auto main = app->window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ((*main)["visible"], false);
  EXPECT_EQ(invoke(*app, "take_splash"), false);
}

TEST(AppCore, NormalStartShowsVimbleAndWritesItsStartLine) {
  auto app = launch();
  ASSERT_TRUE(app);
  ASSERT_TRUE(Program::wait_until([&] {
    auto w = app->window("main");
    return w && (*w)["visible"] == true;
  }));
  EXPECT_EQ((*app->window("main"))["title"], "Vimble");
  wait_for_main_page(*app);
  EXPECT_EQ(invoke(*app, "ui_lang"), "en");

  std::string log = read(data_dir(*app) + "/vimble.log");
  // The version becomes part of a pattern, so its dots are escaped: 1.2.3 turns into 1\.2\.3, and
  // a dot matches nothing but a dot.
  std::string version = std::regex_replace(config::build()->version.text(), std::regex("\\."), "\\.");
  std::regex line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \[INFO\] Vimble )" + version +
                  R"( started \(lang=en, hw_accel=true, adblock=false, hidden=false\)\n)");
  EXPECT_TRUE(std::regex_search(log, line)) << log;
  // A fresh start settled the language anew and saved it.
  auto saved = app::decode_settings(read(data_dir(*app) + "/settings.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->lang, "en");
}

TEST(AppCore, SecondStartHandsItsChannelToTheFirst) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto env = e2e::fake_service_env(svc);
  // `insert` keeps keys that are already there, so the fake service's variables win over the
  // language ones. The merge is needed because `launch` adds kEnglish only to an empty
  // environment.
  env.insert(kEnglish.begin(), kEnglish.end());
  auto first = launch({.args = {"--hidden"}, .env = env});
  ASSERT_TRUE(first);
  wait_for_main_page(*first);
  // The shared profile is what lets the second start meet the first. It must end by itself with
  // zero, having left its channel to the running program.
  auto second = e2e::run_to_end({.args = {"--open=Some_User"}, .env = env, .profile = first->profile()});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  // The first instance opens a tab of the lower-cased login and shows itself.
  std::string seen;
  // The tab opens some time after the second start has ended, so the views are polled. `seen`
  // keeps the last answer for the failure message. "s1" is the stream view of slot 1, and the
  // case-sensitive search for "/some_user" would not accept "/Some_User".
  ASSERT_TRUE(Program::wait_until([&] {
    auto views = first->webviews();
    seen = views ? views->dump() : "";
    if (!views) return false;
    for (const json& v : *views) {
      if (v["label"] == "s1" && v["url"].get<std::string>().find("/some_user") != std::string::npos) return true;
    }
    return false;
  })) << seen;
  EXPECT_TRUE(Program::wait_until([&] {
    auto w = first->window("main");
    return w && (*w)["visible"] == true;
  }));
}

TEST(AppCore, SetSettingsOverTheBridgeChangesTheFile) {
  auto app = launch({.args = {"--hidden"}});
  ASSERT_TRUE(app);
  wait_for_main_page(*app);
  // An interval of 5000 is above the range and comes out as 900, both in the file and in the state
  // the page gets. The file is read straight after the answer, without polling, so set_settings
  // has to save before it answers.
  EXPECT_TRUE(invoke(*app, "set_settings", {{"interval", 5000}, {"chatSide", "below"}}).is_null());
  auto saved = app::decode_settings(read(data_dir(*app) + "/settings.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->interval_secs, 900u);
  EXPECT_EQ(saved->chat_side, "below");
  auto state = invoke(*app, "get_state");
  EXPECT_EQ(state["interval"], 900);
  EXPECT_EQ(state["chatSide"], "below");
}

TEST(AppCore, TheTrayIsOnTheBusAndItsQuitSavesAndEndsWithZero) {
  support::TrayHost host;
  ASSERT_TRUE(host.start_watcher());
  auto app = launch({.args = {"--hidden"}});
  ASSERT_TRUE(app);
  auto item = host.wait_for_item();
  ASSERT_TRUE(item) << item.error();
  auto tooltip = host.tooltip(*item);
  ASSERT_TRUE(tooltip) << tooltip.error();
  EXPECT_EQ(*tooltip, "Vimble");
  auto menu = host.menu(*item);
  ASSERT_TRUE(menu) << menu.error();
  std::vector<std::string> labels;
  // Separators have no label to compare, so they stand as "---", which lets one comparison check
  // the rows and their order. "Quit" being last matters further down, where the last row is
  // watched for its new language.
  for (const auto& row : *menu) labels.push_back(row.separator ? "---" : row.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Not logged in", "---", "Open Vimble", "Refresh now", "Quit"}));

  // A left click brings the hidden window up.
  ASSERT_TRUE(host.activate(*item));
  EXPECT_TRUE(Program::wait_until([&] {
    auto w = app->window("main");
    return w && (*w)["visible"] == true;
  }));

  wait_for_main_page(*app);
  ASSERT_TRUE(invoke(*app, "set_settings", {{"lang", "fi"}}).is_null());
  // The language change has already been saved by now; with the file gone, only the save at
  // quitting can write "fi" again.
  std::filesystem::remove(data_dir(*app) + "/settings.json");
  // The menu follows the language on its own time, and the click below finds its row by label, so
  // wait until the last row has changed from "Quit" to "Lopeta".
  ASSERT_TRUE(support::spin_until([&] {
    auto m = host.menu(*item);
    return m && m->back().label == "Lopeta";
  }));
  ASSERT_TRUE(host.click(*item, "Lopeta"));
  EXPECT_EQ(app->wait_exit(20s), 0);
  auto saved = app::decode_settings(read(data_dir(*app) + "/settings.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->lang, "fi");
}

TEST(AppCore, SetAutostartWritesAndRemovesTheEntry) {
  auto app = launch({.args = {"--hidden"}});
  ASSERT_TRUE(app);
  wait_for_main_page(*app);
  std::string entry = config_home(*app) + "/autostart/com.morvikstead.vimble.desktop";
  EXPECT_EQ(invoke(*app, "get_state")["autostart"], false);
  EXPECT_TRUE(invoke(*app, "set_autostart", {{"on", true}}).is_null());
  // If no entry was written this is empty, and both searches below fail. The " --hidden" argument
  // makes a start at login stay in the tray.
  std::string text = read(entry);
  EXPECT_NE(text.find("Exec="), std::string::npos);
  EXPECT_NE(text.find(" --hidden"), std::string::npos) << text;
  EXPECT_EQ(invoke(*app, "get_state")["autostart"], true);
  EXPECT_TRUE(invoke(*app, "set_autostart", {{"on", false}}).is_null());
  // Switching off removes the entry itself; one left in place but marked as disabled would fail
  // here.
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(invoke(*app, "get_state")["autostart"], false);
}

TEST(AppCore, KillDuringABurstOfSavesLeavesAWholeFile) {
  // The rounds share one profile, so the second and third starts also have to come up from the
  // file that the kill before them left behind.
  auto profile = std::make_shared<e2e::Profile>();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto app = launch({.args = {"--hidden"}, .profile = profile});
    ASSERT_TRUE(app);
    wait_for_main_page(*app);
    // Hundreds of saves in flight, then the hardest stop there is.
    ASSERT_TRUE(app->eval("main-ui",
                          "(() => { for (let i = 0; i < 400; i++) vimble.invoke('set_settings', "
                          "{interval: 30 + (i % 800), sound: 'x'.repeat(i * 50)}); return true; })()"));
    // The kill lands once the file holds a state from the burst, while the
    // rest of it is still being written.
    std::string file = data_dir(*app) + "/settings.json";
    EXPECT_TRUE(Program::wait_until(
        [&] {
          // A file that cannot be decoded at this moment counts as "not yet" and is read again.
          auto now = app::decode_settings(read(file));
          return now && now->sound.starts_with("x");
        },
        10s));
    ::kill(app->pid(), SIGKILL);
    // The result is not checked, since a killed process has no exit code of its own to give. The
    // wait makes sure nothing still writes to the file when it is read.
    app->wait_exit(10s);
    ASSERT_TRUE(std::filesystem::exists(file));
    // Which of the 400 saves came last is a matter of timing, so only a complete decode is asked
    // for, not a certain value.
    auto saved = app::decode_settings(read(file));
    EXPECT_TRUE(saved) << saved.error();
  }
}

TEST(AppCore, AnEndingSessionSavesAndEndsWithZero) {
  // By default each of these signals ends a process at once, with nothing saved. Exit code zero
  // and the file's return together show that the program took the signal as a request to quit.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    auto app = launch({.args = {"--hidden"}});
    ASSERT_TRUE(app);
    wait_for_main_page(*app);
    ASSERT_TRUE(invoke(*app, "set_settings", {{"chatSide", "below"}}).is_null());
    // Only the save on the way out can bring the file back.
    std::filesystem::remove(data_dir(*app) + "/settings.json");
    ASSERT_EQ(::kill(app->pid(), sig), 0);
    EXPECT_EQ(app->wait_exit(20s), 0);
    auto saved = app::decode_settings(read(data_dir(*app) + "/settings.json"));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->chat_side, "below");
  }
}
