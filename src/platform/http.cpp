/*
 * Sends HTTP requests through libcurl and hands back the answer as a value or an error.
 * Client::create() sets up curl and a share object for DNS and TLS sessions; send() then validates
 * the request, borrows an easy handle from the pool, sets its options, runs the transfer and
 * returns the handle. During the transfer curl calls on_body and on_header, which fill a Transfer
 * on send()'s stack and raise flags that send() later turns into error messages. The URL helpers
 * above them are pure functions: send() uses the query and form encoders, while
 * is_allowed_base_url is left to callers, since send() does not apply it.
 */
#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <fmt/format.h>
#include <mutex>

namespace http {

Request Request::get(std::string url, Pairs query) {
  Request r;
  r.url = std::move(url);
  r.query = std::move(query);
  return r;
}

Request Request::post_form(std::string url, Pairs form) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.form = std::move(form);
  return r;
}

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
// above 0x7f would be where char is signed.
static std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Lower-cases only the wanted name, relying on on_header having stored the names in lower case.
// With a repeated header the first one wins; later ones can be read only from `headers`.
std::optional<std::string> Response::header(std::string_view name) const {
  std::string want = lower(name);
  for (const auto& [k, v] : headers) {
    if (k == want) return v;
  }
  return std::nullopt;
}

std::optional<json> Response::json_body() const {
  // With exceptions switched off, a parse error comes back as a discarded value. A body holding
  // the JSON literal null is valid and yields a json null, not nullopt.
  json v = json::parse(body, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

std::string percent_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  // Plain ASCII tests: the C library's isalnum follows the locale and would
  // pass Latin-1 letters through in a Latin-1 locale.
  auto unreserved = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
  };
  std::string out;
  // Worst case, where every byte becomes three characters.
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High half first, then low: byte 0xC3 gives 12 and 3, so "%C3". Text is encoded byte by
      // byte, so a UTF-8 "é" becomes "%C3%A9", and a space becomes "%20", not "+".
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string encode_pairs(const Pairs& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    // After the first pair `out` holds at least "=", so this test works even when that pair's key
    // and value are both empty.
    if (!out.empty()) out.push_back('&');
    out += percent_encode(k);
    out.push_back('=');
    out += percent_encode(v);
  }
  return out;
}

std::string with_query(const std::string& url, const Pairs& query) {
  if (query.empty()) return url;
  // A URL that already has a query is extended: "/a?x=1" with y=2 becomes "/a?x=1&y=2", while "/a"
  // becomes "/a?y=2".
  return url + (url.find('?') == std::string::npos ? "?" : "&") + encode_pairs(query);
}

bool is_allowed_base_url(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;  // controls and spaces
  }
  bool https = url.starts_with("https://");
  // The scheme must be in lower case, as the comparison is exact.
  if (!https && !url.starts_with("http://")) return false;
  std::string_view rest = url.substr(https ? 8 : 7);
  // The authority ends at the first of these characters, or at the end of the text when none
  // follows.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // No user part: "http://127.0.0.1:80@elsewhere/" names another host.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 address has colons of its own, so the port is looked for only after the
  // bracket: "[::1]:8080" splits into host "[::1]" and port "8080". Anything but a colon after the
  // bracket is refused.
  if (host.starts_with("[")) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && after.front() != ':') return false;
    if (!after.empty()) port = after.substr(1);
    host = host.substr(0, close + 1);
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
    if (port.empty()) return false;
  }
  if (host.empty() || host == "[]") return false;
  if (!port.empty() && (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)) {
    return false;
  }
  if (https) return true;
  // Compares whole names, so "localhost.example" or "127.0.0.1.example" does not count as
  // loopback.
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

namespace {

// curl's process-wide set-up, done once before the first handle.
void global_init() {
  static std::once_flag once;
  // call_once also makes a second thread wait until the set-up has finished, so neither goes on to
  // use curl too early.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  std::string body;
  Pairs headers;
  // Has no default; send() must set it before the transfer starts.
  size_t max_body;
  size_t header_bytes = 0;
  bool too_big = false;
  bool headers_too_big = false;
};

// Headers of one answer beyond this much fail the request, like a body over
// the cap would.
constexpr size_t kMaxHeaderBytes = 256 * 1024;

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // A body of exactly max_body bytes passes. With a cap of 10 and 8 bytes held, 2 more are taken
  // but 3 abort. The flag is needed because curl reports the short return only as a general write
  // error.
  if (t->body.size() + n > t->max_body) {
    t->too_big = true;
    return 0;  // aborts the transfer
  }
  t->body.append(data, n);
  return n;
}

