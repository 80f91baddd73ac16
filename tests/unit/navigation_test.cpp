// What a slot's views may load, where new windows and chat links go, and
// which addresses the program opens itself: one table of addresses each.
#include <gtest/gtest.h>

#include "twitch/records.h"
#include "viewer/navigation.h"

namespace {

using viewer::LinkRoute;
using viewer::NavDecision;
using viewer::Navigation;

// Both helpers dereference the result unchecked, so the origins given here must be ones that
// service_hosts accepts. Plain http passes for the second one only because it is a loopback
// address.
viewer::ServiceHosts real() { return *viewer::service_hosts("https://www.twitch.tv"); }
viewer::ServiceHosts loopback() { return *viewer::service_hosts("http://127.0.0.1:8123"); }

// Turns a decision into a word so that a failed comparison prints "load" or "cancel" and not a
// bare number.
const char* name(NavDecision d) {
  switch (d) {
    case NavDecision::Load: return "load";
    case NavDecision::Cancel: return "cancel";
    case NavDecision::External: return "external";
  }
  return "?";
}

TEST(Navigation, ServiceHostsFromTheOrigin) {
  auto s = real();
  EXPECT_EQ(s.domain, "twitch.tv");
  EXPECT_EQ(s.web_host, "www.twitch.tv");
  EXPECT_EQ(s.mobile_host, "m.twitch.tv");
  EXPECT_EQ(s.login_host, "passport.twitch.tv");
  EXPECT_EQ(s.origin, "https://www.twitch.tv");
  auto l = loopback();
  EXPECT_TRUE(l.loopback);
  EXPECT_EQ(l.domain, "127.0.0.1");
  // A loopback address has no subdomains to derive, so the sign-in host stays empty.
  EXPECT_EQ(l.login_host, "");
  EXPECT_FALSE(viewer::service_hosts("http://www.twitch.tv")) << "plain http outside loopback";
  EXPECT_FALSE(viewer::service_hosts("javascript:alert(1)"));
}

// A host belongs to the service if it is the domain or ends in a dot plus the domain, whatever its
// case. That is why clips.twitch.tv passes and eviltwitch.tv does not.
TEST(Navigation, IsTwitchUrl) {
  struct Case {
    const char* url;
    bool real, loop;
  };
  const Case cases[] = {
      {"https://www.twitch.tv/somechannel", true, false},
      {"https://twitch.tv/", true, false},
      {"https://clips.twitch.tv/Abc", true, false},
      {"https://WWW.Twitch.TV/x", true, false},
      {"http://www.twitch.tv/x", false, false},
      {"https://www.twitch.tv.evil.com/x", false, false},
      {"https://eviltwitch.tv/x", false, false},
      {"https://evil.com/?u=twitch.tv", false, false},
      {"https://www.twitch.tv@evil.com/", false, false},
      {"https://evil.com\\@www.twitch.tv/", false, false},
      {"https://www.twitch.tv:8443/x", false, false},
      {"about:blank", true, true},
      {"data:text/html,hi", true, true},
      {"blob:https://www.twitch.tv/1234", true, true},
      {"javascript:alert(1)", false, false},
      {"http://127.0.0.1:8123/somechannel", false, true},
      {"https://127.0.0.1:8123/somechannel", false, true},
      {"http://127.0.0.1:9999/somechannel", false, false},
      {"http://localhost:8123/somechannel", false, false},
      {"not an address", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(viewer::is_twitch_url(real(), c.url), c.real) << c.url;
    EXPECT_EQ(viewer::is_twitch_url(loopback(), c.url), c.loop) << c.url << " (loopback)";
  }
}

// This is much narrower than is_twitch_url: the scheme, host and port must all be those of the web
// origin. Writing out :443 changes nothing, as it is the default port of https. The clip host, the
// bare domain, about:blank and even a blob: address made by the web host are turned away.
TEST(Navigation, WebOriginOnlyHearsTheWebHost) {
  struct Case {
    const char* url;
    bool heard;
  };
  const Case cases[] = {
      {"https://www.twitch.tv/somechannel", true},
      {"https://www.twitch.tv:443/popout/x/chat", true},
      {"http://www.twitch.tv/somechannel", false},
      {"https://clips.twitch.tv/x", false},
      {"https://twitch.tv/x", false},
      {"data:text/html,<script>", false},
      {"blob:https://www.twitch.tv/1", false},
      {"about:blank", false},
      {"https://www.twitch.tv.evil.com/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(viewer::is_web_origin(real(), c.url), c.heard) << c.url;
  EXPECT_TRUE(viewer::is_web_origin(loopback(), "http://127.0.0.1:8123/x"));
  EXPECT_FALSE(viewer::is_web_origin(loopback(), "http://127.0.0.1:8124/x"));
}

// An address of the service loads with or without a click. Another web address goes to the browser
// only if it is both in the main frame and the result of a user's gesture; if either is missing it
// is cancelled.
TEST(Navigation, StreamView) {
  struct Case {
    const char* url;
    bool main_frame, gesture;
    NavDecision want;
  };
  // The plain http address of the web host is not one the view may load, so with a click it is
  // treated like any outside page and handed to the browser. The mailto:, javascript: and file:
  // rows are cancelled even with a click, since only web addresses are passed on.
  const Case cases[] = {
      {"about:blank", true, false, NavDecision::Load},
      {"https://www.twitch.tv/other", true, false, NavDecision::Load},
      {"https://clips.twitch.tv/x", true, true, NavDecision::Load},
      {"http://www.twitch.tv/other", true, true, NavDecision::External},
      {"https://example.com/", true, true, NavDecision::External},
      {"https://example.com/", true, false, NavDecision::Cancel},  // a script of the page
      {"https://example.com/", false, true, NavDecision::Cancel},  // an iframe
      {"mailto:someone@example.com", true, true, NavDecision::Cancel},
      {"javascript:alert(1)", true, true, NavDecision::Cancel},
      {"file:///etc/passwd", true, true, NavDecision::Cancel},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(name(viewer::stream_navigation(real(), {c.url, c.main_frame, c.gesture})), name(c.want)) << c.url;
  }
}

// The sign-in, subscribe, moderator and chat settings windows: their main
// frame keeps to the service's hosts (a redirect elsewhere ends where it
// is), an outside address the user clicks goes to the browser, and a frame
// of the page may load from elsewhere.
TEST(Navigation, ServiceWindow) {
  struct Case {
    const char* url;
    bool main_frame, gesture;
    NavDecision want;
  };
  // The three evil.example and captcha.example rows show the whole rule: the same kind of address
  // is cancelled without a click, sent to the browser with one, and loaded inside a frame. The
  // frame's freedom covers web addresses only, so javascript: is cancelled there as well.
  const Case cases[] = {
      {"https://www.twitch.tv/login", true, false, NavDecision::Load},
      {"https://passport.twitch.tv/authorize", true, false, NavDecision::Load},
      {"https://www.twitch.tv/activate", true, true, NavDecision::Load},
      {"about:blank", true, false, NavDecision::Load},
      {"https://evil.example/login", true, false, NavDecision::Cancel},  // a redirect's end
      {"https://www.twitch.tv.evil.example/login", true, false, NavDecision::Cancel},
      {"https://www.twitch.tv:8443/login", true, false, NavDecision::Cancel},
      {"https://evil.example/help", true, true, NavDecision::External},
      {"https://captcha.example/frame", false, false, NavDecision::Load},
      {"javascript:alert(1)", false, false, NavDecision::Cancel},
      {"file:///etc/passwd", true, true, NavDecision::Cancel},
      {"mailto:a@example.com", true, true, NavDecision::Cancel},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(name(viewer::service_window_navigation(real(), {c.url, c.main_frame, c.gesture})), name(c.want))
        << c.url;
  }
}

// The chat view is stricter than the stream view: being on the service's web host is not enough,
// the path decides too. A channel page goes to the browser after a click and is cancelled without
// one.
TEST(Navigation, ChatView) {
  struct Case {
    const char* url;
    bool gesture;
    NavDecision want;
  };
  // The sign-in paths are matched by their beginning, so /loginfoo loads like /login. A channel's
  // own /chat page is cancelled even with a click, and extra slashes before or after the path do
  // not change that. The same channel address that would open in the browser is cancelled once it
  // carries referrer=raid.
  const Case cases[] = {
      {"https://www.twitch.tv/popout/other/chat?darkpopout", false, NavDecision::Load},
      {"https://www.twitch.tv/login", false, NavDecision::Load},
      {"https://www.twitch.tv/loginfoo", false, NavDecision::Load},
      {"https://twitch.tv/passport-callback", false, NavDecision::Load},
      {"https://clips.twitch.tv/SomeClip", false, NavDecision::Load},
      {"about:blank", false, NavDecision::Load},
      {"data:text/html,x", false, NavDecision::Load},
      {"https://www.twitch.tv/somechannel/chat", true, NavDecision::Cancel},
      {"https://www.twitch.tv//somechannel/chat/", true, NavDecision::Cancel},
      {"https://www.twitch.tv/somechannel?referrer=raid", true, NavDecision::Cancel},
      {"https://www.twitch.tv/somechannel", true, NavDecision::External},
      {"https://www.twitch.tv/somechannel", false, NavDecision::Cancel},
      {"https://example.com/", true, NavDecision::External},
      {"mailto:x@example.com", true, NavDecision::Cancel},
  };
  for (const auto& c : cases) {
    // The main frame flag is fixed at true, so this table says nothing about frames inside the
    // chat page.
    EXPECT_STREQ(name(viewer::chat_navigation(real(), {c.url, true, c.gesture})), name(c.want)) << c.url;
  }
}

// A sign-in address keeps its full text, query included, only when it is already on the https web
// origin. One on the passport host, on the bare domain or on plain http is replaced by the
// standard sign-in page.
TEST(Navigation, NewWindow) {
  struct Case {
    const char* url;
    LinkRoute want;
  };
  // Sign-in is recognised by the exact host, so passport.twitch.tv.evil.com is an ordinary outside
  // page for the browser. The rows with an empty route expect a default LinkRoute, which is what
  // an address that is not a web address gives.
  const Case cases[] = {
      {"https://www.twitch.tv/login?popup=1", {LinkRoute::SignIn, "https://www.twitch.tv/login?popup=1"}},
      {"https://passport.twitch.tv/anything", {LinkRoute::SignIn, "https://www.twitch.tv/login"}},
      {"https://twitch.tv/passport", {LinkRoute::SignIn, "https://www.twitch.tv/login"}},
      {"http://www.twitch.tv/login", {LinkRoute::SignIn, "https://www.twitch.tv/login"}},
      {"https://example.com/x", {LinkRoute::Browser, "https://example.com/x"}},
      {"https://www.twitch.tv/other", {LinkRoute::Browser, "https://www.twitch.tv/other"}},
      {"https://passport.twitch.tv.evil.com/", {LinkRoute::Browser, "https://passport.twitch.tv.evil.com/"}},
      {"javascript:alert(1)", {}},
      {"file:///etc/passwd", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(viewer::route_new_window(real(), c.url), c.want) << c.url;
}

// A link opens a tab when its path is a single segment that is a valid login, on the web, mobile
// or bare host, with http or https. The tab gets the lower-cased login, while a link for the
// browser keeps its address as it was posted.
TEST(Navigation, PostedLink) {
  struct Case {
    const char* text;
    LinkRoute want;
  };
  // The length rule of 2 to 25 characters sends /a and the 26-letter alphabet to the browser.
  // /directory has the form of a login but is a page of the service, and it is recognised in
  // either case. Port 8443 is not the service's, so that link is no tab either. The http sign-in
  // link loses its query because it is replaced by the https page.
  const Case cases[] = {
      {"https://www.twitch.tv/Some_Channel", {LinkRoute::Tab, "some_channel"}},
      {"https://m.twitch.tv/Some_Channel/", {LinkRoute::Tab, "some_channel"}},
      {"https://twitch.tv/some_channel", {LinkRoute::Tab, "some_channel"}},
      {"http://www.twitch.tv/some_channel", {LinkRoute::Tab, "some_channel"}},
      {"http://www.twitch.tv/login?x=1", {LinkRoute::SignIn, "https://www.twitch.tv/login"}},
      {"https://www.twitch.tv:8443/some_channel", {LinkRoute::Browser, "https://www.twitch.tv:8443/some_channel"}},
      {"https://www.twitch.tv/directory", {LinkRoute::Browser, "https://www.twitch.tv/directory"}},
      {"https://www.twitch.tv/Directory", {LinkRoute::Browser, "https://www.twitch.tv/Directory"}},
      {"https://www.twitch.tv/x/videos", {LinkRoute::Browser, "https://www.twitch.tv/x/videos"}},
      {"https://www.twitch.tv/a", {LinkRoute::Browser, "https://www.twitch.tv/a"}},
      {"https://www.twitch.tv/abcdefghijklmnopqrstuvwxyz",
       {LinkRoute::Browser, "https://www.twitch.tv/abcdefghijklmnopqrstuvwxyz"}},
      {"https://clips.twitch.tv/Clip", {LinkRoute::Browser, "https://clips.twitch.tv/Clip"}},
      {"https://www.twitch.tv/login", {LinkRoute::SignIn, "https://www.twitch.tv/login"}},
      {"https://passport.twitch.tv/x", {LinkRoute::SignIn, "https://www.twitch.tv/login"}},
      {"https://example.com/", {LinkRoute::Browser, "https://example.com/"}},
      {"mailto:x@example.com", {}},
      {"javascript:alert(1)", {}},
      {"file:///home", {}},
      {"no address", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(viewer::route_link(real(), c.text), c.want) << c.text;
}

// Clicks and frames play no part here, because the program itself asks for the page. Plain http is
// refused even on the right host, and so is an address that has the right host only as user
// information before the @.
TEST(Navigation, ProgramOpensOnlyTheWebOrigin) {
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {
      {"https://www.twitch.tv/subs/somechannel", true},
      {"https://www.twitch.tv/popout/frankerfacez/chat?ffz-settings=chat.input", true},
      {"javascript:alert(1)", false},
      {"http://www.twitch.tv/login", false},
      {"https://example.com/login", false},
      {"https://www.twitch.tv@example.com/", false},
      {"data:text/html,x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(viewer::service_page_url(real(), c.url).has_value(), c.ok) << c.url;
  EXPECT_EQ(viewer::service_page_url(real(), "javascript:alert(1)").error(), "bad url");
}

TEST(Navigation, AStreamViewIsSentOnlyWhereItsFilterLoads) {
  // The service's hosts with its clip host, and a loopback fake whose clip
  // origin is a port of its own.
  auto service = *viewer::service_hosts("https://www.twitch.tv", "https://clips.twitch.tv");
  auto fake = *viewer::service_hosts("http://127.0.0.1:8123", "http://127.0.0.1:9456");
  struct Case {
    const viewer::ServiceHosts* hosts;
    const char* url;
    bool ok;
  };
  // The list of pages the program may ask for is shorter than what the filter lets through:
  // about:blank and data: are refused here although is_twitch_url accepts them. For the loopback
  // pair both ports pass, 8123 for pages and 9456 for clips, but the neighbouring 9457 does not.
  const Case cases[] = {
      {&service, "https://clips.twitch.tv/AwkwardHelplessSalamander-x1Y2", true},
      {&service, "https://www.twitch.tv/somechannel", true},
      {&service, "https://m.twitch.tv/clip/Abc", true},
      {&service, "http://clips.twitch.tv/Abc", false},
      {&service, "https://clips.twitch.tv.example.com/Abc", false},
      {&service, "https://evil.example/clip", false},
      {&service, "javascript:alert(1)", false},
      {&service, "file:///etc/passwd", false},
      {&service, "data:text/html,x", false},
      {&service, "about:blank", false},
      {&fake, "http://127.0.0.1:9456/FakeClip1", true},
      {&fake, "http://127.0.0.1:8123/somechannel", true},
      {&fake, "http://127.0.0.1:9457/FakeClip1", false},
      {&fake, "http://localhost:9456/FakeClip1", false},
  };
  for (const auto& c : cases) {
    auto r = viewer::stream_page_url(*c.hosts, c.url);
    EXPECT_EQ(r.has_value(), c.ok) << c.url;
    // The error may be read only when there is no value, hence the check first.
    if (!r) {
      EXPECT_EQ(r.error(), "bad url");
    }
    // What the program may send the view to, the view's own filter loads.
    if (c.ok) {
      EXPECT_EQ(viewer::stream_navigation(*c.hosts, {c.url}), viewer::NavDecision::Load) << c.url;
    }
  }
  EXPECT_FALSE(viewer::service_hosts("https://www.twitch.tv", "http://clips.twitch.tv")) << "plain http clips";
}

// A slash, question mark or hash in a login would end the path segment, so they are
// percent-encoded: "../login?x#y" becomes "..%2Flogin%3Fx%23y" and stays one segment. The address
// builders encode whatever they are given and do not judge it; refusing a bad login is the job of
// checked_login.
TEST(Navigation, LoginIsOnePathSegment) {
  auto s = real();
  EXPECT_EQ(viewer::channel_page_url(s, "somechannel"), "https://www.twitch.tv/somechannel");
  EXPECT_EQ(viewer::channel_page_url(s, "../login?x#y"), "https://www.twitch.tv/..%2Flogin%3Fx%23y");
  EXPECT_EQ(viewer::channel_page_url(s, ".."), "https://www.twitch.tv/%2E%2E");
  EXPECT_EQ(viewer::popout_chat_url(s, "a/b"), "https://www.twitch.tv/popout/a%2Fb/chat?darkpopout");
  EXPECT_EQ(viewer::popout_chat_url(loopback(), "x"), "http://127.0.0.1:8123/popout/x/chat?darkpopout");
  // checked_login returns the lower-cased form. With this minimum "a" is too short, 26 letters are
  // one too many, and a hyphen is not allowed at all.
  EXPECT_EQ(twitch::checked_login("Some_Channel", viewer::kPageLoginMinBytes), "some_channel");
  EXPECT_FALSE(twitch::checked_login("a", viewer::kPageLoginMinBytes));
  EXPECT_FALSE(twitch::checked_login("abcdefghijklmnopqrstuvwxyz", viewer::kPageLoginMinBytes));
  EXPECT_FALSE(twitch::checked_login("bad-name", viewer::kPageLoginMinBytes));
}

}  // namespace
