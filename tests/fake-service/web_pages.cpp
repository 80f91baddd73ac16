// The fake service's web pages. See web_pages.h.
#include "fake-service/web_pages.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fake {

namespace {

using testsupport::RecordedRequest;
using testsupport::Reply;

// Gives nullopt only when the file cannot be opened; an empty file gives an empty string, so
// callers can tell the two apart.
std::optional<std::string> read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces every occurrence, searching again from the start of the text each time. The value must
// therefore not contain the token, or the loop would never end.
void fill(std::string& text, const std::string& token, const std::string& value) {
  for (size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), value);
}

// A page of web/ with the request's values put in.
std::optional<Reply> page(const RecordedRequest& req, const char* file, const std::string& login,
                          const char* type = "text/html; charset=utf-8") {
  auto text = read(std::filesystem::path(VIMBLE_FIXTURE_WEB) / file);
  if (!text) return std::nullopt;
  std::string host = req.header("host").value_or("127.0.0.1");
  // Another host of the same server, for the page's outside frame.
  std::string other = host;
  if (other.starts_with("127.0.0.1")) other.replace(0, 9, "localhost");
  fill(*text, "{{login}}", login);
  fill(*text, "{{other_origin}}", "http://" + other);
  return Reply::text(200, *text, type);
}

// A file answered as a media server does: a player may read part of a
// segment with a range request, and a whole file sent for "bytes=4444-"
// would be taken as the bytes from 4444 on. One range of "bytes=" is
// honoured; anything else the client must take whole.
Reply media(const RecordedRequest& req, std::string body, const char* type) {
  const size_t size = body.size();
  std::smatch m;
  const std::string range = req.header("range").value_or("");
  // At most 18 digits keep each number below 10^18, so std::stoull cannot overflow. A list such as
  // "bytes=0-1,5-6" does not match and gets the whole body.
  static const std::regex one("^bytes=(\\d{0,18})-(\\d{0,18})$");
  if (std::regex_match(range, m, one) && (m[1].length() > 0 || m[2].length() > 0)) {
    size_t from = 0, to = size ? size - 1 : 0;
    bool valid = true;
    // With 1000 bytes, "bytes=-200" gives from = 800 and to = 999. An N of the size or more starts
    // at 0, and "bytes=-0" is not valid, so it falls through to the whole body with 200.
    if (m[1].length() == 0) {  // the last N bytes
      size_t n = std::stoull(m[2].str());
      valid = n > 0;
      from = n >= size ? 0 : size - n;
    } else {
      from = std::stoull(m[1].str());
      if (m[2].length() > 0) {
        // An end past the body is cut to its last byte: "bytes=900-5000" of 1000 bytes gives 900
        // to 999. An end before the start makes the range invalid, which means a 200 with
        // everything, not a 416.
        size_t last = std::stoull(m[2].str());
        valid = last >= from;
        to = std::min(to, last);
      }
    }
    // A well-formed range that starts past the end is the one case refused; the header tells the
    // client the real size. An empty body ends here too, since from is never below 0.
    if (valid && from >= size) {
      Reply r = Reply::empty(416);
      r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      return r;
    }
    if (valid) {
      // Both ends are inclusive, hence the + 1: 800 to 999 is 200 bytes.
      Reply r = Reply::text(206, body.substr(from, to - from + 1), type);
      r.headers.emplace_back("Accept-Ranges", "bytes");
      r.headers.emplace_back("Content-Range",
                             "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + std::to_string(size));
      return r;
    }
  }
  Reply r = Reply::text(200, std::move(body), type);
  r.headers.emplace_back("Accept-Ranges", "bytes");
  return r;
}

bool login_like(const std::string& s) { return std::regex_match(s, std::regex("[A-Za-z0-9_]{2,25}")); }

}  // namespace

std::optional<Reply> web_page(const RecordedRequest& req) {
  static const std::regex popout("^/popout/([A-Za-z0-9_]{2,25})/chat/?$");
  static const std::regex subs("^/(subs|moderator)/([A-Za-z0-9_]{2,25})/?$");
  static const std::regex channel("^/([A-Za-z0-9_]{2,25})/?$");
  // The names are spelled out so that nothing with a slash or ".." can be joined to the stream
  // directory below.
  static const std::regex stream("^/fixture/stream/(init\\.mp4|\\d{1,4}\\.m4s|stream\\.json)$");
  std::smatch m;
  if (req.method == "POST" && (req.path == "/fixture/click" || req.path == "/fixture/beacon")) {
    return Reply::empty(204);
  }
  if (req.method != "GET") return std::nullopt;
  if (std::regex_match(req.path, m, stream)) {
    const std::string name = m[1].str();
    auto bytes = read(std::filesystem::path(VIMBLE_FIXTURE_STREAM) / name);
    if (!bytes) return std::nullopt;
    if (name == "stream.json") return Reply::text(200, std::move(*bytes), "application/json");
    return media(req, std::move(*bytes), name == "init.mp4" ? "video/mp4" : "video/iso.segment");
  }
  if (req.path == "/fixture/channel.js") return page(req, "channel.js", "", "text/javascript");
  if (req.path == "/fixture/player.js") return page(req, "player.js", "", "text/javascript");
  if (req.path == "/fixture/chat.js") return page(req, "chat.js", "", "text/javascript");
  if (req.path == "/fixture/frame") return page(req, "frame.html", "");
  // This must come before the channel pattern, which matches "/login" as well and would serve a
  // channel page for a user called "login".
  if (req.path == "/login") {
    auto reply = page(req, "login.html", "");
    if (reply) reply->headers.emplace_back("Set-Cookie", "auth-token=fake-web-session; Path=/; HttpOnly");
    return reply;
  }
  if (std::regex_match(req.path, m, popout)) return page(req, "chat.html", m[1].str());
  if (std::regex_match(req.path, m, subs))
    return page(req, m[1].str() == "subs" ? "subs.html" : "moderator.html", m[2].str());
  if (std::regex_match(req.path, m, channel) && login_like(m[1].str())) return page(req, "channel.html", m[1].str());
  return std::nullopt;
}

// A clip id may hold hyphens and run to 100 characters, unlike a login. It is put in where the
// page has its {{login}} token.
std::optional<Reply> clip_page(const RecordedRequest& req) {
  static const std::regex clip("^/([A-Za-z0-9_-]{1,100})/?$");
  std::smatch m;
  if (req.method != "GET") return std::nullopt;
  if (req.path == "/fixture/video.webm") return web_page(req);
  if (std::regex_match(req.path, m, clip)) return page(req, "clip.html", m[1].str());
  return std::nullopt;
}

}  // namespace fake
