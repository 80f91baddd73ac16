// The service's web sign-in in its own window, in the real program under a
// window manager: the window opens beside the main window (the user
// compares a code shown there), and the main page learns of the sign-in
// while the window is still open.
#include <gtest/gtest.h>

#include <string>

#include "e2e/launch.h"
#include "fake-service/fake_service.h"
#include "support/automation_client.h"
#include "support/fake_env.h"
#include "support/page_call.h"
#include "support/wm_display.h"

using e2e::invoke;
using e2e::Program;
using namespace std::chrono_literals;

namespace {

bool overlap(const e2e::Rect& a, const e2e::Rect& b) {
  return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

// What the main page's account section says of the web sign-in: "on",
// "off", or "" before it knows.
std::string web_status(Program& app) {
  auto r = app.eval("main-ui",
                    "(() => { const s = document.getElementById('accWebStatus');"
                    " return !s.textContent ? '' : s.classList.contains('ok') ? 'on' : 'off'; })()");
  return r && r->is_string() ? r->get<std::string>() : "";
}

}  // namespace

TEST(WebSignIn, TheWindowOpensBesideTheMainOneAndThePageLearnsWhileItIsOpen) {
  if (!e2e::WmDisplay::openbox_available()) GTEST_SKIP() << "openbox is not installed (scripts/deps.sh installs it)";
  // Room beside the main window on either side of it.
  auto desk = e2e::WmDisplay::start(2560, 1440);
  ASSERT_TRUE(desk) << desk.error();
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto env = e2e::fake_service_env(svc);
  env["DISPLAY"] = (*desk)->name();
  env["WAYLAND_DISPLAY"] = e2e::kUnset;
  auto app = e2e::launch_ready({.env = env});
  ASSERT_TRUE(app);
  ASSERT_TRUE(Program::wait_until([&] { return web_status(*app) == "off"; })) << web_status(*app);
  auto main_title = app->window("main").value_or(nullptr)["title"];
  ASSERT_TRUE(main_title.is_string());

  ASSERT_TRUE(invoke(*app, "viewer_twitch_login").is_null());
  // The fake's sign-in page sets the sign-in cookie as it loads.
  ASSERT_TRUE(app->wait_for("twlogin-ui", "!!document.getElementById('signed-in')", 60s));
  EXPECT_TRUE(Program::wait_until([&] { return web_status(*app) == "on"; })) << web_status(*app);
  EXPECT_TRUE(app->window("twlogin").has_value());  // still open

  auto login_title = app->window("twlogin").value_or(nullptr)["title"];
  ASSERT_TRUE(login_title.is_string());
  std::optional<e2e::Rect> main, login;
  ASSERT_TRUE(Program::wait_until([&] {
    main = (*desk)->frame_of(main_title.get<std::string>());
    login = (*desk)->frame_of(login_title.get<std::string>());
    return main && login;
  }));
  EXPECT_FALSE(overlap(*main, *login)) << e2e::to_string(*main) << " " << e2e::to_string(*login);
  EXPECT_TRUE(login->inside({0, 0, 2560, 1440})) << e2e::to_string(*login);
  EXPECT_EQ(app->stop(), 0);
}
