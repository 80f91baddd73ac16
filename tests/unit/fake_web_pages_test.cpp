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

// The engine's media source reads the video's index with a range request
// and, looping, seeks again: a whole file answered to "bytes=4444-" is taken
// as the bytes from 4444 on, and the video stops with a network error after
// its first seconds. The video answers ranges as a media server does.
TEST(FakeServiceWeb, TheVideoAnswersByteRanges) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto client = http::Client::create();
  ASSERT_TRUE(client);
  auto get = [&](const std::string& range) {
    auto req = http::Request::get(svc.base_url() + "/fixture/video.webm");
    if (!range.empty()) req.headers.emplace_back("Range", range);
    auto r = (*client)->send(req);
    EXPECT_TRUE(r) << range;
    return r ? *r : http::Response{};
  };
  const std::string whole = get("").body;
  ASSERT_GT(whole.size(), 4444u);
  const size_t size = whole.size();
  const std::string total = "/" + std::to_string(size);
  struct Case {
    std::string range;
    long status;
    std::string content_range;  // empty: none
    size_t from, length;        // of the whole file
  };
  const Case cases[] = {
      {"", 200, "", 0, size},
      {"bytes=4444-", 206, "bytes 4444-" + std::to_string(size - 1) + total, 4444, size - 4444},
      {"bytes=0-", 206, "bytes 0-" + std::to_string(size - 1) + total, 0, size},
      {"bytes=10-19", 206, "bytes 10-19" + total, 10, 10},
      {"bytes=10-999999999", 206, "bytes 10-" + std::to_string(size - 1) + total, 10, size - 10},
      {"bytes=-100", 206, "bytes " + std::to_string(size - 100) + "-" + std::to_string(size - 1) + total, size - 100,
       100},
      {"bytes=" + std::to_string(size) + "-", 416, "bytes */" + std::to_string(size), 0, 0},
      {"bytes=20-10", 200, "", 0, size},    // not a valid range: ignored
      {"bytes=0-1,5-6", 200, "", 0, size},  // several ranges: the whole file
      {"lines=1-2", 200, "", 0, size},
  };
  for (const auto& c : cases) {
    auto r = get(c.range);
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.header("content-range").value_or(""), c.content_range) << c.range;
    if (c.status != 416) {
      EXPECT_EQ(r.header("accept-ranges").value_or(""), "bytes") << c.range;
      EXPECT_TRUE(r.body == whole.substr(c.from, c.length)) << c.range << ": " << r.body.size() << " bytes";
    }
  }
}

}  // namespace
