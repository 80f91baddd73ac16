// The fake service's web pages: served where the service has them, the
// sign-in page sets the web sign-in cookie, clicks are recorded, and the
// other routes stay as they were.
#include <gtest/gtest.h>

#include "fake-service/fake_service.h"
#include "platform/http.h"

namespace {

TEST(FakeServiceWeb, PagesOfTheWebOrigin) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto client = http::Client::create();
  ASSERT_TRUE(client);
  auto get = [&](const std::string& path) {
    auto r = (*client)->send(http::Request::get(svc.base_url() + path));
    EXPECT_TRUE(r) << path;
    return r ? *r : http::Response{};
  };
  struct Case {
    const char* path;
    long status;
    const char* holds;
  };
  const Case cases[] = {
      {"/somechannel", 200, "data-a-target=\"video-player\""},
      {"/somechannel", 200, "<h1 id=\"name\">somechannel</h1>"},
      {"/popout/somechannel/chat", 200, "href=\"/popout/somechannel/chat?darkpopout#followed\""},
      {"/popout/frankerfacez/chat", 200, "id=\"open-settings\""},
      {"/subs/somechannel", 200, "Subscribe to somechannel"},
      {"/moderator/somechannel", 200, "Mod View of somechannel"},
      {"/login", 200, "Signed in"},
      {"/activate", 200, "Approve"},
      {"/fixture/channel.js", 200, "__fixturePlayer"},
      {"/a/b/c", 404, ""},
      {"/bad-name", 404, ""},
  };
  for (const auto& c : cases) {
    auto r = get(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_NE(r.body.find(c.holds), std::string::npos) << c.path;
  }
  auto login = get("/login");
  EXPECT_EQ(login.header("set-cookie").value_or(""), "auth-token=fake-web-session; Path=/; HttpOnly");
  auto video = get("/fixture/video.webm");
  EXPECT_EQ(video.header("content-type").value_or(""), "video/webm");
  ASSERT_GT(video.body.size(), 4u);
  EXPECT_EQ(video.body.substr(0, 4), std::string("\x1A\x45\xDF\xA3")) << "a WebM (EBML) file";

  auto click = (*client)->send(http::Request::post_form(svc.base_url() + "/fixture/click?what=follow", {}));
  ASSERT_TRUE(click);
  EXPECT_EQ(click->status, 204);
  auto clicks = svc.requests_to("/fixture/click");
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].query_value("what"), "follow");
}

}  // namespace
