/*
 * Sends GET requests to the service and folds each outcome into a TwitchResult: parsed JSON, an
 * expired sign-in, or a text for the user. helix_get builds a request and hands it to send, which
 * sorts the answer by status and writes the log lines; validate_token does its own sorting and
 * logs nothing. The text helpers prepare what the service sent for a message: sanitize_utf8
 * repairs the bytes, body_excerpt shortens them, and rate_limit_text words a 429.
 */
#include "twitch/helix.h"

#include <charconv>
#include <chrono>
#include <fmt/format.h>

#include "config/app_config.h"
#include "config/language.h"
#include "log/log.h"

namespace twitch {

// The expired text is looked up at each call and so follows a later change of UI language, while
// an Other text stays in the language it was made in.
std::string TwitchError::message() const {
  if (kind == Kind::Expired) return config::tr("Kirjautuminen vanhentunut", "Login expired");
  return text;
}

std::string network_error_text(std::string_view description) {
  // fmt::runtime is needed because the format string is picked at run time. Both translations must
  // keep exactly one {}: fmt throws when a placeholder has no argument and silently drops an
  // argument without a placeholder.
  return fmt::format(fmt::runtime(config::tr("verkkovirhe: {}", "network error: {}")), description);
}

namespace {

const char* reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

// Characters of the service's body that go into a message at most.
constexpr size_t kBodyExcerpt = 1000;

}  // namespace

std::string status_line(long status) {
  const char* phrase = reason_phrase(status);
  return fmt::format("{:03} {}", status, phrase ? phrase : "<unknown status code>");
}

// Copies ASCII as it is; for any other byte it measures how much of a valid sequence starts there,
// then copies a complete one whole or writes one U+FFFD. Every pass moves on by at least one byte,
// so the loop ends. The output is never shorter than the input, as a broken piece has one to three
// bytes and its replacement three; body_excerpt relies on this.
std::string sanitize_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  while (i < in.size()) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    // The lead byte sets the length. Continuation bytes (0x80 to 0xBF), 0xC0, 0xC1 and anything
    // above 0xF4 cannot start a character and leave len at 0.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // no overlong forms
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    }
    size_t good = 0;  // bytes of a valid prefix
    if (len) {
      good = 1;
      while (good < len && i + good < in.size()) {
        unsigned char b = s[i + good];
        unsigned char min = good == 1 ? lo : 0x80, max = good == 1 ? hi : 0xBF;
        if (b < min || b > max) break;
        ++good;
      }
    }
    if (len && good == len) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";  // one U+FFFD per broken sequence
      // Skips just the valid prefix, so the byte that broke the sequence is looked at afresh: E2
      // 82 41 gives one U+FFFD for the first two bytes and then "A".
      i += good ? good : 1;
    }
  }
  return out;
}

std::string body_excerpt(std::string_view body) {
  // Four bytes beyond the limit are taken so that a character lying across the cut is still whole
  // when it is sanitized.
  std::string text = sanitize_utf8(body.substr(0, kBodyExcerpt + 4));
  if (text.size() <= kBodyExcerpt && body.size() <= kBodyExcerpt) return text;
  // text[cut] exists here: either the sanitized text itself exceeds 1000 bytes, or the body does,
  // and then at least 1001 of its bytes went through sanitize_utf8, which never shortens. The loop
  // below steps back three bytes at most.
  size_t cut = kBodyExcerpt;
  // Never cut inside a character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "…";
}

std::string rate_limit_text(const std::optional<std::string>& reset, int64_t now) {
  if (reset) {
    int64_t at = 0;
    const char* begin = reset->data();
    const char* end = begin + reset->size();
    auto [p, ec] = std::from_chars(begin, end, at);
    // The whole header must be one number; "12x", an empty string or an overflow falls through to
    // the text without a time.
    if (ec == std::errc() && p == end) {
      // A reset already passed gives 1 s, not zero or a negative wait. With now = 1000, a reset at
      // 1060 gives 60 and one at 990 gives 1; one at 5000 gives 4000, over the hour, and so the
      // text without a time.
      int64_t wait = at > now ? at - now : 1;
      if (wait <= 3600) {
        return fmt::format(fmt::runtime(config::tr("Twitch rajoittaa pyyntöjä – yritä uudelleen {} s kuluttua.",
                                                   "Twitch is limiting requests – try again in {} s.")),
                           wait);
      }
    }
  }
  return config::tr("Twitch rajoittaa pyyntöjä – yritä hetken kuluttua uudelleen.",
                    "Twitch is limiting requests – try again in a moment.");
}