// Called by curl once per header line, line ending included. "Content-Type: text/html\r\n" is
// stored as "content-type" and "text/html". Returning anything other than the line's size aborts
// the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->headers.clear();  // a new response (after a redirect or 100-continue)
    t->header_bytes = 0;
    return n;
  }
  t->header_bytes += n;
  if (t->header_bytes > kMaxHeaderBytes) {
    t->headers_too_big = true;
    return 0;  // aborts the transfer
  }
  auto colon = line.find(':');
  // Lines without a colon, such as the blank one that ends the headers, are skipped but still
  // reported as consumed so that the transfer goes on.
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() &&
         (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t')) {
    value.remove_suffix(1);
  }
  t->headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
  return n;
}

}  // namespace

// Connection reuse. libcurl's shared connection cache is not safe between
// threads that transfer at the same time, so the client keeps a pool of easy
// handles instead: each handle keeps its own live connections across
// curl_easy_reset(), a request borrows the handle used last (whose
// connection is warm), and requests running at once get handles of their
// own. Only the DNS cache and the TLS sessions are shared, which libcurl
// supports across threads.
struct Client::Impl {
  CURLSH* share = nullptr;
  // One mutex per kind of shared data, indexed by the curl_lock_data value curl passes in.
  std::mutex locks[CURL_LOCK_DATA_LAST];
  // Guards `idle` only. A borrowed handle is out of the list, so its borrower uses it without a
  // lock.
  std::mutex pool_mutex;
  std::vector<CURL*> idle;  // most recently used last
  static constexpr size_t kMaxIdle = 8;

  // The access kind is ignored: a shared read takes the mutex exclusively too.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Impl*>(user)->locks[data].unlock(); }

  // Returns null when curl cannot make a handle. Whatever is borrowed must go to give_back(), or
  // it leaks along with its connections.
  CURL* borrow() {
    {
      std::lock_guard lock(pool_mutex);
      if (!idle.empty()) {
        CURL* handle = idle.back();
        idle.pop_back();
        return handle;
      }
    }
    return curl_easy_init();
  }
  void give_back(CURL* handle) {
    curl_easy_reset(handle);  // drops every option (and pointer into the request); keeps the connections
    {
      std::lock_guard lock(pool_mutex);
      // Once the list is full, the surplus handle is closed below, outside the lock. Ten requests
      // ending together on an empty pool leave 8 handles idle and close 2.
      if (idle.size() < kMaxIdle) {
        idle.push_back(handle);
        return;
      }
    }
    curl_easy_cleanup(handle);
  }
};

