#pragma once
// The stored sign-in as the REST callers meet it: the "Log in first." gate,
// token renewal, the retry rule on an expired answer, and sign-out.
//
// Every function here takes the App lock itself, in short spells: call
// them with no lock held.
#include <chrono>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/app.h"
#include "app/globals.h"
#include "platform/result.h"
#include "shell/shell.h"
#include "twitch/helix.h"

namespace twitch {

// Copies of what a request needs from the stored sign-in.
struct Credentials {
  std::string access_token;
  std::string user_id;
};

// The stored access token and user id, or "Kirjaudu ensin."/"Log in first."
// when nobody is signed in.
Result<Credentials> require_auth(app::App& app);

// Renews the stored tokens with the stored refresh token. True when the
// caller may try again with the tokens now stored; false otherwise (the
// reason is in AppState::status).
//
// One renewal at a time: a caller that arrives while a renewal with the
// same refresh token is under way waits for it and takes its answer. With
// `expired_access` (the access token that met HTTP 401), a caller whose
// token has been renewed meanwhile gets true without a request.
//
// An outcome is applied only while the stored refresh token is still the
// one that was sent: a sign-out or a new sign-in in between wins. A refused
// renewal (400, 401, or 2xx without both tokens) ends the sign-in and
// empties the cached channel data; other failures keep it.
bool refresh_token(app::App& app, std::optional<std::string> expired_access = std::nullopt);

// How many callers wait on a renewal for `app` that another caller asked
// for, for tests that must know a caller has joined before it ends.
size_t renewal_waiters(const app::App& app);

// The retry rule of every REST command: at most two attempts, each with
// the tokens read afresh; an expired answer on the first attempt renews
// once ("Kirjautuminen vanheni."/"Login expired." when that fails); any
// other failure, and an expired second attempt, ends in the error's text.
// `attempt` gets the Credentials and returns a TwitchResult<T>.
template <class F>
auto with_auth(app::App& app, F&& attempt)
    -> Result<typename std::invoke_result_t<F&, const Credentials&>::value_type> {
  for (int round = 0;; ++round) {
    auto creds = require_auth(app);
    if (!creds) return fail(creds.error());
    auto outcome = attempt(*creds);
    if (outcome) return std::move(*outcome);
    if (outcome.error().is_expired() && round == 0) {
      if (!refresh_token(app, creds->access_token)) return fail(app::tr("Kirjautuminen vanheni.", "Login expired."));
      continue;
    }
    return fail(outcome.error().message());
  }
}

// The service asks apps that keep a sign-in to validate its token at start
// and then hourly; the live poll loop does it (live/poll.h).
inline constexpr auto kValidateEvery = std::chrono::hours(1);

// One check of the stored access token (validate_token). Nobody signed in:
// nothing is asked. An expired answer runs the refresh rule once
// (refresh_token); when that ends the sign-in, the pages hear of it. Any
// other failure leaves one WARN line and keeps the sign-in. Takes the App
// lock itself; call it with no lock held, on a worker.
void validate_sign_in(shell::Shell& shell, app::App& app);

// Signs out of the program and of the service's web pages: forgets the
// sign-in and the cached channel data, saves, closes every viewer tab,
// deletes the web views' cookies, and sends the state events. A sign-in
// attempt in progress goes on. Runs on the main thread; never fails.
void logout(shell::Shell& shell, app::App& app);

}  // namespace twitch
