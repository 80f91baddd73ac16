#pragma once
// The service's REST endpoints, one method each. Live tracking reads
// through it now; Discover, clips, moderation and the viewer's profile
// lookups are meant to as well. HelixService is the program's; unit tests
// use the in-process fake beside the loopback fake service
// (tests/fake-service/in_process.h). How to add an endpoint: README.md here.
//
// A Service is bound to one access token; the retry rule of session.h
// (with_auth, with_service) renews it. No method takes a lock; the requests
// of one method go one after another.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/http.h"
#include "platform/json.h"
#include "twitch/helix.h"
#include "twitch/records.h"
#include "twitch/session.h"

namespace twitch {

// Rows asked for per page, and ids or logins per lookup request: the most
// the service takes in one request.
inline constexpr size_t kPageSize = 100;
// Paging goes on while the rows collected number at most these.
inline constexpr size_t kFollowedChannelsLimit = 5000;
inline constexpr size_t kFollowedStreamsLimit = 2000;

class Service {
 public:
  virtual ~Service() = default;

  // GET "/users" without a query: the token's owner; "Käyttäjätietoja ei
  // saatu"/"Could not get user info" when the answer holds nobody.
  virtual TwitchResult<TwitchUser> me() = 0;
  // GET "/users" per group of at most 100 ids ("id" pairs), in order. Only
  // what the service answered is returned; a failing group fails the whole
  // lookup (no partial rows). No ids: no request.
  virtual TwitchResult<std::vector<TwitchUser>> users_by_id(const std::vector<std::string>& ids) = 0;
  // GET "/users" with "login"; none when the service knows no such login.
  virtual TwitchResult<std::optional<TwitchUser>> user_by_login(const std::string& login) = 0;
  // GET "/streams" per 100 user ids ("user_id" pairs, "first" = 100): the
  // channels among them that are live. Streams without a user id are dropped.
  virtual TwitchResult<std::vector<LiveStream>> streams_by_user_id(const std::vector<std::string>& ids) = 0;
  // GET "/streams" per 100 logins ("user_login" pairs, "first" = 100).
  virtual TwitchResult<std::vector<LiveStream>> streams_by_login(const std::vector<std::string>& logins) = 0;
  // GET "/channels/followed" page by page ("user_id", "first" = 100, then
  // "after" = the cursor). Another page is asked for only when the last one
  // gave a cursor (a JSON string, empty too) and at most `limit` rows were
  // collected, however many rows each page held. A page that adds no row
  // ends the list, so a service that keeps sending cursors cannot hold the
  // poll. Rows without a channel id are dropped. A failed page fails the
  // whole read.
  virtual TwitchResult<std::vector<FollowedChannel>> followed_channels(const std::string& user_id,
                                                                       size_t limit = kFollowedChannelsLimit) = 0;
  // GET "/streams/followed" the same way. Streams without a user id are
  // dropped.
  virtual TwitchResult<std::vector<LiveStream>> followed_streams(const std::string& user_id,
                                                                 size_t limit = kFollowedStreamsLimit) = 0;
  // GET "/channels/followed" with "user_id" and "broadcaster_id": true when
  // "data" is a non-empty array.
  virtual TwitchResult<bool> is_following(const std::string& user_id, const std::string& broadcaster_id) = 0;
};

// One GET of `path` (beginning with "/") under the REST base address, with
// its query pairs (every key and value is percent-encoded by the HTTP layer,
// http::encode_pairs, and nowhere else).
using Fetch = std::function<TwitchResult<json>(std::string_view path, const http::Pairs& query)>;

// helix_get with the client and token; with LogFailures::No the caller logs
// a failure itself.
Fetch helix_fetch(const http::Client& client, std::string token, LogFailures log = LogFailures::Yes);

// The service's REST API behind the interface. Every request goes through
// one Fetch: the program's is helix_fetch; the benchmark replays answers.
class HelixService final : public Service {
 public:
  explicit HelixService(Fetch fetch) : fetch_(std::move(fetch)) {}
  HelixService(const http::Client& client, std::string token, LogFailures log = LogFailures::Yes)
      : fetch_(helix_fetch(client, std::move(token), log)) {}

  TwitchResult<TwitchUser> me() override;
  TwitchResult<std::vector<TwitchUser>> users_by_id(const std::vector<std::string>& ids) override;
  TwitchResult<std::optional<TwitchUser>> user_by_login(const std::string& login) override;
  TwitchResult<std::vector<LiveStream>> streams_by_user_id(const std::vector<std::string>& ids) override;
  TwitchResult<std::vector<LiveStream>> streams_by_login(const std::vector<std::string>& logins) override;
  TwitchResult<std::vector<FollowedChannel>> followed_channels(const std::string& user_id,
                                                               size_t limit = kFollowedChannelsLimit) override;
  TwitchResult<std::vector<LiveStream>> followed_streams(const std::string& user_id,
                                                         size_t limit = kFollowedStreamsLimit) override;
  TwitchResult<bool> is_following(const std::string& user_id, const std::string& broadcaster_id) override;

 private:
  Fetch fetch_;
};

// What callers build from the endpoints, on any Service.

// user_by_login, with "Kanavaa {} ei löytynyt."/"Channel {} not found."
// when there is none.
TwitchResult<TwitchUser> resolve_user(Service& service, const std::string& login);
// users_by_id, keeping each user's profile image address by user id (a
// later user with the same id wins; users without an id are left out).
TwitchResult<std::unordered_map<std::string, std::string>> profile_images(Service& service,
                                                                          const std::vector<std::string>& ids);

// Makes the Service for one access token.
using ServiceFor = std::function<std::unique_ptr<Service>(const Credentials& creds)>;

// The REST API on the store's client: HelixService with the token.
ServiceFor helix_service_for(TokenStore& store);

// with_auth around calls on a Service: `call` gets the Service for the
// tokens of each attempt and the Credentials, and returns a TwitchResult<T>.
// `service_for` empty: helix_service_for(store).
template <class F>
auto with_service(TokenStore& store, F&& call, const ServiceFor& service_for = {}) {
  const ServiceFor make = service_for ? service_for : helix_service_for(store);
  return with_auth(store, [&](const Credentials& creds) {
    std::unique_ptr<Service> service = make(creds);
    return call(*service, creds);
  });
}

}  // namespace twitch
