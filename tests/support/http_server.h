#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: a free port, one thread per
// connection, keep-alive, Content-Length and chunked request bodies. Routes
// map method + path to a handler; every request is recorded, in arrival
// order, before its handler runs.
//
//   testsupport::HttpServer server;
//   server.route("GET", "/users", [](const auto& req) { return Reply::json(200, {{"data", json::array()}}); });
//   server.start();
//   ... client talks to server.base_url() ...
//   EXPECT_EQ(server.requests_to("/users").size(), 1u);
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace testsupport {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string path;       // the target before '?', as sent (not decoded)
  std::string raw_query;  // the target after '?', as sent
  Pairs query;            // decoded, in order, repeated keys kept
  Pairs headers;          // names lower-cased, in order
  std::string body;       // de-chunked
  Pairs form;             // decoded, when the body is application/x-www-form-urlencoded
  int connection = 0;     // which TCP connection it came on (1, 2, ...)

  std::optional<std::string> header(std::string_view name) const;      // case-insensitive
  std::optional<std::string> query_value(std::string_view key) const;  // the first
  std::vector<std::string> query_values(std::string_view key) const;
  std::optional<std::string> form_value(std::string_view key) const;
};

struct Reply {
  int status = 200;
  Pairs headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // wait before answering (cut short by stop())
  bool chunked = false;                // send the body chunked, without a length
  bool close = false;                  // close the connection after this answer

  static Reply json(int status, const ::json& body);
  static Reply text(int status, std::string body, std::string content_type = "text/plain");
  static Reply empty(int status);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();  // stops
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Exact path match ("*" as method matches any). Later routes for the same
  // method and path replace earlier ones. Callable while running.
  void route(std::string method, std::string path, Handler handler);
  // Answers what no route takes; the default answers 404.
  void fallback(Handler handler);

  // Listens on 127.0.0.1 (port 0: a free one).
  Result<> start(int port = 0);
  // Closes the port and every connection, cuts delays short, and waits for
  // the connection threads. Safe to call twice.
  void stop();

  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:PORT"

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_requests();
  // Blocks (in real time, up to `limit`) until at least n requests came.
  bool wait_for_requests(size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;
  // TCP connections accepted so far.
  int connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// Percent-decoding ('+' as space, as in forms and queries) and a=b&c=d pairs.
std::string percent_decode(std::string_view text);
Pairs parse_pairs(std::string_view text);

}  // namespace testsupport
