#include "app_test_util.h"

#include "app/globals.h"
#include "commands/shell_commands.h"
#include "main/setup.h"
#include "viewer/viewer.h"

namespace testutil {

World::World(app::Settings settings, rt::TimeSource& clock, app::SoundPlayer sounds) {
  app::install_vault(vault);
  app::AppState state;
  state.settings = std::move(settings);
  auto client = http::Client::create();
  app = std::make_shared<app::App>(dir.path(), *client, std::move(state), clock, std::move(sounds));
  app->desktop = desktop;
  shell.manage(app);
  shell.manage(std::shared_ptr<platform::Desktop>(desktop));
  app::wire_viewer(shell, app);
  app::LANG_EN.store(false);
}

void World::bridge() { commands::install({shell, app, desktop}); }

World::~World() {
  // A task a test started (the viewer starts some by itself) ends before
  // the shell and the App it reaches go.
  settle_tasks();
  app::install_vault(nullptr);
}

}  // namespace testutil

#include <gtest/gtest.h>

#include "log/log.h"

namespace testutil {
namespace {
class LogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { vlog::init(dir_.path()); }
  TempDir dir_;
};
LogEnvironment* g_log_env = static_cast<LogEnvironment*>(::testing::AddGlobalTestEnvironment(new LogEnvironment));
}  // namespace

std::string log_text() { return read_text(vlog::path()); }

}  // namespace testutil
