/*
 * Runs the HTTP client against a real server on the loopback address and checks both sides: what
 * the client returns, and what the server recorded as received. An answer with an error status is
 * still an answer; an error result is for a failed connection, a timeout, a size over the cap or a
 * request the client refuses to send. The last tests check which base URLs are allowed and that
 * TLS certificates are verified, the latter against a separate openssl process.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "config/app_config.h"
#include "platform/http.h"
#include "support/http_server.h"

using namespace std::chrono_literals;
using testsupport::HttpServer;
using testsupport::RecordedRequest;
using testsupport::Reply;

namespace {

// Starts a new server for each test with one route, /echo, that takes any method; tests add
// further routes while it runs.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.route("*", "/echo", [](const RecordedRequest&) { return Reply::text(200, "ok"); });
    ASSERT_TRUE(server.start());
  }

  // Each call makes a new client. Tests about reusing connections keep one client, because the
  // connections belong to it.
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
  // Names are sent in one case and looked up in another below, so the server's lookup must ignore
  // case.
  req.headers = {{"Client-Id", "abc123"}, {"X-Extra", "one two"}};
  req.bearer = "tok-456";
  auto res = client()->send(req);
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "ok");

  auto seen = server.requests_to("/echo");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("User-Agent"), config::build()->user_agent);
  EXPECT_EQ(seen[0].header("client-id"), "abc123");
  EXPECT_EQ(seen[0].header("x-extra"), "one two");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-456");
}

TEST_F(HttpClientTest, EncodesEveryQueryKeyAndValue) {
  // Covers a repeated key, characters with a meaning in a query, and UTF-8 in both key and value.
  // A literal plus has to be escaped, or a form decoder would read it as a space.
  http::Pairs query = {
      {"id", "1"}, {"id", "2"}, {"login", "a&b=c# d%"}, {"n\xC3\xA4me", "v\xC3\xA4lue/\xE2\x82\xAC"}, {"plus", "1+1"},
  };
  auto res = client()->send(http::Request::get(url("/echo"), query));
  ASSERT_TRUE(res) << res.error();
  auto seen = server.requests_to("/echo");
  ASSERT_EQ(seen.size(), 1u);
  // Each byte is escaped on its own: the two bytes C3 A4 become %C3%A4. A space becomes %20, not a
  // plus, and id stays two pairs.
  EXPECT_EQ(seen[0].raw_query, "id=1&id=2&login=a%26b%3Dc%23%20d%25&n%C3%A4me=v%C3%A4lue%2F%E2%82%AC&plus=1%2B1");
  EXPECT_EQ(seen[0].query, query);  // decoded on the other side: the same pairs, in order
  EXPECT_EQ(seen[0].query_values("id"), (std::vector<std::string>{"1", "2"}));
}

TEST_F(HttpClientTest, PostsFormsAndJson) {
  http::Pairs form = {{"client_id", "x"}, {"scope", "a b&c"}, {"grant_type", "urn:x:y"}};
  auto res = client()->send(http::Request::post_form(url("/echo"), form));
  ASSERT_TRUE(res) << res.error();
  json body = {{"name", "\xC3\xA4iti"}, {"n", 3}};
  http::Request post_json;
  post_json.method = "POST";
  post_json.url = url("/echo");
  post_json.body = body.dump();
  post_json.content_type = "application/json";
  res = client()->send(post_json);
  ASSERT_TRUE(res) << res.error();

  auto seen = server.requests_to("/echo");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].body, "client_id=x&scope=a%20b%26c&grant_type=urn%3Ax%3Ay");
  EXPECT_EQ(seen[0].form, form);
  // Expect: 100-continue would hold the body back until the server gave an interim answer.
  EXPECT_EQ(seen[0].header("expect"), std::nullopt);

  EXPECT_EQ(seen[1].header("content-type"), "application/json");
  // Compares the parsed values, so the order of keys and the escaping of the text do not matter.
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
    // Registers the path again in each round. The handler refers to the current row, which lives
    // until the round ends, and the request is over by then.
    server.route("GET", "/status", [&](const RecordedRequest&) {
      Reply r = Reply::text(c.status, c.body);
      r.headers.emplace_back("Ratelimit-Reset", "1700000000");
      return r;
    });
    auto res = client()->send(http::Request::get(url("/status")));
    // Even 401 and 503 count as a successful send; ok() is what separates them from the 204.
    ASSERT_TRUE(res) << c.status << ": " << res.error();
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
    EXPECT_EQ(res->ok(), c.status == 204);
    EXPECT_EQ(res->header("RATELIMIT-RESET"), "1700000000");
    // Only the bodies that start with a brace are JSON here. The plain text, the HTML page and the
    // bodiless 204 must give no value instead of failing.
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
  // Far shorter than the 30 seconds of delay, so only the client's own limit can end the request.
  options.timeout = 300ms;
  auto res = client(options)->send(http::Request::get(url("/slow")));
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().find("timed out"), std::string::npos) << res.error();
}

TEST_F(HttpClientTest, RefusesOversizedBodies) {
  std::string big(4000, 'x');
  server.route("GET", "/sized", [&](const RecordedRequest&) { return Reply::text(200, big); });
  // A chunked answer does not announce its length, so here the cap has to work on the bytes as
  // they arrive.
  server.route("GET", "/chunked", [&](const RecordedRequest&) {
    Reply r = Reply::text(200, big);
    r.chunked = true;
    return r;
  });
  // Exactly as long as the cap: 1000 bytes are accepted, and only more than that is refused.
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

  // Endless headers are cut off too.
  server.route("GET", "/headers", [](const RecordedRequest&) {
    Reply r = Reply::text(200, "");
    // 400 headers of about 1000 bytes make some 400 KB. The body is empty, so the limit that stops
    // this answer is one for headers and not max_body.
    for (int i = 0; i < 400; ++i) r.headers.emplace_back("X-Filler-" + std::to_string(i), std::string(1000, 'h'));
    return r;
  });
  auto flood = small->send(http::Request::get(url("/headers")));
  ASSERT_FALSE(flood);
  EXPECT_NE(flood.error().find("headers larger"), std::string::npos) << flood.error();
}

namespace {
// `text` packed as gzip (or as zlib's deflate), as a server's compressed answer.
std::string packed(const std::string& text, bool gzip) {
  // The zeroed fields matter: with no allocator set, zlib uses its own.
  z_stream z{};
  // The window bits choose the wrapper: 15 is a 32 KB window with a zlib header, and adding 16,
  // which makes 31, writes a gzip header instead.
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, gzip ? 31 : 15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the largest size the packed text can have, so a single deflate call can
  // finish the stream; the string is cut to the real length afterwards.
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}
}  // namespace

// A small compressed answer can unpack to far more than it took to send:
// the cap holds for the bytes taken, and a client that asks for no encoding
// takes the bytes as they came and never unpacks them.
TEST_F(HttpClientTest, ACompressedAnswerIsCappedByWhatItUnpacksTo) {
  // 4 MiB of zeros pack to less than 64 KiB. That is well under the 1 MiB cap set below, so only
  // the unpacked size can go over it.
  const std::string zeros(4 * 1024 * 1024, '\0');
  for (const char* encoding : {"gzip", "deflate"}) {
    const std::string body = packed(zeros, std::string(encoding) == "gzip");
    ASSERT_LT(body.size(), 64u * 1024) << encoding;
    server.route("GET", "/bomb", [&](const RecordedRequest&) {
      Reply r = Reply::text(200, body, "application/octet-stream");
      r.headers.emplace_back("Content-Encoding", encoding);
      return r;
    });
    http::Options options;
    options.max_body = 1024 * 1024;
    auto unpacked = client(options)->send(http::Request::get(url("/bomb")));
    ASSERT_FALSE(unpacked) << encoding;
    EXPECT_NE(unpacked.error().find("larger than 1048576 bytes"), std::string::npos) << unpacked.error();

    // The cap stays the same, but now the packed bytes are what is counted, and they fit.
    options.compressed = false;
    // Forgets the first client's request, so the single one found below is the one that asked for
    // no encoding.
    server.clear_requests();
    auto as_sent = client(options)->send(http::Request::get(url("/bomb")));
    ASSERT_TRUE(as_sent) << as_sent.error();
    EXPECT_EQ(as_sent->body, body) << encoding;
    auto asked = server.requests_to("/bomb");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].header("Accept-Encoding"), "identity");
  }
}

TEST_F(HttpClientTest, ReusesOneConnection) {
  // One client for all three requests; a new one for each would open its own connection.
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

TEST_F(HttpClientTest, ConcurrentRequestsKeepTheirConnectionsForLater) {
  server.route("GET", "/busy", [](const RecordedRequest& r) {
    Reply reply = Reply::text(200, r.query_value("n").value_or(""));
    reply.delay = 30ms;  // so that the requests of a round overlap
    return reply;
  });
  auto c = client();
  constexpr int kThreads = 6;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::thread> threads;
    // Sized before the threads start. Each thread writes only its own element, so no lock is
    // needed.
    std::vector<std::string> bodies(kThreads);
    for (int i = 0; i < kThreads; ++i) {
      // Takes i by value, since the loop changes it while the threads run.
      threads.emplace_back([&, i] {
        auto res = c->send(http::Request::get(url("/busy"), {{"n", std::to_string(i)}}));
        if (res) bodies[i] = res->body;
      });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(bodies[i], std::to_string(i));
  }
  // Twelve requests, but never more connections than ran at once.
  EXPECT_EQ(server.requests_to("/busy").size(), 2u * kThreads);
  // Six requests overlap in each round, so up to six connections may be opened. A client that
  // dropped them after the first round would need up to twelve.
  EXPECT_LE(server.connections(), kThreads);
}

TEST_F(HttpClientTest, RefusesLineBreaksInHeaders) {
  http::Request req = http::Request::get(url("/echo"));
  // Sent as it stands, the line break would end this header and turn the rest into a second one,
  // X-Injected.
  req.headers = {{"X-Login", "evil\r\nX-Injected: 1"}};
  EXPECT_FALSE(client()->send(req));
  // Leaves the bearer token as the only possible reason for the second refusal. It goes into a
  // header too, and here a lone line feed is enough.
  req.headers.clear();
  req.bearer = "tok\nX-Injected: 1";
  EXPECT_FALSE(client()->send(req));
  // The refusal comes before anything is sent: the server has seen neither request.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, AFailedConnectionIsAnError) {
  // Read while the server still runs; once it has stopped, nothing listens on that port.
  int port = server.port();
  server.stop();
  auto res = client()->send(http::Request::get("http://127.0.0.1:" + std::to_string(port) + "/echo"));
  EXPECT_FALSE(res);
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

namespace {

// Binds to port 0, which makes the system pick an unused port, reads the number back with
// getsockname and closes the socket so that another program can listen there.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // Must hold the size of the buffer before the call; getsockname writes the real length into it.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Tells whether something accepts connections on the port yet; the connection is closed again
// without sending anything.
bool can_connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// A TLS server whose certificate no authority signed must be refused.
TEST(Http, VerifiesTlsCertificates) {
  // The command makes the certificate and also runs the server, so without it the test is skipped
  // and not failed.
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl command";
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
  // letters.
  char dir_template[] = "/tmp/vimble-tls-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  std::string dir = dir_template;
  std::string make_cert =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
      dir + "/key.pem -out " + dir + "/cert.pem >/dev/null 2>&1";
  ASSERT_EQ(std::system(make_cert.c_str()), 0);
  int port = free_port();
  std::string accept = "127.0.0.1:" + std::to_string(port);
  std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
  // The entries point into accept, cert and key, which must stay alive until the process is
  // started; the null pointer ends the list.
  const char* argv[] = {"openssl", "s_server",   "-quiet", "-www",      "-accept", accept.c_str(),
                        "-cert",   cert.c_str(), "-key",   key.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends the child's standard output and error to /dev/null, to keep its messages out of the
  // test's output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawnp(&pid, "openssl", &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  bool up = false;
  // The server needs a moment before it listens. Up to 500 tries with 10 ms between them wait
  // about five seconds and end as soon as one connects.
  for (int i = 0; i < 500 && !up; ++i) {
    up = can_connect(port);
    if (!up) std::this_thread::sleep_for(10ms);
  }
  // Keeps the outcome for later: a failed ASSERT returns at once and would leave the server
  // running and the directory in place.
  std::optional<std::string> error;
  if (up) {
    auto res = (*http::Client::create())->send(http::Request::get("https://127.0.0.1:" + std::to_string(port) + "/"));
    // An accepted certificate is stored as text too, such as "answered 200", which has no "SSL" in
    // it and so fails the last check.
    error = res ? std::string("answered ") + std::to_string(res->status) : res.error();
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  // Only after waitpid, when the server that was given these files has ended.
  std::filesystem::remove_all(dir);
  // Checked first, because without a running server no request was made and error is empty.
  ASSERT_TRUE(up) << "the TLS server did not start";
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("SSL"), std::string::npos) << *error;
}
