/*
 * Serves HTTP/1.1 on the loopback address, with one thread accepting connections and one more for
 * each connection. A connection thread loops in serve(): Reader pulls bytes off the socket, the
 * head and body become a RecordedRequest, which is recorded, passed to the handler found for it,
 * and answered with the Reply. Routes, recorded requests and the connection list are shared
 * between these threads and the test's own, so one mutex guards them, and one condition variable
 * announces both new requests and the stop. Handlers run without that mutex, so they may call back
 * into the server's routing and request accessors.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <list>
#include <map>
#include <thread>

namespace testsupport {
namespace {

// Changes ASCII letters only, independent of the locale, which is enough for header names and the
// tokens compared here.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Returns a view into the caller's text, so that text must outlive the result. A carriage return
// is dropped only at the end.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The first match wins, and the comparison is case-sensitive. An absent key gives nullopt, while a
// key without a value gives an empty string.
std::optional<std::string> find_pair(const Pairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  return std::nullopt;
}

const char* reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Limits on what one request may make the server buffer: the head (and a trailer line) and the
// whole body, whether sent with a length or in chunks.
constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 32 * 1024 * 1024;

}  // namespace

// Turns "a%2Fb+c" into "a/b c". A percent sign without two hex digits after it is kept as it
// stands, so "100%" comes back unchanged and decoding never fails.
std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Splits before decoding, so an escaped separator stays inside its value: "a=1%262" gives ("a",
// "1&2"). Only the first '=' divides a part, and empty parts are skipped: "x=1&&y=a=b&z" gives
// ("x", "1"), ("y", "a=b") and ("z", "").
Pairs parse_pairs(std::string_view text) {
  Pairs out;
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view part = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(percent_decode(part), "");
    } else {
      out.emplace_back(percent_decode(part.substr(0, eq)), percent_decode(part.substr(eq + 1)));
    }
  }
  return out;
}

// Lowering the asked name is enough to ignore case, because serve() stores the header names
// already lower-cased.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  return find_pair(headers, lower(name));
}
std::optional<std::string> RecordedRequest::query_value(std::string_view key) const { return find_pair(query, key); }
std::optional<std::string> RecordedRequest::form_value(std::string_view key) const { return find_pair(form, key); }

std::vector<std::string> RecordedRequest::query_values(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : query) {
    if (k == key) out.push_back(v);
  }
  return out;
}

Reply Reply::json(int status, const ::json& body) { return text(status, body.dump(), "application/json"); }

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

Reply Reply::empty(int status) {
  Reply r;
  r.status = status;
  return r;
}

struct HttpServer::Impl {
  // The connection's thread keeps a reference to this object, so it lives on the heap behind a
  // unique_ptr and keeps its address when stop() moves the list.
  struct Connection {
    int fd = -1;
    int id = 0;
    std::thread thread;
    // Set by the connection's thread as its last step, after which it needs the mutex no more.
    // That lets accept_loop() join it while holding the mutex.
    std::atomic<bool> done{false};
  };

  mutable std::mutex mutex;  // everything below
  // Serves two kinds of waiter, those counting requests and those sitting out a delay, so it is
  // signalled with notify_all and each waiter checks its own condition.
  mutable std::condition_variable changed;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  Handler fallback;
  std::vector<RecordedRequest> recorded;
  std::list<std::unique_ptr<Connection>> connections;
  int accepted = 0;
  bool stopping = false;

  // Written before the acceptor starts and reset after it is joined, so the acceptor reads it
  // without the lock.
  int listen_fd = -1;
  std::thread acceptor;
  bool running = false;  // touched only by start/stop

  void accept_loop();
  void serve(Connection& conn);
  Handler find_handler(const std::string& method, const std::string& path);
  void record(const RecordedRequest& req);
  // Waits for d or until stop(); false when stopped.
  bool pause(std::chrono::milliseconds d);
};

namespace {

// Reads from a socket into a buffer, as much as asked for.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}
  // Ensures the buffer holds `n` bytes from the current position.
  bool need(size_t n) {
    while (buffer_.size() - pos_ < n) {
      if (!fill()) return false;
    }
    return true;
  }
  // Returns the text up to `delim` (consumed, not included); none on EOF or
  // when `limit` bytes pass without it.
  std::optional<std::string> until(std::string_view delim, size_t limit) {
    size_t searched = 0;  // bytes past pos_ known to hold no delimiter start
    for (;;) {
      size_t at = buffer_.find(delim, pos_ + searched);
      if (at != std::string::npos) {
        std::string out = buffer_.substr(pos_, at - pos_);
        pos_ = at + delim.size();
        return out;
      }
      size_t have = buffer_.size() - pos_;
      if (have > limit) return std::nullopt;
      // The last delim.size() - 1 bytes are searched again, since a delimiter may be split between
      // two reads. With 10 bytes held and a delimiter of 4, the next search starts at offset 7.
      searched = have >= delim.size() ? have - delim.size() + 1 : 0;
      if (!fill()) return std::nullopt;  // fill() may move the data, never past pos_
    }
  }
  // The caller must have made sure of n bytes with need() first.
  std::string take(size_t n) {
    std::string out = buffer_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  bool idle() const { return pos_ == buffer_.size(); }

 private:
  // Gives false at the end of the stream and on a socket error. The shutdown() in stop() also ends
  // a blocked recv() this way.
  bool fill() {
    if (pos_ > 0) {  // drop what was consumed
      buffer_.erase(0, pos_);
      pos_ = 0;
    }
    char chunk[16384];
    ssize_t n;
    do {
      n = ::recv(fd_, chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  int fd_;
  std::string buffer_;
  size_t pos_ = 0;
};

// One send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that has
// gone into a false result instead of a SIGPIPE that would end the test process.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool read_chunked(Reader& in, std::string& body) {
  for (;;) {
    auto line = in.until("\r\n", 1024);
    if (!line) return false;
    // Drops a chunk extension after ';', so "1a;name=x" is read as "1a", which the loop below
    // turns into 1 * 16 + 10 = 26.
    std::string_view size_text = trim(std::string_view(*line).substr(0, line->find(';')));
    if (size_text.empty()) return false;
    size_t size = 0;
    for (char c : size_text) {
      int v = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      // Checking the size before each new digit keeps it under about 16 times kMaxBody, so a long
      // run of digits cannot overflow it.
      if (v < 0 || size > kMaxBody) return false;
      size = size * 16 + static_cast<size_t>(v);
    }
    if (size == 0) {
      // Trailers until an empty line.
      for (;;) {
        auto trailer = in.until("\r\n", kMaxHead);
        if (!trailer) return false;
        if (trailer->empty()) return true;
      }
    }
    // The limit applies to the sum of the chunks. The two extra bytes are the CRLF that closes the
    // chunk's data, checked below.
    if (body.size() + size > kMaxBody || !in.need(size + 2)) return false;
    body += in.take(size);
    if (in.take(2) != "\r\n") return false;
  }
}

}  // namespace

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void HttpServer::fallback(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(handler);
}

// Call start() and stop() from one thread at a time, as the running flag has no lock. Routes and
// recorded requests survive a stop and a new start.
Result<> HttpServer::start(int port) {
  if (impl_->running) return fail("the server is already running");
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(fmt::format("socket: {}", std::strerror(errno)));
  // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd, 128) < 0) {
    // Saved before close(), which may change errno.
    std::string error = std::strerror(errno);
    ::close(fd);
    return fail(fmt::format("cannot listen on 127.0.0.1:{}: {}", port, error));
  }
  // With port 0 the system picks the port, so the real one is read back from the socket.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  {
    // Must be cleared before the acceptor starts, or after a restart it would leave at its first
    // connection.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = false;
  }
  impl_->listen_fd = fd;
  impl_->running = true;
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
  return {};
}

// The order matters: the acceptor is joined first, so no connection can be added once the list is
// taken. Must not be called from a handler, because it joins the thread the handler runs on.
void HttpServer::stop() {
  Impl& s = *impl_;
  if (!s.running) return;
  std::list<std::unique_ptr<Impl::Connection>> connections;
  {
    // Set under the mutex so that a thread about to wait in pause() cannot miss the notification
    // that follows.
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.changed.notify_all();
  // shutdown() wakes the blocked accept() and recv() calls.
  ::shutdown(s.listen_fd, SHUT_RDWR);
  s.acceptor.join();
  ::close(s.listen_fd);
  s.listen_fd = -1;
  {
    // The list is moved out so that the joins happen without the mutex, which connection threads
    // still need to record a request or find a handler.
    std::lock_guard lock(s.mutex);
    for (auto& c : s.connections) ::shutdown(c->fd, SHUT_RDWR);
    connections = std::move(s.connections);
    s.connections.clear();
  }
  for (auto& c : connections) {
    // The descriptor is closed only after the join, so its number cannot be reused while the
    // thread still works with it.
    c->thread.join();
    ::close(c->fd);
  }
  s.running = false;
}

std::string HttpServer::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::vector<RecordedRequest> HttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::vector<RecordedRequest> HttpServer::requests_to(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->recorded) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void HttpServer::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

// Returns at once if enough requests are already recorded, and false at the limit. A request is
// recorded before its handler runs, so its answer may not have been sent yet.
bool HttpServer::wait_for_requests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->recorded.size() >= n; });
}

int HttpServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

void HttpServer::Impl::accept_loop() {
  for (;;) {
    // Blocks without holding the mutex. A connection that slips in while the server is stopping is
    // closed below without being served.
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex);
    if (stopping) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
      return;
    }
    // Reap the connections that have ended, so a long-running server does
    // not collect threads.
    for (auto it = connections.begin(); it != connections.end();) {
      if ((*it)->done) {
        (*it)->thread.join();
        ::close((*it)->fd);
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto conn = std::make_unique<Connection>();
    conn->fd = fd;
    conn->id = ++accepted;
    Connection& ref = *conn;
    connections.push_back(std::move(conn));
    // Started with the mutex held, so the thread member is assigned before stop() can take the
    // list and join it.
    ref.thread = std::thread([this, &ref] {
      serve(ref);
      ref.done = true;
    });
  }
}

// An exact method beats "*", and both beat the fallback. The handler is returned as a copy, so it
// runs unlocked and stays valid if route() replaces it meanwhile.
Handler HttpServer::Impl::find_handler(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex);
  if (auto it = routes.find({method, path}); it != routes.end()) return it->second;
  if (auto it = routes.find({"*", path}); it != routes.end()) return it->second;
  if (fallback) return fallback;
  return [](const RecordedRequest&) { return Reply::text(404, "not found"); };
}

void HttpServer::Impl::record(const RecordedRequest& req) {
  {
    std::lock_guard lock(mutex);
    recorded.push_back(req);
  }
  changed.notify_all();
}

// The condition is tested before waiting too, so a delay that begins after the stop ends
// immediately.
bool HttpServer::Impl::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex);
  return !changed.wait_for(lock, d, [&] { return stopping; });
}

void HttpServer::Impl::serve(Connection& conn) {
  Reader in(conn.fd);
  for (;;) {
    auto head = in.until("\r\n\r\n", kMaxHead);
    if (!head) return;
    RecordedRequest req;
    req.connection = conn.id;
    std::string_view rest = *head;
    size_t eol = rest.find("\r\n");
    std::string_view request_line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
    // Splitting at the first and the last space keeps stray spaces in the target: "GET /a b
    // HTTP/1.1" gives "/a b". A single space means the version is absent, and the request is
    // refused.
    size_t sp1 = request_line.find(' ');
    size_t sp2 = request_line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) {
      send_all(conn.fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    req.method = std::string(request_line.substr(0, sp1));
    std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = request_line.substr(sp2 + 1);
    size_t q = target.find('?');
    req.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) {
      req.raw_query = std::string(target.substr(q + 1));
      req.query = parse_pairs(req.raw_query);
    }
    while (!rest.empty()) {
      eol = rest.find("\r\n");
      std::string_view line = rest.substr(0, eol);
      rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      req.headers.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }

    // Such a client holds its body back until it sees this interim answer, so it must go out
    // before the body is read.
    if (lower(req.header("expect").value_or("")) == "100-continue") {
      send_all(conn.fd, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    bool body_ok = true;
    // Chunked encoding takes precedence over Content-Length. With neither header the body is
    // empty, and the bytes that follow are read as the next request.
    if (lower(req.header("transfer-encoding").value_or("")).find("chunked") != std::string::npos) {
      body_ok = read_chunked(in, req.body);
    } else if (auto length = req.header("content-length")) {
      size_t n = 0;
      bool digits = !length->empty() && length->find_first_not_of("0123456789") == std::string::npos;
      if (digits) n = std::stoull(*length);
      body_ok = digits && n <= kMaxBody && in.need(n);
      if (body_ok) req.body = in.take(n);
    }
    // After a broken body the start of the next request is unknown, so the connection cannot go
    // on. The request is not recorded and reaches no handler.
    if (!body_ok) {
      send_all(conn.fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    if (lower(req.header("content-type").value_or("")).starts_with("application/x-www-form-urlencoded")) {
      req.form = parse_pairs(req.body);
    }

    std::string connection_header = lower(req.header("connection").value_or(""));
    // HTTP/1.0 closes unless keep-alive is asked for; other versions stay open unless the client
    // says close.
    bool keep_alive = version == "HTTP/1.0" ? connection_header == "keep-alive" : connection_header != "close";

    record(req);
    Reply reply;
    // An exception leaving a thread's function would end the whole process, so a handler's
    // std::exception becomes a 500 answer.
    try {
      reply = find_handler(req.method, req.path)(req);
    } catch (const std::exception& e) {
      reply = Reply::text(500, fmt::format("handler failed: {}", e.what()));
    }
    if (reply.delay.count() > 0 && !pause(reply.delay)) return;
    if (reply.close) keep_alive = false;

    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason(reply.status));
    for (const auto& [k, v] : reply.headers) out += fmt::format("{}: {}\r\n", k, v);
    // These answers end at their head. Body bytes after it would be taken for the start of the
    // next answer on a kept connection.
    bool no_body = req.method == "HEAD" || reply.status == 204 || reply.status == 304 || reply.status < 200;
    if (reply.chunked && !no_body) {
      out += "Transfer-Encoding: chunked\r\n";
    } else if (!no_body) {
      out += fmt::format("Content-Length: {}\r\n", reply.body.size());
    }
    if (!keep_alive) out += "Connection: close\r\n";
    out += "\r\n";
    if (!no_body) {
      if (reply.chunked) {
        // In pieces of 64 KiB, as a streaming server would send them.
        std::string_view body = reply.body;
        // A body of 150000 bytes becomes chunks of 65536, 65536 and 18928 bytes, with the sizes
        // written as 10000, 10000 and 49f0. An empty body leaves just the final zero chunk.
        while (!body.empty()) {
          std::string_view piece = body.substr(0, 65536);
          body.remove_prefix(piece.size());
          out += fmt::format("{:x}\r\n", piece.size());
          out += piece;
          out += "\r\n";
        }
        out += "0\r\n\r\n";
      } else {
        out += reply.body;
      }
    }
    // Shutting down the sending side shows the client the end of the stream now. Closing the
    // descriptor is left to accept_loop() or stop(), after they have joined this thread.
    if (!send_all(conn.fd, out) || !keep_alive) {
      ::shutdown(conn.fd, SHUT_WR);
      return;
    }
  }
}

}  // namespace testsupport
