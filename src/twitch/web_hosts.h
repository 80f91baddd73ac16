#pragma once
// Where an address points, read the one way the whole program reads it: the
// strict parser of absolute addresses, and the service's hosts derived from
// the configured web origin. The viewer routes its views' navigations with
// them, and the auto-claim task keeps its hidden drops view on the service.
//
// Hosts are compared whole, as the parser gives them (lower case), never as
// substrings: "www.twitch.tv.example.com" and "eviltwitch.tv" are outside,
// and so are "twitch.tv." and another port than the origin's.
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace twitch {

// ASCII classes, whatever the locale: addresses and logins are read byte by
// byte.
constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An absolute address split into the parts the routing reads. The parser
// is strict: anything a browser might read differently (a backslash,
// blanks or control characters, a user name before the host, a host with
// characters outside letters, digits, dot, dash and underscore) is refused.
struct Address {
  std::string scheme;  // lower case
  std::string host;    // lower case; empty for "about:", "data:", "blob:"...
  int port = -1;       // as written; -1 when none
  std::string path;    // begins with "/" when there is a host
  std::string query;   // after "?", before "#"
  bool has_host = false;
  int effective_port() const;  // the written port, else 443 for https, 80 for http
};
std::optional<Address> parse_address(std::string_view text);

// The service's hosts, derived from the configured web origin
// ("https://www.twitch.tv", or a loopback "http://127.0.0.1:8123" in tests).
struct ServiceHosts {
  std::string scheme;       // of the web origin
  std::string domain;       // the bare web domain: the web host without "www."
  std::string web_host;     // channel pages and pop-out chats live here
  std::string mobile_host;  // "m." + domain; empty for an address host
  std::string login_host;   // "passport." + domain; empty for an address host
  int port = 443;           // of the web origin
  bool loopback = false;    // the origin is a loopback host (then http is allowed)
  std::string origin;       // scheme://host[:port], as configured
  // The clip pages' origin. On the service it is a host of the domain
  // already; a loopback fake serves it apart from the web origin.
  std::string clip_scheme, clip_host;
  int clip_port = -1;
};
// `clip_origin` empty: no clip origin beyond the domain's own hosts.
Result<ServiceHosts> service_hosts(std::string_view web_origin, std::string_view clip_origin = {});

// The host is the domain itself or ends with "." + domain.
bool is_domain_host(const ServiceHosts& s, std::string_view host);
// https (http too while the origin is loopback) on a host of the domain, at
// the origin's port; or exactly the clip origin.
bool is_service_web(const ServiceHosts& s, const Address& a);
// Exactly the web origin: the pages whose messages the program hears.
bool is_web_origin(const ServiceHosts& s, std::string_view url);

}  // namespace twitch
