// Device-code sign-in in the real program against the fake service: the
// page starts it over the bridge, the service approves, the sign-in lasts
// across a restart, and signing out leaves no sign-in in the file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e/launch.h"
#include "fake-service/fake_service.h"
#include "support/automation_client.h"
#include "support/fake_env.h"
#include "support/page_call.h"

using e2e::invoke;
using e2e::Program;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<Program> launch(const fake::FakeService& svc, std::shared_ptr<e2e::Profile> profile) {
  return e2e::launch_ready({.args = {"--hidden"}, .env = e2e::fake_service_env(svc), .profile = std::move(profile)});
}

json state(Program& app) { return invoke(app, "get_state"); }

std::string settings_file(const Program& app) {
  std::ifstream in(app.profile()->env().at("XDG_CONFIG_HOME") + "/com.morvikstead.vimble/settings.json");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(SignIn, DeviceCodeSignInLastsAcrossARestartAndSignOutClearsIt) {
  fake::Options options;
  options.device_interval = 1;  // the program asks every second
  fake::FakeService svc(options);
  ASSERT_TRUE(svc.start());
  auto profile = std::make_shared<e2e::Profile>();
  {
    auto app = launch(svc, profile);
    ASSERT_TRUE(app);
    EXPECT_TRUE(state(*app)["user"].is_null());

    EXPECT_TRUE(invoke(*app, "start_login").is_null());
    json pending = state(*app)["loginPending"];
    ASSERT_TRUE(pending.is_object()) << pending;
    EXPECT_EQ(pending["code"], svc.pending_user_code());
    EXPECT_TRUE(app->window("twlogin").has_value());  // the activation page in the sign-in window

    ASSERT_TRUE(svc.approve());
    ASSERT_TRUE(Program::wait_until([&] { return state(*app)["user"].is_object(); }));
    json user = state(*app)["user"];
    EXPECT_EQ(user["login"], fake::kUserLogin);
    EXPECT_EQ(user["name"], fake::kUserName);
    EXPECT_TRUE(state(*app)["loginPending"].is_null());
    EXPECT_TRUE(Program::wait_until([&] { return !app->window("twlogin").has_value(); }));

    // Saved, with the tokens sealed.
    auto file = json::parse(settings_file(*app));
    EXPECT_EQ(file["auth"]["login"], fake::kUserLogin);
    EXPECT_EQ(settings_file(*app).find(svc.access_token()), std::string::npos);
    EXPECT_EQ(settings_file(*app).find(svc.refresh_token()), std::string::npos);
    app->stop();
  }
  {
    // The next start is signed in without a new sign-in.
    auto app = launch(svc, profile);
    ASSERT_TRUE(app);
    EXPECT_EQ(state(*app)["user"]["login"], fake::kUserLogin);
    EXPECT_EQ(svc.requests_to("/oauth2/device").size(), 1u);

    EXPECT_TRUE(invoke(*app, "logout").is_null());
    EXPECT_TRUE(state(*app)["user"].is_null());
    EXPECT_TRUE(json::parse(settings_file(*app))["auth"].is_null());
  }
}

TEST(SignIn, CancelledSignInLeavesNobodySignedIn) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto app = launch(svc, nullptr);
  ASSERT_TRUE(app);
  EXPECT_TRUE(invoke(*app, "start_login").is_null());
  EXPECT_TRUE(state(*app)["loginPending"].is_object());
  EXPECT_TRUE(invoke(*app, "cancel_login").is_null());
  EXPECT_TRUE(state(*app)["loginPending"].is_null());
  svc.approve();  // too late: nobody asks for this code any more
  EXPECT_TRUE(Program::wait_until([&] { return !app->window("twlogin").has_value(); }));
  EXPECT_TRUE(state(*app)["user"].is_null());
}
