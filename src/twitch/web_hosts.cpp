// Where an address points. See web_hosts.h.
#include "twitch/web_hosts.h"

#include <algorithm>
#include <charconv>

namespace twitch {

namespace {

// The one text for every refusal in service_hosts, whichever origin was at fault.
constexpr std::string_view kBadUrl = "bad url";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}
bool is_host_char(char c) { return is_alpha(c) || is_digit(c) || c == '.' || c == '-' || c == '_'; }

bool web_scheme(std::string_view scheme) { return scheme == "https" || scheme == "http"; }

// Expects the host as parse_address leaves it: lower case, with the brackets of an IPv6 address
// kept.
bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}
bool is_ip_host(std::string_view host) {
  if (host.starts_with('[')) return true;
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return is_digit(c) || c == '.'; });
}

// "https" always; "http" only while the service itself is a loopback fake.
bool service_scheme(const ServiceHosts& s, std::string_view scheme) {
  // Loopback alone is not enough for http: the configured origin must itself be http, so a
  // loopback https origin still refuses it.
  return scheme == "https" || (scheme == "http" && s.loopback && s.scheme == "http");
}

}  // namespace

int Address::effective_port() const {
  if (port >= 0) return port;
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return -1;
}

std::optional<Address> parse_address(std::string_view text) {
  // Refuse what browsers would read in a way of their own: blanks and
  // control characters (stripped or kept), backslashes (a slash in http).
  for (unsigned char c : text) {
    // The loop variable is unsigned so that bytes from 0x80 up do not turn negative and fall under
    // the 0x20 test. Such bytes pass here, and an unbracketed host refuses them later through
    // is_host_char.
    if (c <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
  }
  size_t colon = text.find(':');
  // The npos test comes first, so an empty text is refused before text[0] is read.
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  for (size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  Address a;
  a.scheme = lowered(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    a.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority;
    // Colons inside the brackets belong to the address, so the port is looked for after "]" only.
    // From here on, `authority` holds just what follows the host: nothing, or something like
    // ":8123".
    if (host.starts_with('[')) {
      size_t close = host.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      std::string_view after = host.substr(close + 1);
      host = host.substr(0, close + 1);
      authority = after;
    } else {
      size_t pc = host.find(':');
      authority = pc == std::string_view::npos ? std::string_view() : host.substr(pc);
      host = host.substr(0, pc);
      if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_char)) return std::nullopt;
    }
    if (!authority.empty()) {
      if (authority[0] != ':') return std::nullopt;
      std::string_view digits = authority.substr(1);
      if (!digits.empty()) {
        int port = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        // The number must use up all the digits: "80a" stops early and is refused, as is 65536.
        if (ec != std::errc() || end != digits.data() + digits.size() || port > 65535) return std::nullopt;
        a.port = port;
      }
    }
    a.host = lowered(host);
    a.has_host = true;
    a.path = std::string(path);
  } else {
    if (web_scheme(a.scheme)) return std::nullopt;  // "https:foo" has no host to judge
    // Without "//" there is no host to split off: "about:blank" gives the path "blank" and
    // has_host stays false.
    a.path = std::string(rest);
  }
  return a;
}

Result<ServiceHosts> service_hosts(std::string_view web_origin, std::string_view clip_origin) {
  auto a = parse_address(web_origin);
  if (!a || !a->has_host || !web_scheme(a->scheme)) return fail(std::string(kBadUrl));
  ServiceHosts s;
  if (!clip_origin.empty()) {
    auto c = parse_address(clip_origin);
    if (!c || !c->has_host || !web_scheme(c->scheme)) return fail(std::string(kBadUrl));
    // The clip origin is judged by its own host, whatever the web origin is.
    if (c->scheme == "http" && !is_loopback_host(c->host)) return fail(std::string(kBadUrl));
    s.clip_scheme = c->scheme;
    s.clip_host = c->host;
    s.clip_port = c->effective_port();
  }
  s.scheme = a->scheme;
  s.web_host = a->host;
  s.port = a->effective_port();
  s.loopback = is_loopback_host(a->host);
  if (s.scheme == "http" && !s.loopback) return fail(std::string(kBadUrl));
  s.domain = a->host.starts_with("www.") ? a->host.substr(4) : a->host;
  // An address or a single name such as "localhost" has no subdomains to derive, so both hosts
  // stay empty.
  if (!is_ip_host(s.domain) && s.domain.find('.') != std::string::npos) {
    s.mobile_host = "m." + s.domain;
    s.login_host = "passport." + s.domain;
  }
  // Only a written port is repeated, even a default one, and a path or query in the configured
  // address is dropped.
  s.origin = s.scheme + "://" + s.web_host + (a->port >= 0 ? ":" + std::to_string(a->port) : "");
  return s;
}

bool is_domain_host(const ServiceHosts& s, std::string_view host) {
  if (host.empty()) return false;
  return host == s.domain || (!is_ip_host(s.domain) && host.ends_with("." + s.domain));
}

bool is_service_web(const ServiceHosts& s, const Address& a) {
  if (!a.has_host) return false;
  // Tested apart from the domain rule because a loopback clip origin may sit on another port: with
  // the web origin at 8123 and clips at 8124, the port test below would refuse it.
  if (!s.clip_host.empty() && a.scheme == s.clip_scheme && a.host == s.clip_host && a.effective_port() == s.clip_port) {
    return true;
  }
  return service_scheme(s, a.scheme) && is_domain_host(s, a.host) && a.effective_port() == s.port;
}

bool is_web_origin(const ServiceHosts& s, std::string_view url) {
  auto a = parse_address(url);
  // Stricter than is_service_web: the scheme must equal the origin's, and neither subdomains nor
  // the clip origin match. Path and query play no part.
  return a && a->has_host && a->scheme == s.scheme && service_scheme(s, a->scheme) && a->host == s.web_host &&
         a->effective_port() == s.port;
}

}  // namespace twitch