namespace {

int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Takes the request by value to add the Client-Id header. The log lines name the method and the
// path, and leave out the query and the headers.
TwitchResult<json> send(const http::Client& client, http::Request request, std::string_view path, LogFailures log) {
  auto warn = [log](std::string line) {
    if (log == LogFailures::Yes) vlog::warn(std::move(line));
  };
  request.headers.emplace_back("Client-Id", config::get().client_id);
  const std::string method = request.method;
  auto response = client.send(request);
  if (!response) {
    warn(fmt::format("twitch: {} {}: {}", method, path, response.error()));
    return twitch_fail(TwitchError::other(network_error_text(response.error())));
  }
  if (response->status == 401) return twitch_fail(TwitchError::expired());
  if (response->ok()) {
    const std::string& body = response->body;
    // A 2xx without a body, such as 204, counts as a failure here, since callers are promised a
    // JSON value.
    if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
      warn(fmt::format("twitch: {} {}: HTTP {} with an empty body", method, path, response->status));
      return twitch_fail(TwitchError::other(network_error_text("error decoding response body: empty body")));
    }
    try {
      return json::parse(body);
    } catch (const json::parse_error& e) {
      std::string why = fmt::format("error decoding response body at byte {}", e.byte);
      warn(fmt::format("twitch: {} {}: {}", method, path, why));
      return twitch_fail(TwitchError::other(network_error_text(why)));
    }
  }
  if (response->status == 429) {
    auto reset = response->header("ratelimit-reset");
    // The header is cut to 20 bytes to bound the log line, and sanitized after the cut because
    // that may split a character.
    warn(fmt::format("twitch: {} {}: HTTP 429, budget refills at {}", method, path,
                     reset ? sanitize_utf8(reset->substr(0, 20)) : std::string("(not given)")));
    return twitch_fail(TwitchError::other(rate_limit_text(reset, unix_now())));
  }
  std::string text = fmt::format("Twitch {}: HTTP {} {}", path, status_line(response->status),
                                 body_excerpt(response->body));
  // The body is for the log: the pages show the status alone.
  warn(fmt::format("twitch: {} {}: HTTP {} {}", method, path, response->status, body_excerpt(response->body)));
  return twitch_fail(TwitchError::other(std::move(text)));
}

}  // namespace

TwitchResult<json> helix_get(const http::Client& client, const std::string& token, std::string_view path,
                             const http::Pairs& query, LogFailures log) {
  http::Request request = http::Request::get(config::get().api_base + std::string(path), query);
  request.bearer = token;
  return send(client, std::move(request), path, log);
}

// Does not go through send: this request uses the "OAuth" scheme in place of a bearer token and
// adds no Client-Id header.
TwitchResult<json> validate_token(const http::Client& client, const std::string& token) {
  constexpr std::string_view path = "/oauth2/validate";
  http::Request request = http::Request::get(config::get().auth_base + std::string(path));
  request.headers.emplace_back("Authorization", "OAuth " + token);
  auto response = client.send(request);
  if (!response) return twitch_fail(TwitchError::other(network_error_text(response.error())));
  if (response->status == 401) return twitch_fail(TwitchError::expired());
  if (!response->ok()) {
    return twitch_fail(TwitchError::other(
        fmt::format("Twitch {}: HTTP {} {}", path, status_line(response->status), body_excerpt(response->body))));
  }
  std::optional<json> body = response->json_body();
  if (!body) return twitch_fail(TwitchError::other(network_error_text("error decoding response body")));
  return std::move(*body);
}

}  // namespace twitch
