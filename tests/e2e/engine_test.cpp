// The web engine in the real program: it keeps no favicon database in a
// folder of its own outside the program's, and where the only GL renderer is
// software it runs without hardware acceleration (logged once), while the
// setting stays as the user set it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/launch.h"
#include "support/automation_client.h"
#include "support/page_server.h"

using e2e::Program;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::map<std::string, std::string> kEnglish = {
    {"LANGUAGE", e2e::kUnset}, {"LC_ALL", e2e::kUnset}, {"LC_MESSAGES", e2e::kUnset}, {"LANG", "en_US.UTF-8"}};

constexpr const char* kSoftwareLine =
    "[INFO] Hardware acceleration is off for this run: the only GL renderer is software";

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string data_dir(const Program& app) {
  return app.profile()->env().at("XDG_CONFIG_HOME") + "/com.morvikstead.vimble";
}

std::unique_ptr<Program> launch(std::map<std::string, std::string> env, const std::string& settings = "") {
  auto profile = std::make_shared<e2e::Profile>();
  if (!settings.empty()) {
    std::string dir = profile->env().at("XDG_CONFIG_HOME") + "/com.morvikstead.vimble";
    fs::create_directories(dir);
    std::ofstream(dir + "/settings.json") << settings;
  }
  for (const auto& [k, v] : kEnglish) env.emplace(k, v);
  return e2e::launch_ready({.env = env, .profile = profile});
}

std::optional<bool> accelerated(Program& app, const std::string& label) {
  auto views = app.webviews();
  if (!views) return std::nullopt;
  for (const json& v : *views) {
    if (v["label"] == label) return v["accelerated"].get<bool>();
  }
  return std::nullopt;
}

}  // namespace

TEST(Engine, KeepsNoIconDatabaseOutsideTheProgramsFolders) {
  auto app = launch({});
  ASSERT_TRUE(app);
  std::string cache = app->profile()->env().at("XDG_CACHE_HOME");
  auto profile = app->profile();
  // Once the program has ended, whatever it meant to write is written.
  EXPECT_EQ(app->stop(), 0);
  app.reset();
  EXPECT_FALSE(fs::exists(cache + "/webkitgtk")) << "the engine's shared folder was made";
  for (const auto& entry : fs::recursive_directory_iterator(profile->root())) {
    EXPECT_NE(entry.path().filename(), "WebpageIcons.db") << entry.path();
  }
}

TEST(Engine, SoftwareOnlyRendererRunsWithoutAccelerationAndKeepsTheSetting) {
  struct Case {
    std::string renderer;  // what the program finds on the display
    std::string settings;  // settings.json before the start
    bool accelerated;
    size_t log_lines;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", R"({"lang": "en"})", false, 1},
      {"softpipe", R"({"lang": "en", "hw_accel": true})", false, 1},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", R"({"lang": "en"})", true, 0},
      // Off by the user: nothing to say.
      {"llvmpipe (LLVM 15.0.6, 256 bits)", R"({"lang": "en", "hw_accel": false})", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.renderer + " " + c.settings);
    auto app = launch({{"VIMBLE_TEST_GL_RENDERER", c.renderer}}, c.settings);
    ASSERT_TRUE(app);
    EXPECT_EQ(accelerated(*app, "main-ui"), c.accelerated);
    EXPECT_EQ(accelerated(*app, "popup"), c.accelerated);
    std::string log = read(data_dir(*app) + "/vimble.log");
    ASSERT_NE(log.find("[INFO] Vimble "), std::string::npos) << log;  // the start has been logged
    EXPECT_EQ(count_of(log, kSoftwareLine), c.log_lines) << log;
    if (c.log_lines) {
      EXPECT_NE(log.find(c.renderer), std::string::npos) << log;
    }
    // The setting is what the user chose, in the state and in the file.
    bool chosen = c.settings.find("\"hw_accel\": false") == std::string::npos;
    auto state = app->eval("main-ui", "vimble.invoke('get_state')");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)["hwAccel"], chosen);
    auto saved = app->eval("main-ui", "vimble.invoke('set_settings', {popupSecs: 11}).then(() => true)");
    ASSERT_TRUE(saved) << saved.error();
    std::string file = read(data_dir(*app) + "/settings.json");
    EXPECT_NE(file.find(std::string("\"hw_accel\": ") + (chosen ? "true" : "false")), std::string::npos) << file;
  }
}

// The service's player feeds H.264 video and AAC audio through Media Source
// Extensions: a page of the service in the program's web view must be able to.
TEST(Engine, AServicePageCanPlayH264AndAacThroughMediaSource) {
  auto app = launch({});
  ASSERT_TRUE(app);
  e2e::PageServer page("<!doctype html><title>player</title>");
  ASSERT_TRUE(
      app->create_webview("main", "player", page.url(), json{{"x", 0}, {"y", 0}, {"width", 320}, {"height", 180}}));
  ASSERT_TRUE(app->wait_for("player", "document.title === 'player'"));
  auto supported = app->eval("player",
                             "typeof MediaSource === 'function' && "
                             "MediaSource.isTypeSupported('video/mp4; codecs=\"avc1.4d401f,mp4a.40.2\"')");
  ASSERT_TRUE(supported) << supported.error();
  EXPECT_EQ(*supported, true) << "the GStreamer plugins for H.264 and AAC (libav, good, bad) are missing";
}
