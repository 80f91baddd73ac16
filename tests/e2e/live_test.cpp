// Live tracking in the real program against the fake service: a followed
// channel goes live, one poll later its card shows in the notification
// window (mapped, not focused) and the tray menu lists it; "--test-popup"
// shows the sample card at start.
#include <gtest/gtest.h>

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

std::unique_ptr<Program> launch(const fake::FakeService& svc, std::vector<std::string> args) {
  return e2e::launch_ready({.args = std::move(args), .env = e2e::fake_service_env(svc)});
}

json state(Program& app) { return invoke(app, "get_state"); }

bool popup_shown(Program& app) {
  auto w = app.window("popup");
  return w && (*w)["mapped"] == true && (*w)["visible"] == true;
}

// The text of the notification page's cards once it holds `text`.
bool popup_says(Program& app, const std::string& text) {
  auto found = app.wait_for("popup", "document.body && document.body.innerText.includes(" + json(text).dump() + ")");
  return found.has_value();
}

}  // namespace

TEST(Live, AFollowedChannelGoingLiveRaisesACardAndJoinsTheTray) {
  fake::Options options;
  options.device_interval = 1;
  fake::FakeService svc(options);
  ASSERT_TRUE(svc.start());
  svc.clear_channels();
  fake::Channel c;
  c.id = "5001";
  c.login = "livechan";
  c.name = "LiveChan";
  c.followed = true;
  c.title = "Opening night";
  c.game = "Chess";
  svc.put_channel(c);

  support::TrayHost host;
  ASSERT_TRUE(host.start_watcher());
  auto app = launch(svc, {"--hidden"});
  ASSERT_TRUE(app);
  auto item = host.wait_for_item();
  ASSERT_TRUE(item) << item.error();

  // Signed in with a device code; the sign-in wakes the poll, whose first
  // pass lists the channel (and raises nothing).
  ASSERT_TRUE(invoke(*app, "start_login").is_null());
  ASSERT_TRUE(svc.approve());
  ASSERT_TRUE(Program::wait_until([&] {
    json s = state(*app);
    return s["loaded"] == true && s["channels"].size() == 1;
  }));
  EXPECT_EQ(state(*app)["channels"][0]["login"], "livechan");
  ASSERT_TRUE(invoke(*app, "set_channel", {{"id", "5001"}, {"enabled", true}}).is_null());
  EXPECT_FALSE(popup_shown(*app));

  // The channel goes live; one poll later the card is up.
  ASSERT_TRUE(svc.set_live("5001", true));
  ASSERT_TRUE(invoke(*app, "refresh_now").is_null());
  EXPECT_TRUE(Program::wait_until([&] { return popup_shown(*app); }));
  EXPECT_TRUE(popup_says(*app, "LiveChan"));
  auto popup = app->window("popup");
  ASSERT_TRUE(popup);
  EXPECT_EQ((*popup)["focused"], false);
  EXPECT_FALSE(state(*app)["channels"][0]["live"].is_null());

  // The tray lists it.
  EXPECT_TRUE(support::spin_until([&] {
    auto menu = host.menu(*item);
    if (!menu) return false;
    for (const auto& row : *menu) {
      if (row.label.find("LiveChan") != std::string::npos) return true;
    }
    return false;
  }));
}

TEST(Live, TestPopupShowsTheSampleCardAtStart) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto app = launch(svc, {"--hidden", "--test-popup"});
  ASSERT_TRUE(app);
  EXPECT_TRUE(Program::wait_until([&] { return popup_shown(*app); }));
  EXPECT_TRUE(popup_says(*app, "Test channel"));
  auto popup = app->window("popup");
  ASSERT_TRUE(popup);
  EXPECT_EQ((*popup)["focused"], false);
}
