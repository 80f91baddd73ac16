#pragma once
// User and stream lookups on the REST helper. Each takes the HTTP client
// and an access token copied out of the App state, holds no lock, and gives
// its result or the first TwitchError met. The requests of one lookup go
// one after another.
#include <optional>
#include <string>
#include <vector>

#include "platform/http.h"
#include "twitch/helix.h"
#include "twitch/records.h"

namespace twitch {

// The most ids the service takes in one request.
inline constexpr size_t kIdsPerRequest = 100;

// GET "/users" per group of at most 100 ids, in order. Only what the
// service answered is returned; a failing group fails the whole lookup (no
// partial rows). No ids: no request.
TwitchResult<std::vector<TwitchUser>> users_by_id(const http::Client& client, const std::string& token,
                                                  const std::vector<std::string>& ids);
// GET "/users?login=..."; none when the service knows no such login.
TwitchResult<std::optional<TwitchUser>> user_by_login(const http::Client& client, const std::string& token,
                                                      const std::string& login);
// GET "/streams" per group of at most 100 user ids (plus first=100): the
// channels among them that are live.
TwitchResult<std::vector<LiveStream>> streams_by_user_id(const http::Client& client, const std::string& token,
                                                         const std::vector<std::string>& user_ids);
// The token's owner; "Käyttäjätietoja ei saatu"/"Could not get user info"
// when the answer holds nobody.
TwitchResult<TwitchUser> me(const http::Client& client, const std::string& token);
// user_by_login, with "Kanavaa {} ei löytynyt."/"Channel {} not found."
// when there is none.
TwitchResult<TwitchUser> resolve_user(const http::Client& client, const std::string& token, const std::string& login);

}  // namespace twitch
