#pragma once
// The process's HTTPS client (libcurl underneath). Start-up makes one client
// that the whole process shares (App::client), so connections are reused (a
// request takes the idle connection used last; requests running at once get
// their own); it is safe to use from any thread. A failed transfer is an
// error value; any HTTP status, 2xx or not, is a Response with its body kept.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace http {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;  // without the query; see `query`
  Pairs query;      // repeated keys allowed; keys and values are percent-encoded
  Pairs headers;
  std::optional<std::string> bearer;  // Authorization: Bearer <token>
  std::optional<Pairs> form;          // application/x-www-form-urlencoded body
  std::optional<std::string> body;    // raw body, sent with content_type
  std::string content_type;

  static Request get(std::string url, Pairs query = {});
  static Request post_form(std::string url, Pairs form);
};

struct Response {
  long status = 0;
  std::string body;
  Pairs headers;  // names lower-cased, in arrival order

  bool ok() const { return status >= 200 && status < 300; }
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
  // The body as JSON; none when it is not JSON.
  std::optional<json> json_body() const;
};

struct Options {
  std::string user_agent = "Vimble/" VIMBLE_VERSION;  // the build's version, as the configuration's
  std::chrono::milliseconds timeout{20000};           // connecting to the last byte
  size_t max_body = 16 * 1024 * 1024;                 // a longer body fails the request
  // Zero keeps curl's own: no connect limit beyond `timeout`, no speed floor.
  std::chrono::milliseconds connect_timeout{0};
  // A transfer slower than low_speed_bytes per second for low_speed_time
  // fails: a long download has no overall limit, but a stalled one ends.
  long low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  // Redirects are not followed unless this is above zero; then only to https.
  long max_https_redirects = 0;
  // Asks for compressed bodies and unpacks them. Off, the body is asked for
  // as it is and taken as it comes, so `max_body` also bounds what the
  // server sends: a large download that is compressed already gains
  // nothing from it, and a small compressed answer cannot unpack to the cap.
  bool compressed = true;
};

class Client {
 public:
  static Result<std::shared_ptr<Client>> create(Options options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Result<Response> send(const Request& request) const;
  const Options& options() const { return options_; }

 private:
  explicit Client(Options options);
  Options options_;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// RFC 3986 unreserved characters stay; everything else becomes %XX.
std::string percent_encode(std::string_view text);
std::string encode_pairs(const Pairs& pairs);  // k=v&k=v, both sides encoded
std::string with_query(const std::string& url, const Pairs& query);

// An http address is accepted only for a loopback host (tests and the
// development fake); everything else must be https. No user part, no spaces
// or control characters, a numeric port.
bool is_allowed_base_url(std::string_view url);

}  // namespace http
