// Channel search and clips in the real program against the fake service:
// a channel found by the side bar's search and added joins the channel list
// and is still there after a restart; a clip of a live channel is made with
// the service's POST and announced in the notification window.
#include <gtest/gtest.h>

#include "e2e/launch.h"
#include "fake-service/fake_service.h"
#include "support/automation_client.h"
#include "support/fake_env.h"
#include "support/page_call.h"

using e2e::invoke;
using e2e::Program;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<Program> launch(const fake::FakeService& svc, std::shared_ptr<e2e::Profile> profile = {}) {
  return e2e::launch_ready({.args = {"--hidden"}, .env = e2e::fake_service_env(svc), .profile = std::move(profile)});
}

json state(Program& app) { return invoke(app, "get_state"); }

bool listed(Program& app, const std::string& login) {
  json s = state(app);
  if (s["loaded"] != true) return false;
  for (const auto& c : s["channels"]) {
    if (c["login"] == login) return true;
  }
  return false;
}

void sign_in(Program& app, fake::FakeService& svc) {
  ASSERT_TRUE(invoke(app, "start_login").is_null());
  ASSERT_TRUE(svc.approve());
  ASSERT_TRUE(Program::wait_until([&] { return state(app)["loaded"] == true; }));
}

fake::Channel channel(std::string id, std::string login, std::string name, bool live) {
  fake::Channel c;
  c.id = std::move(id);
  c.login = std::move(login);
  c.name = std::move(name);
  c.live = live;
  c.viewers = live ? 42 : 0;
  c.title = "Endgame practice";
  c.game = "Chess";
  return c;
}

}  // namespace

TEST(Discover, SearchAndAddAChannelThatStaysAfterARestart) {
  fake::Options options;
  options.device_interval = 1;
  fake::FakeService svc(options);
  ASSERT_TRUE(svc.start());
  svc.clear_channels();
  svc.put_channel(channel("6001", "rookpusher", "RookPusher", true));
  svc.put_channel(channel("6002", "rookie_two", "Rookie_Two", false));
  auto profile = std::make_shared<e2e::Profile>();
  {
    auto app = launch(svc, profile);
    ASSERT_TRUE(app);
    sign_in(*app, svc);
    EXPECT_FALSE(listed(*app, "rookpusher"));

    json hits = invoke(*app, "search_channels", {{"query", "  rook "}});
    ASSERT_TRUE(hits.is_array()) << hits;
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0]["login"], "rookpusher");  // live first, with its viewers
    EXPECT_EQ(hits[0]["viewers"], 42);
    EXPECT_TRUE(hits[1]["viewers"].is_null());

    ASSERT_TRUE(invoke(*app, "add_channel", {{"login", hits[0]["login"]}}).is_null());
    EXPECT_TRUE(Program::wait_until([&] { return listed(*app, "rookpusher"); }));
    app->stop();
  }
  {
    auto app = launch(svc, profile);
    ASSERT_TRUE(app);
    EXPECT_TRUE(Program::wait_until([&] { return listed(*app, "rookpusher"); }));
    EXPECT_FALSE(listed(*app, "rookie_two"));
  }
}

TEST(Discover, ClipOnALiveChannelMakesAClipAndACard) {
  fake::Options options;
  options.device_interval = 1;
  fake::FakeService svc(options);
  ASSERT_TRUE(svc.start());
  svc.clear_channels();
  svc.put_channel(channel("6101", "clipsource", "ClipSource", true));
  auto app = launch(svc);
  ASSERT_TRUE(app);
  sign_in(*app, svc);

  json answer = invoke(*app, "create_clip", {{"login", "clipsource"}, {"title", "What a move"}, {"duration", 30}});
  EXPECT_TRUE(answer.is_null()) << answer;
  auto posts = svc.requests_to("/helix/clips");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].query_value("broadcaster_id"), "6101");
  EXPECT_EQ(posts[0].query_value("title"), "What a move");
  EXPECT_EQ(posts[0].query_value("duration"), "30.0");

  // The notification window shows the clip card with its channel's name.
  EXPECT_TRUE(Program::wait_until([&] {
    auto w = app->window("popup");
    return w && (*w)["mapped"] == true;
  }));
  auto card = app->wait_for(
      "popup", "document.querySelector('.card.kind-clip') && document.body.innerText.includes('ClipSource')");
  EXPECT_TRUE(card.has_value()) << card.error();

  // An offline channel gets the live-only text, and no card.
  ASSERT_TRUE(svc.set_live("6101", false));
  json offline = invoke(*app, "create_clip", {{"login", "clipsource"}});
  EXPECT_EQ(offline["error"], "You can only clip while the channel is live.");
}
