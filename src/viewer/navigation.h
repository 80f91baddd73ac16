#pragma once
// Where an address may go: what a slot's stream and chat views may load,
// where a page's new-window request and a posted chat link are sent, and
// which addresses the program itself may open in its views and service
// windows. Pure functions over a parsed address and the service's hosts,
// which come from the configured web origin.
//
// Hosts are compared whole, as the parser gives them (lower case), never as
// substrings: "www.twitch.tv.example.com" and "eviltwitch.tv" are outside.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "twitch/web_hosts.h"

namespace viewer {

// The address parser and the service's hosts are the twitch floor's, shared
// with the auto-claim task's drops view.
using twitch::Address;
using twitch::is_domain_host;
using twitch::is_service_web;
using twitch::is_web_origin;
using twitch::parse_address;
using twitch::service_hosts;
using twitch::ServiceHosts;

// The service's own pages or a page without a host: https (or loopback
// http) on a host of the domain (the clip origin included), or "about:",
// "blob:", "data:".
bool is_twitch_url(const ServiceHosts& s, std::string_view url);
// The bytes a login that a page names takes at least: the service's
// channel pages have two-character names at the shortest.
inline constexpr size_t kPageLoginMinBytes = 2;

// The addresses of a slot's views, the login escaped as one path segment.
std::string channel_page_url(const ServiceHosts& s, std::string_view login);
std::string popout_chat_url(const ServiceHosts& s, std::string_view login);

// An address the program opens itself in a slot view or a service window
// (viewer_play, the sign-in window, subscribe, moderator, chat settings):
// only on the web origin or the sign-in host, never "javascript:" or
// another host. Gives the address as parsed, or "bad url".
Result<std::string> service_page_url(const ServiceHosts& s, std::string_view url);
// An address the program sends a stream view to (a clip, the channel page):
// a page of the service the stream view's filter loads (https on a host of
// the domain, the clip host included), never "javascript:", "file:",
// "data:" or another site. Gives the address, or "bad url".
Result<std::string> stream_page_url(const ServiceHosts& s, std::string_view url);

// A page may send the user somewhere (a tab, a window, the system browser)
// only this soon after the user's own press in its view: a click on a link
// reaches the program well within it, a page acting on its own never does.
inline constexpr std::chrono::seconds kUserInputWindow{5};
// Whether `last` (the user's last press in the view, if any) is within
// kUserInputWindow before `now`; a press "after" now does not count.
bool recent_user_input(std::optional<std::chrono::steady_clock::time_point> last,
                       std::chrono::steady_clock::time_point now);

// One navigation the engine asks about.
struct Navigation {
  std::string url;
  bool main_frame = true;     // false: an iframe navigates
  bool user_gesture = false;  // a click or a key started it
};

enum class NavDecision {
  Load,      // let it go on
  Cancel,    // stop it silently
  External,  // stop it and open the address in the system browser
};

NavDecision stream_navigation(const ServiceHosts& s, const Navigation& n);
NavDecision chat_navigation(const ServiceHosts& s, const Navigation& n);
// The windows over the service's pages (sign-in, subscribe, moderator, chat
// settings) show no address bar: their main frame stays on the service's
// hosts as a stream view's does, an outside address the user clicks goes
// to the system browser, and a frame may load from elsewhere.
NavDecision service_window_navigation(const ServiceHosts& s, const Navigation& n);

// Where a page's new window or a posted link goes. No window is ever
// opened by the engine.
struct LinkRoute {
  enum Kind { Drop, Browser, SignIn, Tab } kind = Drop;
  std::string target;  // the address (Browser, SignIn) or the login (Tab)
  bool operator==(const LinkRoute&) const = default;
};

// A page asked for a new window on this address.
LinkRoute route_new_window(const ServiceHosts& s, std::string_view url);
// The chat page handed over a link ("vimble:open:" + address).
LinkRoute route_link(const ServiceHosts& s, std::string_view text);

}  // namespace viewer
