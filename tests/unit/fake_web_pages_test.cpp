// The fake service's web pages: served where the service has them, the
// sign-in page sets the web sign-in cookie, clicks are recorded, and the
// other routes stay as they were.
#include <gtest/gtest.h>

#include "fake-service/fake_service.h"
#include "platform/http.h"
#include "platform/json.h"

namespace {

TEST(FakeServiceWeb, PagesOfTheWebOrigin) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto client = http::Client::create();
  ASSERT_TRUE(client);
  // Reports a failed request with its path and hands back an empty response, so the remaining
  // checks still run.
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
  // Each row looks for one piece of the body, which is why /somechannel appears twice: once for
  // the player's mark and once for the heading with the channel's name.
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
  // The whole header is compared, so the path, the HttpOnly flag and their order count as well as
  // the value.
  EXPECT_EQ(login.header("set-cookie").value_or(""), "auth-token=fake-web-session; Path=/; HttpOnly");
  // The stream: its description, an initialisation segment (ftyp, moov)
  // and media segments (moof, mdat), as a media-source player takes them.
  auto info = get("/fixture/stream/stream.json");
  EXPECT_EQ(info.header("content-type").value_or(""), "application/json");
  // With exceptions turned off, broken JSON gives a value that is not an object, and the next line
  // then fails with the body shown.
  json described = json::parse(info.body, nullptr, false);
  ASSERT_TRUE(described.is_object()) << info.body;
  // The codecs parameter has to name the video first and end with the audio codec before its
  // closing quote.
  EXPECT_TRUE(described["mime"].get<std::string>().starts_with("video/mp4; codecs=\"avc1.")) << info.body;
  EXPECT_NE(described["mime"].get<std::string>().find(",mp4a.40.2\""), std::string::npos) << info.body;
  EXPECT_EQ(described["duration"], 8);
  // The description's own count drives the loop below. Segments are numbered from 0, so a count of
  // 4 means 0.m4s to 3.m4s.
  const int segments = described["segments"].get<int>();
  ASSERT_GE(segments, 4);
  auto init = get("/fixture/stream/init.mp4");
  EXPECT_EQ(init.header("content-type").value_or(""), "video/mp4");
  // Ensures there are enough bytes for the substr below, which throws when its start lies past the
  // end.
  ASSERT_GT(init.body.size(), 8u);
  // An MP4 box starts with four bytes of length followed by four letters of type, so the type of
  // the first box is at offset 4.
  EXPECT_EQ(init.body.substr(4, 4), "ftyp");
  EXPECT_NE(init.body.find("moov"), std::string::npos);
  // Media fragments belong in the numbered segments; the initialisation segment must not carry
  // one.
  EXPECT_EQ(init.body.find("moof"), std::string::npos);
  for (int i = 0; i < segments; ++i) {
    auto seg = get("/fixture/stream/" + std::to_string(i) + ".m4s");
    EXPECT_EQ(seg.status, 200) << i;
    ASSERT_GT(seg.body.size(), 8u) << i;
    EXPECT_EQ(seg.body.substr(4, 4), "moof") << i;
    EXPECT_NE(seg.body.find("mdat"), std::string::npos) << i;
  }
  // One past the last segment: with a count of 4 this asks for 4.m4s.
  EXPECT_EQ(get("/fixture/stream/" + std::to_string(segments) + ".m4s").status, 404);

  // The form is empty and the data travels in the query, so it is read back with query_value.
  auto click = (*client)->send(http::Request::post_form(svc.base_url() + "/fixture/click?what=follow", {}));
  ASSERT_TRUE(click);
  EXPECT_EQ(click->status, 204);
  // Requests are found by path alone; the query string is not part of the match.
  auto clicks = svc.requests_to("/fixture/click");
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].query_value("what"), "follow");
  auto beacon = (*client)->send(http::Request::post_form(svc.base_url() + "/fixture/beacon?channel=a&n=1", {}));
  ASSERT_TRUE(beacon);
  EXPECT_EQ(beacon->status, 204);
  EXPECT_EQ(svc.requests_to("/fixture/beacon").size(), 1u);
}

// A player may read part of a segment with a range request: a whole file
// answered to "bytes=4444-" would be taken as the bytes from 4444 on. The
// stream's files answer ranges as a media server does.
TEST(FakeServiceWeb, TheStreamAnswersByteRanges) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto client = http::Client::create();
  ASSERT_TRUE(client);
  auto get = [&](const std::string& range) {
    auto req = http::Request::get(svc.base_url() + "/fixture/stream/1.m4s");
    // An empty range sends no Range header at all, which is how the whole file is fetched for
    // comparison.
    if (!range.empty()) req.headers.emplace_back("Range", range);
    auto r = (*client)->send(req);
    EXPECT_TRUE(r) << range;
    return r ? *r : http::Response{};
  };
  const std::string whole = get("").body;
  // The row starting at 4444 needs a segment longer than that, or its start would lie outside the
  // file.
  ASSERT_GT(whole.size(), 4444u);
  const size_t size = whole.size();
  // Ends each Content-Range value: a file of 5000 bytes gives "/5000", and its last byte is number
  // 4999.
  const std::string total = "/" + std::to_string(size);
  struct Case {
    std::string range;
    long status;
    std::string content_range;  // empty: none
    // The slice of the whole file that the body must equal; not looked at in the 416 row.
    size_t from, length;        // of the whole file
  };
  // Both ends of a range count, so 10-19 is ten bytes. An end past the file is cut to its last
  // byte, and -100 means the last hundred: 4900-4999 of 5000. A start equal to the size has no
  // byte to give and is answered with 416.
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
      // Compares inside EXPECT_TRUE so that a mismatch prints the body's size and not the binary
      // data.
      EXPECT_TRUE(r.body == whole.substr(c.from, c.length)) << c.range << ": " << r.body.size() << " bytes";
    }
  }
}

}  // namespace
