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
#include "twitch/discover_records.h"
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
// Rows of the Discover and search requests: what the pages show of each.
inline constexpr size_t kTopGames = 20;
inline constexpr size_t kCategoryHits = 10;
inline constexpr size_t kRecentClips = 12;
// Moderated channels are read 100 a page for at most this many pages.
inline constexpr size_t kModerationPages = 20;
// A clip's title is cut to this many characters; its length in seconds is
// held within what the service makes.
inline constexpr size_t kClipTitleChars = 140;
inline constexpr double kClipMinSeconds = 5.0, kClipMaxSeconds = 60.0;

// One page of the stream listing and the cursor of the next (none: the
// last page, also when the service sent an empty cursor).
struct StreamPage {
  std::vector<LiveStream> streams;
  std::optional<std::string> cursor;
};

// The answer to a clip request, other than an expired sign-in (which is the
// TwitchError Expired, so that the retry rule renews it).
struct ClipAnswer {
  enum class Kind { Created, NeedScope, NotLive, Failed };
  Kind kind = Kind::Failed;
  std::string id, edit_url;  // Created; "" when the answer left them out
  std::string text;          // Failed: ready to show
  // Failed: the service refused the request itself (a 4xx) and its message
  // names the title or the duration, so the same clip without both may
  // pass. After a 5xx or no answer the clip may have been made, so the
  // request must not be sent again.
  bool refused_options = false;
};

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
  // GET "/users" with "login"; none when the service knows no such login,
  // and, without a request, for a text the login rule refuses.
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

  // GET "/games/top" with "first" = 20.
  virtual TwitchResult<std::vector<Category>> top_games() = 0;
  // GET "/search/categories" with "query", "first" = 10.
  virtual TwitchResult<std::vector<Category>> search_categories(const std::string& query) = 0;
  // GET "/streams" with "first" = 100, then "game_id", "language" and
  // "after" when given (sent as given, empty too).
  virtual TwitchResult<StreamPage> stream_page(const std::optional<std::string>& game_id,
                                               const std::optional<std::string>& language,
                                               const std::optional<std::string>& cursor) = 0;
  // GET "/search/channels" with "query" and "first": the rows in order.
  virtual TwitchResult<std::vector<ChannelMatch>> search_channels(const std::string& query, size_t first) = 0;
  // GET "/clips" with "broadcaster_id", "first" = 12.
  virtual TwitchResult<std::vector<Clip>> recent_clips(const std::string& broadcaster_id) = 0;
  // GET "/channels/followers" with "broadcaster_id", "first" = 1: "total"
  // when it is a non-negative integer, else 0.
  virtual TwitchResult<uint64_t> follower_total(const std::string& broadcaster_id) = 0;
  // GET "/videos" with "user_id", "type" = "archive", "first" = 1: none
  // without an archived broadcast; else its "created_at" ("" when not a text).
  virtual TwitchResult<std::optional<std::string>> last_live(const std::string& user_id) = 0;
  // POST "/clips" with clip_query's pairs and no body. 401 naming a scope:
  // NeedScope; 404: NotLive; another 401: Expired; a message saying
  // "offline" or "not live": NotLive; 2xx: Created; else Failed with "Klippi
  // epäonnistui: {}"/"Clip failed: {}" (the service's message, or "?").
  virtual TwitchResult<ClipAnswer> create_clip(const std::string& broadcaster_id,
                                               const std::optional<std::string>& title,
                                               const std::optional<double>& duration) = 0;
  // GET "/moderation/channels" page by page ("user_id", "first" = 100,
  // "after"), at most 20 pages: the lower-cased "broadcaster_login" of every
  // row, "" where it is missing. None when a 401 names a missing scope;
  // another 401 is Expired; another status "Twitch /moderation/channels:
  // HTTP {code}". A failed page fails the whole read.
  virtual TwitchResult<std::optional<std::vector<std::string>>> moderated_channels(const std::string& user_id) = 0;
};

// The query pairs of a clip request: "broadcaster_id"; "title" when it is
// not blank, trimmed and cut to 140 characters; "duration" held within 5 to
// 60 seconds and written with one decimal and a point whatever the locale.
http::Pairs clip_query(const std::string& broadcaster_id, const std::optional<std::string>& title,
                       const std::optional<double>& duration);
// A text of the service's for a message: valid UTF-8, at most a few hundred
// characters.
std::string service_message(std::string_view text);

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
      : fetch_(helix_fetch(client, token, log)), client_(&client), token_(std::move(token)) {}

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
  TwitchResult<std::vector<Category>> top_games() override;
  TwitchResult<std::vector<Category>> search_categories(const std::string& query) override;
  TwitchResult<StreamPage> stream_page(const std::optional<std::string>& game_id,
                                       const std::optional<std::string>& language,
                                       const std::optional<std::string>& cursor) override;
  TwitchResult<std::vector<ChannelMatch>> search_channels(const std::string& query, size_t first) override;
  TwitchResult<std::vector<Clip>> recent_clips(const std::string& broadcaster_id) override;
  TwitchResult<uint64_t> follower_total(const std::string& broadcaster_id) override;
  TwitchResult<std::optional<std::string>> last_live(const std::string& user_id) override;
  TwitchResult<ClipAnswer> create_clip(const std::string& broadcaster_id, const std::optional<std::string>& title,
                                       const std::optional<double>& duration) override;
  TwitchResult<std::optional<std::vector<std::string>>> moderated_channels(const std::string& user_id) override;

 private:
  // A request whose status and body the caller reads itself (the clip and
  // moderation answers say more in a 401 than "expired"). Other: no answer.
  TwitchResult<http::Response> send_raw(const std::string& method, std::string_view path, const http::Pairs& query);

  Fetch fetch_;
  const http::Client* client_ = nullptr;  // none: only fetch_ answers
  std::string token_;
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
