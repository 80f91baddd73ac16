#include <gtest/gtest.h>

#include "app/actions.h"
#include "app/instance.h"
#include "app/state.h"
#include "app/tray.h"
#include "app_test_util.h"
#include "config/app_config.h"
#include "main/setup.h"
#include "platform/user_store.h"
#include "shell/window_icon.h"
#include "viewer/viewer.h"

namespace {

// Points the config home at a fresh folder and the locale at `locale` for
// the life of the object.
class Environment {
 public:
  explicit Environment(const std::string& locale) {
    for (const char* name : {"XDG_CONFIG_HOME", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* v = std::getenv(name);
      if (v) saved_[name] = v;
      ::unsetenv(name);
    }
    ::setenv("XDG_CONFIG_HOME", home_.path().c_str(), 1);
    ::setenv("LANG", locale.c_str(), 1);
  }
  ~Environment() {
    for (const char* name : {"XDG_CONFIG_HOME", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
      auto it = saved_.find(name);
      if (it == saved_.end()) {
        ::unsetenv(name);
      } else {
        ::setenv(name, it->second.c_str(), 1);
      }
    }
  }
  std::filesystem::path data_dir() const { return home_.path() / "com.morvikstead.vimble"; }
  std::filesystem::path home() const { return home_.path(); }

 private:
  testutil::TempDir home_;
  std::map<std::string, std::string> saved_;
};

struct Started {
  // Never destroyed, like the program's shell: the live poll started by
  // setup runs on for the rest of the process.
  shell::FakeShell& shell = *new shell::FakeShell();
  std::shared_ptr<platform::FakeDesktop> desktop = std::make_shared<platform::FakeDesktop>();
  std::shared_ptr<testutil::PlainVault> vault = std::make_shared<testutil::PlainVault>();
  Result<> result;

  explicit Started(std::vector<std::string> args) {
    app::install_vault(vault);
    app::install_handlers(shell);
    result = app::setup(shell, desktop, app::is_hidden(args), args);
  }
  ~Started() { app::install_vault(nullptr); }
  std::shared_ptr<app::App> app() { return shell.state<app::App>(); }
};

}  // namespace

class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!shell::window_icon_png()) GTEST_SKIP() << "this build carries no logo";
  }
};

TEST_F(Setup, NormalStart) {
  Environment env("fi_FI.UTF-8");
  Started s({"/usr/bin/vimble"});
  ASSERT_TRUE(s.result) << s.result.error();

  auto windows = s.shell.windows();
  EXPECT_TRUE(windows.at("main").visible);
  EXPECT_FALSE(windows.at("popup").visible);
  EXPECT_TRUE(windows.at("popup").spec.always_on_top);
  EXPECT_EQ(s.shell.webviews().at("main-ui").spec.url, "vimble://app/index.html");
  EXPECT_EQ(s.shell.webviews().at("popup").spec.url, "vimble://app/popup.html");

  // The tray has its first menu; the language came from the locale, anew,
  // so the settings were written with it.
  auto tray = s.desktop->tray_state("main");
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->menu.front().text, "Ei kirjautunut");
  EXPECT_EQ(tray->tooltip, "Vimble");
  auto saved = app::decode_settings(testutil::read_text(env.data_dir() / "settings.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->lang, "fi");
  EXPECT_FALSE(app::LANG_EN.load());
  EXPECT_NE(testutil::log_text().find("Z [INFO] Vimble " + config::get().version.text() +
                                      " started (lang=fi, hw_accel=true, adblock=false, hidden=false)\n"),
            std::string::npos);

  // Every shared object is there for the commands.
  EXPECT_TRUE(s.shell.try_state<viewer::Viewer>());
  EXPECT_TRUE(s.shell.try_state<platform::Desktop>());
  auto calls = s.shell.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "set_browser_options fi true"), calls.end());
  EXPECT_TRUE(s.app()->state.lock()->splash);

  // One HTTP client serves every request of the process, with the
  // service's timeout and the build's user agent.
  ASSERT_TRUE(s.app()->client);
  twitch::TokenStore& store = *s.app();  // what every service call and renewal asks
  EXPECT_EQ(&store.http_client(), s.app()->client.get());
  EXPECT_EQ(s.app()->client->options().timeout, std::chrono::seconds(20));
  EXPECT_EQ(s.app()->client->options().user_agent, config::build()->user_agent);

  // The tray's left click and the hand-over reach the application.
  s.shell.hide_window("main");
  EXPECT_TRUE(s.desktop->activate("main"));
  EXPECT_TRUE(s.shell.windows().at("main").visible);
}

TEST_F(Setup, HiddenStartWithSwitches) {
  Environment env("en_US.UTF-8");
  std::filesystem::create_directories(env.data_dir());
  testutil::write_text(env.data_dir() / "settings.json",
                       R"({"lang": "en", "volume_boost": 500, "adblock": true, "popup_secs": 7,
                           "prefs": {"5": {"auto": true}}, "streak_order": ["9"]})");
  Started s({"/usr/bin/vimble", "--test-popup", "--open=Some_User", "--hidden"});
  ASSERT_TRUE(s.result) << s.result.error();

  EXPECT_FALSE(s.shell.windows().at("main").visible);
  auto app = s.app();
  {
    auto st = app->state.lock();
    EXPECT_FALSE(st->splash);
    EXPECT_EQ(st->settings.streak_order, (std::vector<std::string>{"5"}));
    ASSERT_EQ(st->popups.size(), 1u);
    EXPECT_EQ(st->popups[0].name, "Test channel");
    EXPECT_EQ(st->popups[0].secs, 7u);
  }
  EXPECT_EQ(viewer::get(s.shell)->tab_settings().volume_boost, 300u);
  EXPECT_TRUE(viewer::get(s.shell)->tab_settings().adblock);
  EXPECT_TRUE(app::LANG_EN.load());
  // Settled from the file: no save at start.
  EXPECT_NE(testutil::read_text(env.data_dir() / "settings.json").find("500"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(env.data_dir() / "settings.json.tmp"));

  // "--open=" opens the lower-cased login shortly after the start.
  EXPECT_TRUE(testutil::eventually([&] { return testutil::opened_tab(s.shell, "some_user"); }));
}

