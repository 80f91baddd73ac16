#pragma once
// Whether the service's own pages are signed in: the web sign-in cookie in
// the browser profile that every web view shares.
#include <chrono>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "shell/shell.h"

namespace viewer {

// The cookie the service's web pages keep their sign-in in. Compared byte
// for byte: "Auth-Token" is another cookie.
inline constexpr std::string_view kWebSignInCookie = "auth-token";

// How long a question to the cookie store may take. The store answers on
// the main thread; a busy or stuck one must not hold the command (or the
// claim pass) for longer than a user would wait for a status line.
inline constexpr std::chrono::seconds kWebSignInDeadline{4};

// Signed in: at least one cookie of that name with a value.
bool has_web_sign_in(const std::vector<shell::Cookie>& jar);

// Asks the shared cookie store for the cookies of the web origin and waits
// for the answer at most kWebSignInDeadline. False for every failure: a
// refused question, no answer in time (a late one is dropped), an empty
// value. Call from a worker, never from the main thread (which answers):
// there it answers false at once.
bool web_logged_in(shell::Shell& shell, const std::string& web_origin, rt::TimeSource& clock = rt::system_clock());

}  // namespace viewer
