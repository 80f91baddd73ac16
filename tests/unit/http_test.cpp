#include <gtest/gtest.h>

#include <thread>

#include "platform/http.h"
#include "support/http_server.h"

using namespace std::chrono_literals;
using testsupport::HttpServer;
using testsupport::RecordedRequest;
using testsupport::Reply;

namespace {

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.route("*", "/echo", [](const RecordedRequest&) { return Reply::text(200, "ok"); });
    ASSERT_TRUE(server.start());
  }

  std::shared_ptr<http::Client> client(http::Options options = {}) {
    auto made = http::Client::create(std::move(options));
    EXPECT_TRUE(made.has_value());
    return *made;
  }

  std::string url(std::string_view path) const { return server.base_url() + std::string(path); }

  HttpServer server;
};

}  // namespace

TEST_F(HttpClientTest, SendsUserAgentHeadersAndBearer) {
  http::Request req = http::Request::get(url("/echo"));
  req.headers = {{"Client-Id", "abc123"}, {"X-Extra", "one two"}};
  req.bearer = "tok-456";
  auto res = client()->send(req);
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "ok");

  auto seen = server.requests_to("/echo");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("User-Agent"), "Vimble/0.2.4");
  EXPECT_EQ(seen[0].header("client-id"), "abc123");
  EXPECT_EQ(seen[0].header("x-extra"), "one two");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-456");
}

TEST_F(HttpClientTest, EncodesEveryQueryKeyAndValue) {
  http::Pairs query = {
      {"id", "1"},
      {"id", "2"},
      {"login", "a&b=c# d%"},
      {"n\xC3\xA4me", "v\xC3\xA4lue/\xE2\x82\xAC"},
      {"plus", "1+1"},
  };
  auto res = client()->send(http::Request::get(url("/echo"), query));
  ASSERT_TRUE(res) << res.error();
  auto seen = server.requests_to("/echo");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].raw_query,
            "id=1&id=2&login=a%26b%3Dc%23%20d%25&n%C3%A4me=v%C3%A4lue%2F%E2%82%AC&plus=1%2B1");
  EXPECT_EQ(seen[0].query, query);  // decoded on the other side: the same pairs, in order
  EXPECT_EQ(seen[0].query_values("id"), (std::vector<std::string>{"1", "2"}));
}

TEST_F(HttpClientTest, PostsFormsAndJson) {
  http::Pairs form = {{"client_id", "x"}, {"scope", "a b&c"}, {"grant_type", "urn:x:y"}};
  auto res = client()->send(http::Request::post_form(url("/echo"), form));
  ASSERT_TRUE(res) << res.error();
  json body = {{"name", "\xC3\xA4iti"}, {"n", 3}};
  res = client()->send(http::Request::post_json(url("/echo"), body));
  ASSERT_TRUE(res) << res.error();

  auto seen = server.requests_to("/echo");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].body, "client_id=x&scope=a%20b%26c&grant_type=urn%3Ax%3Ay");
  EXPECT_EQ(seen[0].form, form);
  EXPECT_EQ(seen[0].header("expect"), std::nullopt);

  EXPECT_EQ(seen[1].header("content-type"), "application/json");
  EXPECT_EQ(json::parse(seen[1].body), body);
}

TEST_F(HttpClientTest, KeepsStatusBodyAndHeadersOfEveryAnswer) {
  struct Case {
    int status;
    std::string body;
  };
  const Case cases[] = {
      {401, R"({"error":"Unauthorized","status":401,"message":"Invalid OAuth token"})"},
      {404, "not here"},
      {429, R"({"error":"Too Many Requests"})"},
      {503, "<html>busy</html>"},
      {204, ""},
  };
  for (const auto& c : cases) {
    server.route("GET", "/status", [&](const RecordedRequest&) {
      Reply r = Reply::text(c.status, c.body);
      r.headers.emplace_back("Ratelimit-Reset", "1700000000");
      return r;
    });
    auto res = client()->send(http::Request::get(url("/status")));
    ASSERT_TRUE(res) << c.status << ": " << res.error();
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
    EXPECT_EQ(res->ok(), c.status == 204);
    EXPECT_EQ(res->header("RATELIMIT-RESET"), "1700000000");
    EXPECT_EQ(res->json_body().has_value(), c.body.starts_with("{")) << c.body;
  }
}

