#pragma once
// Tokens as the REST callers meet them: the renewal request, one renewal at
// a time per sign-in, and the retry rule on an expired answer. Whoever keeps
// the sign-in (the App: app/account.h) gives it through TokenStore; nothing
// here knows where the tokens live or what a sign-out changes.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/language.h"
#include "platform/http.h"
#include "platform/result.h"
#include "twitch/helix.h"

namespace twitch {

// Copies of what a request needs from the stored sign-in.
struct Credentials {
  std::string access_token;
  std::string user_id;
};

// The stored pair of tokens.
struct StoredTokens {
  std::string access_token;
  std::string refresh_token;
};

// The classified answer of one renewal request.
struct Renewal {
  enum class Outcome { Renewed, Refused, Failed };
  Outcome outcome = Outcome::Failed;
  std::string access, refresh;  // Renewed
  std::string text;             // Failed: ready to show
};

// POST "/oauth2/token" with grant_type=refresh_token. 400, 401, or a 2xx
// without both tokens: Refused; no answer, another status or a body that
// is not JSON: Failed with a ready text.
Renewal ask_renewal(const http::Client& client, const std::string& refresh_token);

// The renewals under way for one sign-in keeper, which later callers with
// the same refresh token join (refresh_token). Its lock guards its list
// only and is never held across a wait.
class RenewalFlights {
 public:
  struct Flight;
  // The flight of `refresh`, joined, or a new one this caller leads (true).
  std::pair<std::shared_ptr<Flight>, bool> join(const std::string& refresh);
  // The leader's answer: every caller that joined `flight` takes it.
  void land(const std::shared_ptr<Flight>& flight, bool answer);
  // A joined caller's wait for the leader's answer.
  bool wait(const std::shared_ptr<Flight>& flight);
  // How many callers wait on a renewal that another caller asked for, for
  // tests that must know a caller has joined before it ends.
  size_t waiters() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Flight>> flights_;
};

// What the renewal and the retry rule need of whoever keeps the sign-in.
// Each method takes that keeper's lock itself, in a short spell: call them
// with no lock held. One store stands for one sign-in keeper for its whole
// life: its renewals are shared (renewals).
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // The stored access token and user id, or "Kirjaudu ensin."/"Log in
  // first." when nobody is signed in.
  virtual Result<Credentials> credentials() = 0;
  // The stored tokens; none when nobody is signed in.
  virtual std::optional<StoredTokens> tokens() = 0;
  // Applies the answer of a renewal asked for with `sent`; gives whether
  // the caller may try again with the tokens then stored.
  virtual bool apply_renewal(const std::string& sent, const Renewal& answer) = 0;
  // The client the renewal request goes through.
  virtual const http::Client& http_client() = 0;

  RenewalFlights renewals;
};

// Renews the stored tokens with the stored refresh token. True when the
// caller may try again with the tokens now stored; false otherwise.
//
// One renewal at a time: a caller that arrives while a renewal with the
// same refresh token is under way for the same store waits for it and takes
// its answer. With `expired_access` (the access token that met HTTP 401), a
// caller whose token has been renewed meanwhile gets true without a request.
bool refresh_token(TokenStore& store, std::optional<std::string> expired_access = std::nullopt);

// The retry rule of every REST call: at most two attempts, each with the
// tokens read afresh; an expired answer on the first attempt renews once
// ("Kirjautuminen vanheni."/"Login expired." when that fails); any other
// failure, and an expired second attempt, ends in the error's text.
// `attempt` gets the Credentials and returns a TwitchResult<T>.
template <class F>
auto with_auth(TokenStore& store, F&& attempt)
    -> Result<typename std::invoke_result_t<F&, const Credentials&>::value_type> {
  for (int round = 0;; ++round) {
    auto creds = store.credentials();
    if (!creds) return fail(creds.error());
    auto outcome = attempt(*creds);
    if (outcome) return std::move(*outcome);
    if (outcome.error().is_expired() && round == 0) {
      if (!refresh_token(store, creds->access_token))
        return fail(config::tr("Kirjautuminen vanheni.", "Login expired."));
      continue;
    }
    return fail(outcome.error().message());
  }
}

// The service asks apps that keep a sign-in to validate its token at start
// and then hourly; the live poll loop does it (live/poll.h).
inline constexpr auto kValidateEvery = std::chrono::hours(1);

}  // namespace twitch
