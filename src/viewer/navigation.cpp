// Where an address may go. See navigation.h.
#include "viewer/navigation.h"

#include <algorithm>
#include <array>
#include <vector>

#include "twitch/records.h"

namespace viewer {

namespace {

constexpr std::string_view kBadUrl = "bad url";

// First path segments that name a page of the service, never a channel.
constexpr std::array<std::string_view, 17> kReservedSegments = {
    "directory", "inventory", "downloads", "moderator", "drops",    "turbo",    "prime", "store",        "search",
    "wallet",    "videos",    "popout",    "friends",   "settings", "messages", "jobs",  "subscriptions"};

using twitch::is_alpha;
using twitch::is_digit;

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool hostless_scheme(std::string_view scheme) { return scheme == "about" || scheme == "blob" || scheme == "data"; }
bool web_scheme(std::string_view scheme) { return scheme == "https" || scheme == "http"; }

// The web host itself or the bare domain.
bool is_main_host(const ServiceHosts& s, std::string_view host) { return host == s.web_host || host == s.domain; }
bool is_login_host(const ServiceHosts& s, std::string_view host) {
  return !s.login_host.empty() && host == s.login_host;
}
bool login_path(std::string_view path) { return path.starts_with("/login") || path.starts_with("/passport"); }

std::string percent_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  // "." and ".." would be read as path steps, not as a name.
  if (out == "." || out == "..") {
    std::string dots;
    for (size_t i = 0; i < out.size(); ++i) dots += "%2E";
    return dots;
  }
  return out;
}

}  // namespace

bool is_twitch_url(const ServiceHosts& s, std::string_view url) {
  auto a = parse_address(url);
  if (!a) return false;
  if (hostless_scheme(a->scheme)) return true;
  return is_service_web(s, *a);
}

std::string channel_page_url(const ServiceHosts& s, std::string_view login) {
  return s.origin + "/" + percent_segment(login);
}

std::string popout_chat_url(const ServiceHosts& s, std::string_view login) {
  return s.origin + "/popout/" + percent_segment(login) + "/chat?darkpopout";
}

Result<std::string> service_page_url(const ServiceHosts& s, std::string_view url) {
  if (!is_web_origin(s, url)) return fail(std::string(kBadUrl));
  return std::string(url);
}

Result<std::string> stream_page_url(const ServiceHosts& s, std::string_view url) {
  auto a = parse_address(url);
  if (!a || !is_service_web(s, *a)) return fail(std::string(kBadUrl));
  return std::string(url);
}

NavDecision stream_navigation(const ServiceHosts& s, const Navigation& n) {
  if (is_twitch_url(s, n.url)) return NavDecision::Load;
  auto a = parse_address(n.url);
  // Only a page the user chose, in the view itself, reaches the browser:
  // a frame or a script of the page must not open outside addresses.
  if (a && web_scheme(a->scheme) && n.main_frame && n.user_gesture) return NavDecision::External;
  return NavDecision::Cancel;
}

NavDecision chat_navigation(const ServiceHosts& s, const Navigation& n) {
  auto a = parse_address(n.url);
  if (!a) return NavDecision::Cancel;
  bool main_host = a->has_host && is_main_host(s, a->host);
  if (is_twitch_url(s, n.url)) {
    if (!a->has_host || !main_host) return NavDecision::Load;
    if (a->path.starts_with("/popout/") || login_path(a->path)) return NavDecision::Load;
  }
  if (hostless_scheme(a->scheme)) return NavDecision::Load;
  if (main_host) {
    auto segs = segments(a->path);
    if (segs.size() == 2 && segs[1] == "chat") return NavDecision::Cancel;
    if (a->query.find("referrer=raid") != std::string::npos) return NavDecision::Cancel;
  }
  if (web_scheme(a->scheme) && n.main_frame && n.user_gesture) return NavDecision::External;
  return NavDecision::Cancel;
}

NavDecision service_window_navigation(const ServiceHosts& s, const Navigation& n) {
  if (is_twitch_url(s, n.url)) return NavDecision::Load;
  auto a = parse_address(n.url);
  if (!a || !web_scheme(a->scheme)) return NavDecision::Cancel;
  if (n.main_frame && n.user_gesture) return NavDecision::External;
  // A frame of the page (a sign-in check served from elsewhere) may load;
  // the main frame's own address is decided again at its response.
  return n.main_frame ? NavDecision::Cancel : NavDecision::Load;
}

namespace {
// The sign-in window opens addresses of the web origin only; a sign-in page
// elsewhere on the service's hosts opens the origin's own sign-in page.
LinkRoute sign_in(const ServiceHosts& s, std::string_view url) {
  if (auto ok = service_page_url(s, url)) return {LinkRoute::SignIn, *ok};
  return {LinkRoute::SignIn, s.origin + "/login"};
}
}  // namespace

LinkRoute route_new_window(const ServiceHosts& s, std::string_view url) {
  auto a = parse_address(url);
  if (!a) return {};
  if (a->has_host && web_scheme(a->scheme) &&
      ((is_main_host(s, a->host) && login_path(a->path)) || is_login_host(s, a->host))) {
    return sign_in(s, url);
  }
  if (web_scheme(a->scheme)) return {LinkRoute::Browser, std::string(url)};
  return {};
}

LinkRoute route_link(const ServiceHosts& s, std::string_view text) {
  auto a = parse_address(text);
  if (!a || !web_scheme(a->scheme)) return {};
  // A link of the service over plain http still names its channel or its
  // sign-in: the tab and the sign-in window open addresses of their own.
  bool service_port = s.loopback ? a->effective_port() == s.port : a->port < 0 || a->effective_port() == s.port;
  if (!a->has_host || !is_domain_host(s, a->host) || !service_port) return {LinkRoute::Browser, std::string(text)};
  if (login_path(a->path) || is_login_host(s, a->host)) return sign_in(s, text);
  bool channel_host = is_main_host(s, a->host) || (!s.mobile_host.empty() && a->host == s.mobile_host);
  auto segs = segments(a->path);
  if (channel_host && segs.size() == 1) {
    auto login = twitch::checked_login(segs[0], kPageLoginMinBytes);
    if (login && std::find(kReservedSegments.begin(), kReservedSegments.end(), *login) == kReservedSegments.end()) {
      return {LinkRoute::Tab, *login};
    }
  }
  return {LinkRoute::Browser, std::string(text)};
}

bool recent_user_input(std::optional<std::chrono::steady_clock::time_point> last,
                       std::chrono::steady_clock::time_point now) {
  return last && *last <= now && now - *last <= kUserInputWindow;
}

}  // namespace viewer
