// The loopback test server itself: what the client never sends (chunked
// request bodies, pipelined requests, a closing HTTP/1.0 peer).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/http_server.h"

using testsupport::HttpServer;
using testsupport::RecordedRequest;
using testsupport::Reply;

namespace {

// Sends raw bytes on one connection and reads until the server closes it.
std::string exchange(int port, std::string_view bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // A refused connection gives an empty answer, in which the callers' searches find nothing.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "";
  }
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  // Ends when the peer closes or on an error. The last request sent must therefore make the server
  // close, through Connection: close or HTTP/1.0, or this would go on waiting.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

}  // namespace

TEST(HttpServer, ReadsChunkedAndPipelinedRequests) {
  HttpServer server;
  server.route("POST", "/form",
               [](const RecordedRequest& r) { return Reply::text(200, r.form_value("b").value_or("-")); });
  ASSERT_TRUE(server.start());
  // Two requests in one write. The first body comes in chunks of 4 and 5 bytes, "a=1&" and
  // "b=two", and the chunk of size 0 ends it; ";ext=1" is an extension that must not end up in the
  // body.
  std::string answer = exchange(server.port(),
                                "POST /form?x=1&x=%20 HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\n\r\n"
                                "4\r\na=1&\r\n5;ext=1\r\nb=two\r\n0\r\n\r\n"
                                "GET /nothing HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_NE(answer.find("HTTP/1.1 200 OK"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\r\n\r\ntwo"), std::string::npos) << answer;
  EXPECT_NE(answer.find("HTTP/1.1 404"), std::string::npos) << answer;

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, "a=1&b=two");
  EXPECT_EQ(seen[0].form, (testsupport::Pairs{{"a", "1"}, {"b", "two"}}));
  // A repeated key keeps both values in order, and %20 is decoded to a space.
  EXPECT_EQ(seen[0].query_values("x"), (std::vector<std::string>{"1", " "}));
  EXPECT_EQ(seen[1].path, "/nothing");
  // The second request was already waiting behind the first, so both must be read from one
  // connection.
  EXPECT_EQ(seen[0].connection, seen[1].connection);
  EXPECT_EQ(server.connections(), 1);
}

TEST(HttpServer, StopCutsDelaysShortAndRestarts) {
  HttpServer server;
  server.route("GET", "/slow", [](const RecordedRequest&) {
    Reply r = Reply::text(200, "late");
    r.delay = std::chrono::hours(1);
    return r;
  });
  ASSERT_TRUE(server.start());
  std::thread client([&] { exchange(server.port(), "GET /slow HTTP/1.0\r\n\r\n"); });
  // Makes sure the request has arrived, so that stop() meets an answer that is being delayed.
  ASSERT_TRUE(server.wait_for_requests(1));
  server.stop();  // returns although the answer is an hour away
  client.join();
  // Stopping a stopped server must do no harm, and the same object can start again.
  server.stop();
  ASSERT_TRUE(server.start());
  // The port is asked for again after the restart. /x has no route, so a 404 shows that the server
  // is answering.
  EXPECT_NE(exchange(server.port(), "GET /x HTTP/1.0\r\n\r\n").find("404"), std::string::npos);
}
