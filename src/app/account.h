#pragma once
// The program's sign-in: what signing in, renewing, validating and signing
// out do to the App's state, the tray, the viewer and the windows. The
// requests themselves are the protocol's (twitch/device.h,
// twitch/session.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "platform/result.h"
#include "shell/shell.h"
#include "twitch/device.h"
#include "twitch/session.h"

namespace app {

// The stored access token and user id, or "Kirjaudu ensin."/"Log in first."
// when nobody is signed in.
Result<twitch::Credentials> require_auth(App& app);

// twitch::refresh_token on the App's sign-in. An outcome is applied only
// while the stored refresh token is still the one that was sent: a sign-out
// or a new sign-in in between wins. A refused renewal (400, 401, or 2xx
// without both tokens) ends the sign-in and empties the cached channel
// data; other failures keep it. The reason of a false is in
// AppState::status.
inline bool refresh_token(App& app, std::optional<std::string> expired_access = std::nullopt) {
  return twitch::refresh_token(app, std::move(expired_access));
}

// One check of the stored access token (twitch::validate_token). Nobody
// signed in: nothing is asked. An expired answer runs the refresh rule once
// (refresh_token); when that ends the sign-in, the pages hear of it. Any
// other failure leaves one WARN line and keeps the sign-in. Takes the App
// lock itself; call it with no lock held, on a worker.
void validate_sign_in(shell::Shell& shell, App& app);

// Signs out of the program and of the service's web pages: forgets the
// sign-in and the cached channel data, saves, closes every viewer tab,
// deletes the web views' cookies, and sends the state events. A sign-in
// attempt in progress goes on. Runs on the main thread; never fails.
void logout(shell::Shell& shell, App& app);

// One attempt's task parameters.
struct LoginAttempt {
  std::string device_code;
  uint64_t expires_in = 0;  // seconds until the code runs out
  uint64_t interval = 0;    // seconds between token requests (0 counts as 1)
  uint64_t generation = 0;  // the login_gen this attempt was started with
};

// The attempt's task: waits, asks, and ends the attempt (signed in, failed,
// or expired). Every wait goes through app->clock. A task whose generation
// is no longer current ends silently, also when an answer is already in
// hand: nothing of it is applied.
void login_poll(shell::Shell& shell, std::shared_ptr<App> app, LoginAttempt attempt);

// Where start_login runs the task (the runtime's pool by default).
using Spawner = std::function<void(std::function<void()>)>;

// Obtains a device code, shows it (pending_login, the sign-in window or the
// system browser), sends the state events and starts login_poll.
Result<> start_login(shell::Shell& shell, std::shared_ptr<App> app, const Spawner& spawn = {});
// Ends the waiting attempt; its task ends at its next wake.
void cancel_login(shell::Shell& shell, App& app);
// Opens the waiting attempt's activation page in the sign-in window again.
Result<> open_login_page(shell::Shell& shell, App& app);

}  // namespace app