Client::Client(Options options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {}

Client::~Client() {
  if (!impl_) return;
  // Handles go before the share: they stay attached to it across curl_easy_reset(), and curl
  // refuses to free a share that is still in use.
  for (CURL* handle : impl_->idle) curl_easy_cleanup(handle);
  if (impl_->share) curl_share_cleanup(impl_->share);
}

Result<std::shared_ptr<Client>> Client::create(Options options) {
  global_init();
  std::shared_ptr<Client> client(new Client(std::move(options)));
  Impl& impl = *client->impl_;
  impl.share = curl_share_init();
  if (!impl.share) return fail("cannot create the DNS and TLS session cache");
  curl_share_setopt(impl.share, CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(impl.share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  // The lock callbacks receive this pointer. It stays valid because Impl lives on the heap and is
  // owned by the client until destruction. The callbacks are set before any data is shared.
  curl_share_setopt(impl.share, CURLSHOPT_USERDATA, &impl);
  curl_share_setopt(impl.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return client;
}

// A header line with a line break in it would let the text start a header
// (or a body) of its own.
static bool safe_header_text(std::string_view text) {
  // The explicit length of 3 keeps the NUL in the set; built from the bare literal, the view would
  // end before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The checks come before borrow(), so a refused request can return without a handle to give back.
Result<Response> Client::send(const Request& request) const {
  for (const auto& [k, v] : request.headers) {
    // A colon is refused in the name, where it would move the split between name and value, but
    // allowed in the value.
    if (k.empty() || !safe_header_text(k) || k.find(':') != std::string::npos || !safe_header_text(v)) {
      return fail(fmt::format("refused a malformed request header: {}", k));
    }
  }
  if (request.bearer && !safe_header_text(*request.bearer)) return fail("refused a malformed bearer token");
  // Only capital letters pass, so "get" is refused, and no space or line break can reach the
  // request line.
  if (request.method.empty() || request.method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) {
    return fail(fmt::format("refused the request method {}", request.method));
  }
  CURL* curl = impl_->borrow();
  if (!curl) return fail("cannot start a request");
  Transfer t;
  t.max_body = options_.max_body;
  std::string url = with_query(request.url, request.query);
  // curl does not copy POSTFIELDS, so this string must stay alive and unchanged until the transfer
  // ends.
  std::string payload;
  curl_slist* headers = nullptr;
  // curl_slist_append copies the text, so passing a temporary string is fine.
  auto add_header = [&](const std::string& line) { headers = curl_slist_append(headers, line.c_str()); };
  for (const auto& [k, v] : request.headers) add_header(k + ": " + v);
  if (request.bearer) add_header("Authorization: Bearer " + *request.bearer);
  // The form wins when both form and body are set.
  if (request.form) {
    payload = encode_pairs(*request.form);
    add_header("Content-Type: application/x-www-form-urlencoded");
  } else if (request.body) {
    payload = *request.body;
    if (!request.content_type.empty()) add_header("Content-Type: " + request.content_type);
  }
  // curl would otherwise send "Expect: 100-continue" for larger bodies and wait.
  add_header("Expect:");
  if (!options_.compressed) add_header("Accept-Encoding: identity");

  curl_easy_setopt(curl, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  // A declared length over the cap fails before any byte is read; the write
  // callback holds the cap for chunked and compressed bodies.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.max_body));
  // Keeps curl from using signals for timeouts; they are process-wide and would disturb other
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (options_.connect_timeout.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  }
  // Both values are needed; with either at zero no speed floor is set.
  if (options_.low_speed_bytes > 0 && options_.low_speed_time.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, options_.low_speed_bytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.low_speed_time.count()));
  }
  if (options_.max_https_redirects > 0) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options_.max_https_redirects);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, options_.compressed ? "" : nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    // The explicit size lets a body contain NUL bytes, and makes an empty payload a POST of length
    // 0.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  } else if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    // Replaces only the method word. With a payload, curl sends it as it would a POST body;
    // without one, the request goes out like a GET under the other name.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!payload.empty()) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    }
  }

  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  // Must be read before give_back(), after which another thread may already be using the handle.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  impl_->give_back(curl);
  // Freed only after the reset in give_back() has dropped the handle's pointer to the list.
  curl_slist_free_all(headers);

  // The flags are tested before the curl code, since an abort by a callback would otherwise
  // surface as a plain write error.
  if (t.headers_too_big) return fail(fmt::format("response headers larger than {} bytes", kMaxHeaderBytes));
  if (t.too_big || code == CURLE_FILESIZE_EXCEEDED) {
    return fail(fmt::format("response larger than {} bytes", options_.max_body));
  }
  if (code == CURLE_OPERATION_TIMEDOUT && options_.timeout.count() == 0) {
    return fail(fmt::format("the transfer stalled (under {} bytes/s for {} s)", options_.low_speed_bytes,
                            options_.low_speed_time.count()));
  }
  if (code == CURLE_OPERATION_TIMEDOUT) {
    auto ms = options_.timeout.count();
    // Whole seconds are shown as such: 20000 gives "20 s", 1500 gives "1500 ms".
    return fail(ms % 1000 == 0 ? fmt::format("request timed out after {} s", ms / 1000)
                               : fmt::format("request timed out after {} ms", ms));
  }
  if (code != CURLE_OK) return fail(curl_easy_strerror(code));
  Response r;
  r.status = status;
  r.body = std::move(t.body);
  r.headers = std::move(t.headers);
  return r;
}

}  // namespace http
