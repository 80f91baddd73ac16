#pragma once
// The service's REST API: one authenticated request turned into exactly one
// of three outcomes (a JSON value, an expired sign-in, or a ready text for
// the user).
//
// The helpers take no lock and touch no state: callers copy the access token
// out of the token store first (with_auth, session.h) and call them with no
// lock held, on a worker thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "platform/json.h"

namespace twitch {

// The error of the request layer.
struct TwitchError {
  enum class Kind { Expired, Other };
  Kind kind = Kind::Other;
  std::string text;  // Other: ready to show as it is

  static TwitchError expired() {
    TwitchError e;
    e.kind = Kind::Expired;
    return e;
  }
  static TwitchError other(std::string text) {
    TwitchError e;
    e.text = std::move(text);
    return e;
  }
  bool is_expired() const { return kind == Kind::Expired; }
  // Expired: "Kirjautuminen vanhentunut"/"Login expired" (no full stop), by
  // the UI language now; Other: its text.
  std::string message() const;
  bool operator==(const TwitchError&) const = default;
};

template <class T>
using TwitchResult = std::expected<T, TwitchError>;

inline std::unexpected<TwitchError> twitch_fail(TwitchError e) { return std::unexpected<TwitchError>(std::move(e)); }

// One GET of `path` (beginning with "/") under the REST base address, with
// the query pairs in their order (a key may repeat), the Client-Id header
// and the bearer token.
//   no answer, or a 2xx body that is not JSON  -> Other "verkkovirhe: ..."/"network error: ..."
//   401                                       -> Expired (the body is not read)
//   429                                       -> Other, saying when to try again
//   any other non-2xx                         -> Other "Twitch {path}: HTTP {code reason} {body}"
// Failures other than Expired leave a line in the log (never a token),
// unless the caller reports them itself (LogFailures::No), so that one
// failure makes one line.
enum class LogFailures { Yes, No };
TwitchResult<json> helix_get(const http::Client& client, const std::string& token, std::string_view path,
                             const http::Pairs& query = {}, LogFailures log = LogFailures::Yes);

// GET "/oauth2/validate" on the sign-in host with "Authorization: OAuth
// {token}": whether the service still honours the access token. The body
// (client_id, login, user_id, scopes, expires_in) on success; 401 ->
// Expired; no answer or a body that is not JSON -> Other "verkkovirhe:
// ..."/"network error: ..."; any other status -> Other "Twitch
// /oauth2/validate: HTTP {code reason} {body}". Writes no log line: the
// caller reports a failure once.
TwitchResult<json> validate_token(const http::Client& client, const std::string& token);

// "verkkovirhe: {}"/"network error: {}".
std::string network_error_text(std::string_view description);
// The three-digit code, a blank and the reason phrase ("404 Not Found");
// "<unknown status code>" in place of a phrase the registry does not name.
std::string status_line(long status);
// Bytes that are not UTF-8 become U+FFFD.
std::string sanitize_utf8(std::string_view bytes);
// A text of a service's body for a message: sanitized and cut to a
// readable length.
std::string body_excerpt(std::string_view body);
// The text of a 429 answer. `reset` is the Ratelimit-Reset header (Unix
// seconds at which the budget refills); `now` the current Unix time.
std::string rate_limit_text(const std::optional<std::string>& reset, int64_t now);

}  // namespace twitch
