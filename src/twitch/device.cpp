/*
 * Starts a device-code sign-in and sorts each later token reply into pending, slow down, tokens or
 * failed. The code from the first request goes into poll_device_token, which sends one request per
 * call and keeps nothing between calls, so waiting, repeating and stopping at the deadline are the
 * caller's part. Host and client id come from the configuration, and failure texts are ready to
 * show in the user's language.
 */
#include "twitch/device.h"

#include <fmt/format.h>

#include <algorithm>

#include "config/app_config.h"
#include "config/language.h"
#include "log/log.h"
#include "twitch/helix.h"

namespace twitch {

namespace {

// How long until the Unix second in a Ratelimit-Reset header; zero when it
// is missing, not a number or already past; at most kMaxRateLimitWait.
std::chrono::seconds rate_limit_wait(const std::optional<std::string>& reset) {
  // Eighteen digits always fit in 64 bits, so stoll below cannot throw; a sign or a space is
  // refused too.
  if (!reset || reset->empty() || reset->size() > 18 || reset->find_first_not_of("0123456789") != std::string::npos) {
    return std::chrono::seconds(0);
  }
  const int64_t at = std::stoll(*reset);
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // With now at 1000, a reset at 1030 gives 30 seconds, one at 990 gives 0 and one at 5000 gives
  // 60.
  return std::chrono::seconds(std::clamp<int64_t>(at - now, 0, kMaxRateLimitWait.count()));
}

}  // namespace

Result<DeviceStart> request_device_code(const http::Client& client) {
  const auto& cfg = config::get();
  auto response = client.send(
      http::Request::post_form(cfg.auth_base + "/oauth2/device", {{"client_id", cfg.client_id}, {"scopes", kScopes}}));
  if (!response) {
    vlog::warn("twitch: device code request failed: " + response.error());
    return fail(network_error_text(response.error()));
  }
  if (!response->ok()) {
    vlog::warn(fmt::format("twitch: device code request answered HTTP {}", response->status));
    return fail(fmt::format("{}: {}", config::tr("Kirjautumisen aloitus epäonnistui", "Could not start login"),
                            body_excerpt(response->body)));
  }
  auto start = DeviceStart::parse(response->body);
  if (!start) {
    vlog::warn("twitch: device code reply unusable: " + start.error());
    return fail(network_error_text(start.error()));
  }
  return start;
}

TokenPoll poll_device_token(const http::Client& client, const std::string& device_code, const rt::TimeSource& clock,
                            rt::TimePoint deadline) {
  const auto& cfg = config::get();
  auto response = client.send(http::Request::post_form(
      cfg.auth_base + "/oauth2/token",
      {{"client_id", cfg.client_id}, {"scopes", kScopes}, {"device_code", device_code}, {"grant_type", kDeviceGrant}}));
  // Starts as Pending, so each early return below means "ask again".
  TokenPoll poll;
  if (!response) return poll;  // silently again after the wait, until the deadline
  // The code stays valid for minutes: a busy or failing sign-in host, or a
  // refusal page that is not the host's JSON (a proxy's), is no verdict on
  // it. Ask again after the wait; after a 429 not before the budget refills.
  if (response->status == 429) {
    poll.retry_after = rate_limit_wait(response->header("ratelimit-reset"));
    return poll;
  }
  if (response->status >= 500) return poll;
  std::optional<json> parsed = response->json_body();
  // Only a refusal without JSON leaves here; a 2xx without JSON goes on as null, yields no tokens
  // and ends as Failed.
  if (!parsed && !response->ok()) return poll;
  const json body = parsed ? std::move(*parsed) : json(nullptr);
  // A missing key or a value that is not a string reads as none, where get would throw on the
  // wrong type.
  auto text_at = [&](const char* key) -> std::optional<std::string> {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (response->ok()) {
    auto access = text_at("access_token");
    auto refresh = text_at("refresh_token");
    if (access && refresh) {
      poll.kind = TokenPoll::Kind::Tokens;
      poll.access_token = std::move(*access);
      poll.refresh_token = std::move(*refresh);
    } else {
      poll.kind = TokenPoll::Kind::Failed;
      poll.text = config::tr("Outo vastaus Twitchiltä", "Unexpected response from Twitch");
    }
    return poll;
  }
  std::string message = text_at("message").value_or("");
  if (message == "authorization_pending") return poll;
  if (message == "slow_down") {
    poll.kind = TokenPoll::Kind::SlowDown;
    return poll;
  }
  poll.kind = TokenPoll::Kind::Failed;
  // With a deadline at second 1800 and 20 seconds of slack, the message counts as expiry from
  // second 1780; at 1779 it is a failed login.
  const bool ran_out = message == kInvalidDeviceCode && clock.now() + kCodeLifetimeSlack >= deadline;
  if (message == "expired_token" || ran_out) {
    poll.text = config::tr("Koodi vanheni", "The code expired");
  } else if (message == "access_denied") {
    poll.text = config::tr("Kirjautuminen peruttiin", "Login was cancelled");
  } else {
    poll.text = fmt::format("{} ({})", config::tr("Kirjautuminen epäonnistui", "Login failed"), body_excerpt(message));
  }
  return poll;
}

bool is_safe_login_address(std::string_view url) {
  // Unsigned, so that bytes from 0x80 up do not turn negative and get refused as control
  // characters.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  auto has_host = [&](size_t scheme) {
    return url.size() > scheme && url[scheme] != '/' && url[scheme] != '?' && url[scheme] != '#';
  };
  if (url.starts_with("https://")) return has_host(8);
  // The development fake serves its pages over plain http on loopback.
  const std::string& base = config::get().auth_base;
  // Plain http passes only while the configured sign-in host is itself plain http; with an https
  // host such an address is refused.
  return base.starts_with("http://") && http::is_allowed_base_url(base) && url.starts_with("http://") && has_host(7) &&
         http::is_allowed_base_url(url);
}

}  // namespace twitch
