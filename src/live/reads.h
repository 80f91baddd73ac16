#pragma once
// The REST reads of the live poll and of the follow check: paged lists of
// the followed channels and their streams, stream and user lookups in
// groups of 100, and whether the user follows one channel.
//
// Every read goes through a Fetch, one GET of the REST API with a copied
// access token. The program's Fetch is twitch::helix_get on the App's
// client; the benchmark replays answers it fetched beforehand. No read
// takes a lock.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/http.h"
#include "platform/json.h"
#include "twitch/helix.h"
#include "twitch/records.h"

namespace live {

using twitch::TwitchResult;

// One GET of `path` (beginning with "/") under the REST base address.
using Fetch = std::function<TwitchResult<json>(std::string_view path, const http::Pairs& query)>;

// The REST helper with the client and token; with LogFailures::No the
// caller logs a failure itself.
Fetch helix_fetch(const http::Client& client, std::string token,
                  twitch::LogFailures log = twitch::LogFailures::Yes);

// Rows asked for per page, and ids or logins per lookup request.
inline constexpr size_t kPageSize = 100;
// Paging goes on while the rows collected number at most these.
inline constexpr size_t kFollowedChannelsLimit = 5000;
inline constexpr size_t kFollowedStreamsLimit = 2000;

// GET "/channels/followed" page by page ("user_id", "first" = 100, then
// "after" = the cursor). Another page is asked for only when the last one
// gave a cursor (a JSON string, empty too) and at most `limit` rows were
// collected, however many rows each page held. A page that adds no row
// ends the list, so a service that keeps sending cursors cannot hold the
// poll. Rows without a channel id are dropped. A failed page fails the
// whole read.
TwitchResult<std::vector<twitch::FollowedChannel>> followed_channels(const Fetch& fetch, const std::string& user_id,
                                                                     size_t limit = kFollowedChannelsLimit);
// GET "/streams/followed" the same way. Streams without a user id are
// dropped.
TwitchResult<std::vector<twitch::LiveStream>> followed_streams(const Fetch& fetch, const std::string& user_id,
                                                               size_t limit = kFollowedStreamsLimit);

// GET "/users" per 100 ids ("id" pairs; no ids, no request), keeping each
// user's profile image address by user id (a later user with the same id
// wins).
TwitchResult<std::unordered_map<std::string, std::string>> profile_images(const Fetch& fetch,
                                                                          const std::vector<std::string>& ids);
// GET "/streams" per 100 ids ("user_id" pairs, "first" = 100).
TwitchResult<std::vector<twitch::LiveStream>> streams_by_user_id(const Fetch& fetch,
                                                                 const std::vector<std::string>& ids);
// GET "/streams" per 100 logins ("user_login" pairs, "first" = 100).
TwitchResult<std::vector<twitch::LiveStream>> streams_by_login(const Fetch& fetch,
                                                               const std::vector<std::string>& logins);
// GET "/users" without a query: the token's owner; "Käyttäjätietoja ei
// saatu"/"Could not get user info" when the answer holds nobody.
TwitchResult<twitch::TwitchUser> me(const Fetch& fetch);

// GET "/channels/followed" with "user_id" and "broadcaster_id": true when
// "data" is a non-empty array.
TwitchResult<bool> is_following(const Fetch& fetch, const std::string& user_id, const std::string& broadcaster_id);

}  // namespace live
