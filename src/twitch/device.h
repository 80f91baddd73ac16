#pragma once
// Device-code sign-in (OAuth 2.0 device authorization grant): the two
// requests to the sign-in host and how their answers read. The attempt that
// asks until the user approves lives with the App's account (app/account.h).
#include <chrono>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "platform/result.h"
#include "platform/runtime.h"
#include "twitch/records.h"

namespace twitch {

inline constexpr const char* kScopes = "user:read:follows clips:edit user:read:moderated_channels";
inline constexpr const char* kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";

// POST "/oauth2/device" with client_id and scopes. Fails with a ready text:
// "verkkovirhe: ..."/"network error: ..." (no answer, or a reply that is
// not a valid DeviceStart), or "Kirjautumisen aloitus epäonnistui: {body}"/
// "Could not start login: {body}" (a non-2xx status).
Result<DeviceStart> request_device_code(const http::Client& client);

// The classified answer of one token request.
struct TokenPoll {
  enum class Kind { Pending, SlowDown, Tokens, Failed };
  Kind kind = Kind::Pending;
  std::string access_token, refresh_token;  // Tokens
  std::string text;                         // Failed: ready to show
  // Pending after a 429: the next request waits at least this long (until
  // the Ratelimit-Reset second), however short the interval.
  std::chrono::seconds retry_after{0};
};

// The longest a 429's Ratelimit-Reset holds the next token request back: the
// service's budget refills within a minute; a reset further away is wrong.
inline constexpr std::chrono::seconds kMaxRateLimitWait{60};

// The service's answer to a device code it no longer knows: unknown, used,
// or expired (it sends no "expired_token").
inline constexpr std::string_view kInvalidDeviceCode = "invalid device code";

// The service starts a code's lifetime when it issues the code, we when the
// reply arrives: up to the HTTP client's whole-request limit later. Within
// that much of our own deadline, "invalid device code" means the code ran out.
inline constexpr auto kCodeLifetimeSlack = std::chrono::seconds(20);

// POST "/oauth2/token" with client_id, scopes, device_code and grant_type.
// Never fails: no answer, a 5xx, a 429 (with its retry_after) and a refusal
// whose body is not JSON count as Pending; other refusals are read from the
// reply's "message". "invalid device code" reads as "Koodi vanheni"/"The
// code expired" when the code's lifetime has passed by `clock` (its
// `deadline`, less kCodeLifetimeSlack), else as the login-failed text.
TokenPoll poll_device_token(const http::Client& client, const std::string& device_code, const rt::TimeSource& clock,
                            rt::TimePoint deadline);

// The activation page's address comes from the network: it is opened only
// when it is https (or plain http on loopback while the sign-in host itself
// is a loopback address, as in tests).
bool is_safe_login_address(std::string_view url);

}  // namespace twitch
