// The service interface: the retry rule around its calls, and what callers
// build from its endpoints, on the in-process fake (the wire is the
// loopback fake's, in twitch_client_test.cpp).
#include <gtest/gtest.h>

#include "app/account.h"
#include "app_test_util.h"
#include "fake-service/in_process.h"
#include "twitch/service.h"
#include "twitch_fixture.h"

using namespace twitchtest;

namespace {

// Runs the single call me() through with_service, with rest.service_for() choosing the service for
// each attempt, so rest records how many attempts there were and which token each one carried.
Result<twitch::TwitchUser> me_through(app::App& app, fake::InProcessService& rest) {
  return twitch::with_service(
      app, [](twitch::Service& s, const twitch::Credentials&) { return s.me(); }, rest.service_for());
}

twitch::TwitchUser user(std::string id, std::string login, std::string image = {}) {
  twitch::TwitchUser u;
  u.id = std::move(id);
  u.login = std::move(login);
  u.profile_image_url = std::move(image);
  return u;
}

}  // namespace

// Two fakes share the work: svc answers the token renewal, rest answers me().
TEST(ServiceRetry, AnExpiredCallRunsOnceMoreOnAServiceForTheRenewedToken) {
  Service svc;  // the sign-in host that renews
  testutil::World w(signed_in());
  fake::InProcessService rest;
  rest.users.push_back(user(fake::kUserId, fake::kUserLogin));
  // Expiry in rest goes by the token's value, so the first call is refused and the second, which
  // carries the renewed token, gets through.
  rest.expired.insert(fake::kAccessToken);
  svc.expire_access_token();

  auto out = me_through(*w.app, rest);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->login, fake::kUserLogin);
  EXPECT_EQ(rest.calls(), (std::vector<std::string>{"me", "me"}));
  // svc.access_token() is read after the run, so it is the renewed token; the list shows the old
  // one first, then the new one, never the old one twice.
  EXPECT_EQ(rest.tokens(), (std::vector<std::string>{fake::kAccessToken, svc.access_token()}));
  EXPECT_EQ(svc.count("/oauth2/token"), 1u);
}

TEST(ServiceRetry, TwoAttemptsAtMost) {
  struct Case {
    const char* name;
    bool renewal_refused;
    size_t calls;
    // The two texts differ only by the full stop, which is enough to tell which way the call
    // ended.
    const char* text;
  } cases[] = {
      {"the renewed token expires too", false, 2, "Login expired"},
      {"the renewal is refused", true, 1, "Login expired."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service svc;
    testutil::World w(signed_in());
    English en;
    fake::InProcessService rest;
    // The renewed token is refused as well, so only the limit on attempts ends the first case,
    // after two calls. In the second case the renewal fails, so there is no new token to try and
    // me() runs once.
    rest.every_token_expired = true;
    if (c.renewal_refused) svc.script("POST", "/oauth2/token", fake::answers::error(400, "Invalid refresh token"));

    auto out = me_through(*w.app, rest);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), c.text);
    EXPECT_EQ(rest.calls().size(), c.calls);
    EXPECT_EQ(svc.count("/oauth2/token"), 1u);
  }
}

TEST(ServiceHelpers, ProfileImagesKeepTheLastImageOfAnIdAndLeaveOutUsersWithoutOne) {
  fake::InProcessService rest;
  // Id 1 is listed twice and the later picture wins. The entry without an id is left out, and id
  // 3, asked for below but unknown here, is simply absent from the map and is no error.
  rest.users = {user("1", "a", "first.png"), user("", "nobody", "none.png"), user("2", "b", "b.png"),
                user("1", "a", "second.png")};
  auto service = rest.bind("t");
  auto images = twitch::profile_images(*service, {"1", "2", "3"});
  ASSERT_TRUE(images.has_value());
  EXPECT_EQ(*images, (std::unordered_map<std::string, std::string>{{"1", "second.png"}, {"2", "b.png"}}));

  // The failure is keyed by the name of the service call, and it must come back as an error, not
  // as an empty map.
  rest.fail_next.emplace("users_by_id", twitch::TwitchError::other("busy"));
  auto failed = twitch::profile_images(*service, {"1"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "busy");
}

TEST(ServiceHelpers, ResolveUserNamesTheMissingChannel) {
  testutil::World w;
  English en;
  fake::InProcessService rest;
  rest.users = {user("7", "ch7")};
  auto service = rest.bind("t");
  EXPECT_EQ(twitch::resolve_user(*service, "ch7")->id, "7");
  auto missing = twitch::resolve_user(*service, "nobody");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Channel nobody not found.");
  // Each resolve costs one lookup by login, and a miss is not tried again.
  EXPECT_EQ(rest.calls(), (std::vector<std::string>{"user_by_login ch7", "user_by_login nobody"}));
}