TEST_F(HttpClientTest, WholeRequestTimeoutFires) {
  server.route("GET", "/slow", [](const RecordedRequest&) {
    Reply r = Reply::text(200, "late");
    r.delay = 30s;  // cut short when the server stops
    return r;
  });
  http::Options options;
  options.timeout = 300ms;
  auto res = client(options)->send(http::Request::get(url("/slow")));
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().find("timed out"), std::string::npos) << res.error();
}

TEST_F(HttpClientTest, RefusesOversizedBodies) {
  std::string big(4000, 'x');
  server.route("GET", "/sized", [&](const RecordedRequest&) { return Reply::text(200, big); });
  server.route("GET", "/chunked", [&](const RecordedRequest&) {
    Reply r = Reply::text(200, big);
    r.chunked = true;
    return r;
  });
  server.route("GET", "/fits", [&](const RecordedRequest&) { return Reply::text(200, std::string(1000, 'y')); });
  http::Options options;
  options.max_body = 1000;
  auto small = client(options);
  for (const char* path : {"/sized", "/chunked"}) {
    auto res = small->send(http::Request::get(url(path)));
    ASSERT_FALSE(res) << path;
    EXPECT_NE(res.error().find("larger than 1000 bytes"), std::string::npos) << res.error();
  }
  auto res = small->send(http::Request::get(url("/fits")));
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->body.size(), 1000u);
}

TEST_F(HttpClientTest, ReusesOneConnection) {
  auto c = client();
  ASSERT_TRUE(c->send(http::Request::get(url("/echo"))));
  // From another thread too: the connection cache belongs to the client.
  std::thread([&] { ASSERT_TRUE(c->send(http::Request::post_form(url("/echo"), {{"a", "b"}}))); }).join();
  ASSERT_TRUE(c->send(http::Request::get(url("/echo"))));
  auto seen = server.requests_to("/echo");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(server.connections(), 1);
  for (const auto& r : seen) EXPECT_EQ(r.connection, seen[0].connection);
}

TEST_F(HttpClientTest, RefusesLineBreaksInHeaders) {
  http::Request req = http::Request::get(url("/echo"));
  req.headers = {{"X-Login", "evil\r\nX-Injected: 1"}};
  EXPECT_FALSE(client()->send(req));
  req.headers.clear();
  req.bearer = "tok\nX-Injected: 1";
  EXPECT_FALSE(client()->send(req));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, AFailedConnectionIsAnError) {
  int port = server.port();
  server.stop();
  auto res = client()->send(http::Request::get("http://127.0.0.1:" + std::to_string(port) + "/echo"));
  EXPECT_FALSE(res);
}

TEST(Http, SharedClientIsOneForTheProcess) {
  auto a = http::shared_client();
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), http::shared_client().get());
  EXPECT_EQ(a->options().timeout, 20s);
  EXPECT_EQ(a->options().user_agent, "Vimble/0.2.4");
}

TEST(Http, AllowedBaseUrls) {
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {
      {"https://api.twitch.tv/helix", true},
      {"https://example.org:8443/x", true},
      {"http://127.0.0.1:8080/helix", true},
      {"http://127.0.0.1", true},
      {"http://localhost:3000", true},
      {"http://[::1]:9000/", true},
      {"http://example.org/helix", false},
      {"http://10.0.0.1/", false},
      {"http://localhost.example.org/", false},
      {"http://127.0.0.1.example.org/", false},
      {"http://127.0.0.1:80@example.org/", false},
      {"https://user@example.org/", false},
      {"http://127.0.0.1:80x/", false},
      {"http://127.0.0.1:/", false},
      {"http://[::1]x/", false},
      {"ftp://127.0.0.1/", false},
      {"https://", false},
      {"https:///path", false},
      {"https://exa mple.org/", false},
      {"https://example.org/\r\nX: y", false},
      {"HTTP://127.0.0.1/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(http::is_allowed_base_url(c.url), c.ok) << c.url;
}