// The web engine takes its acceleration once per run: the page learns that
// a change waits for the next start.
TEST_F(Setup, HardwareAccelerationStaysAsItWasAtTheStart) {
  Environment env("fi_FI.UTF-8");
  std::filesystem::create_directories(env.data_dir());
  testutil::write_text(env.data_dir() / "settings.json", R"({"hw_accel": false})");
  Started s({"/usr/bin/vimble"});
  ASSERT_TRUE(s.result) << s.result.error();
  auto calls = s.shell.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "set_browser_options fi false"), calls.end());
  EXPECT_EQ(app::get_state(s.shell, *s.app()).to_json()["hwAccelActive"], false);

  app::change(s.shell, *s.app(), [](app::AppState& st) { st.settings.hw_accel = true; });
  json state = app::get_state(s.shell, *s.app()).to_json();
  EXPECT_EQ(state["hwAccel"], true);
  EXPECT_EQ(state["hwAccelActive"], false);
}

TEST_F(Setup, RestartNowComesBackWithoutTheStartsOneTimeSwitches) {
  Environment env("en_US.UTF-8");
  Started s({"/usr/bin/vimble", "--hidden", "--test-popup", "--open=some_user", "--verbose"});
  ASSERT_TRUE(s.result) << s.result.error();
  app::restart_app(s.shell, *s.app());
  EXPECT_TRUE(s.shell.restarted());
  EXPECT_EQ(s.shell.restart_args(), (std::vector<std::string>{"/usr/bin/vimble", "--verbose"}));
}

TEST_F(Setup, TheStoreForcesTheLanguageOnce) {
  Environment env("fi_FI.UTF-8");
  auto key = platform::UserKey::file_for(env.home(), "Software\\Vimble");
  std::filesystem::create_directories(key.parent_path());
  testutil::write_text(key, "Language=en\n");
  {
    Started s({"vimble"});
    ASSERT_TRUE(s.result);
    EXPECT_TRUE(app::LANG_EN.load());
  }
  EXPECT_EQ(testutil::read_text(key), "");
  EXPECT_EQ(app::decode_settings(testutil::read_text(env.data_dir() / "settings.json"))->lang, "en");
}

TEST_F(Setup, AFailingWindowFailsTheStart) {
  Environment env("fi_FI.UTF-8");
  shell::FakeShell shell;
  shell.fail_next("create_webview", "no web engine");
  app::install_vault(std::make_shared<testutil::PlainVault>());
  auto r = app::setup(shell, std::make_shared<platform::FakeDesktop>(), false, {"vimble"});
  app::install_vault(nullptr);
  EXPECT_FALSE(r);
}

TEST_F(Setup, AStoredSignInIsNeverOpenedOnTheMainThread) {
  // A vault whose key is not there yet (a keyring that is locked and
  // prompting), noting the threads that asked it.
  struct NotingVault : testutil::PlainVault {
    std::mutex mutex;
    std::vector<std::thread::id> askers;
    Result<std::optional<std::string>> open(std::string_view stored) override {
      {
        std::lock_guard lock(mutex);
        askers.push_back(std::this_thread::get_id());
      }
      return PlainVault::open(stored);
    }
    bool asked_by(std::thread::id id) {
      std::lock_guard lock(mutex);
      return std::find(askers.begin(), askers.end(), id) != askers.end();
    }
    bool asked() {
      std::lock_guard lock(mutex);
      return !askers.empty();
    }
  };
  Environment env("fi_FI.UTF-8");
  std::filesystem::create_directories(env.data_dir());
  testutil::write_text(env.data_dir() / "settings.json",
                       R"({"auth": {"access_token": "vimble-sealed:1:a", "refresh_token": "vimble-sealed:1:r", )"
                       R"("user_id": "9", "login": "l", "display_name": "L"}, "lang": "fi"})");
  auto vault = std::make_shared<NotingVault>();
  vault->unavailable = true;
  auto& shell = *new shell::FakeShell();  // lives on with the poll it starts
  app::install_vault(vault);
  app::install_handlers(shell);
  auto started = app::setup(shell, std::make_shared<platform::FakeDesktop>(), false, {"/usr/bin/vimble"});
  ASSERT_TRUE(started) << started.error();
  // The poll asks off the main thread, and the sign-in stays stored.
  EXPECT_TRUE(testutil::eventually([&] { return vault->asked(); }));
  EXPECT_FALSE(vault->asked_by(std::this_thread::get_id()));
  auto app = shell.state<app::App>();
  {
    auto st = app->state.lock();
    EXPECT_FALSE(st->settings.auth);
    EXPECT_TRUE(st->settings.sealed_auth);
  }
  app::install_vault(nullptr);
}
