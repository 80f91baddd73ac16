#pragma once
// A loopback stand-in for the streaming service: its REST API under /helix,
// its sign-in host under /oauth2 (device-code and refresh grants, token
// validation), an
// activation page, placeholder images under /img, and a control API under
// /__control for scripts and the end-to-end tests. Used in-process by tests
// and as the standalone program `vimble-fake-service`.
//
// Like the real service it checks the Client-Id header and the bearer token
// of every REST call, and the client_id of every sign-in call. Every request
// is recorded (control calls excepted).
//
//   fake::FakeService svc;
//   svc.start();
//   env: VIMBLE_API_BASE=svc.api_base(), VIMBLE_AUTH_BASE=svc.auth_base(),
//        VIMBLE_CLIENT_ID=fake::kClientId, VIMBLE_IMAGE_ORIGIN=svc.base_url(),
//        VIMBLE_EMOTE_SCRIPT=svc.emote_script()
//   svc.set_live("2001", true);
//   svc.script("GET", "/helix/users", fake::answers::status(503));
//   svc.requests_to("/helix/users");
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "support/http_server.h"

namespace fake {

using testsupport::RecordedRequest;
using testsupport::Reply;

// The client id the fake expects unless told otherwise (30 lower-case
// letters and digits, like a real one). Tests pass it as VIMBLE_CLIENT_ID.
inline constexpr const char* kClientId = "fakeclientid0123456789abcdefgh";

// The signed-in user of every world, and the tokens valid at the start.
inline constexpr const char* kUserId = "1000";
inline constexpr const char* kUserLogin = "fakeuser";
inline constexpr const char* kUserName = "FakeUser";
inline constexpr const char* kAccessToken = "fake-access-token";
inline constexpr const char* kRefreshToken = "fake-refresh-token";
// The scopes that the program asks for; the default tokens carry them.
inline constexpr const char* kScopes = "user:read:follows clips:edit user:read:moderated_channels";

// One channel (a user of the service) as seen by the signed-in user.
struct Channel {
  std::string id;
  std::string login;
  std::string name;  // display name
  bool followed = false;
  bool live = false;
  std::string title;
  std::string game;  // category name; its id comes from a fixed table
  uint64_t viewers = 0;
  std::string language = "fi";
  std::string description;
  uint64_t followers = 0;
  bool moderated = false;  // the signed-in user is a moderator here
  std::string last_live;   // created_at of the latest archived broadcast; empty: none
  std::string started_at;  // set when it goes live; may be set by hand
};

// How long a new clip takes to show in GET /clips: the service makes it in
// the background (its reference says to look for it within 15 s); a short
// delay keeps the fake's tests quick while a client that expects the clip
// at once still sees it missing.
inline constexpr std::chrono::milliseconds kNewClipDelay{1500};

struct Options {
  std::string client_id = kClientId;
  int device_interval = 5;       // seconds, as sent in the device answer
  int device_expires_in = 1800;  // seconds
};

// Ready answers for scripts, shaped like the service's own.
namespace answers {
Reply error(int status, std::string message = "");  // {"error","status","message"}
Reply json(int status, const std::string& json_text);
Reply no_content();                               // 204, empty body
Reply not_json(int status = 200);                 // an HTML page
Reply rate_limited(int64_t reset_epoch_seconds);  // 429 with Ratelimit-Reset
Reply slow(Reply reply, std::chrono::milliseconds delay);
}  // namespace answers

class FakeService {
 public:
  explicit FakeService(Options options = {});
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  Result<> start(int port = 0);
  void stop();

  std::string base_url() const;   // http://127.0.0.1:PORT (also the web and image origin)
  std::string api_base() const;   // base_url() + "/helix"
  std::string auth_base() const;  // base_url(): the sign-in host
  // The chat's emote add-on loader: a script that, once run in a page,
  // reports to GET /emote-addons/ran (recorded, with the page's address).
  std::string emote_script() const;
  int port() const;

  // --- the world --------------------------------------------------------
  // Back to the default world: fakeuser, a dozen followed channels (four
  // live), a few other channels, three clips of each, fresh tokens, no
  // scripts, no device codes, no recorded requests.
  void reset();
  // Removes every channel (fakeuser stays).
  void clear_channels();
  // Creates the channel, or replaces the one with its id.
  void put_channel(Channel channel);
  // Changes one channel in place; false when there is no such id.
  bool update_channel(const std::string& id, const std::function<void(Channel&)>& change);
  bool set_live(const std::string& id, bool live);
  bool set_followed(const std::string& id, bool followed);
  // A follow or unfollow that the service confirms late: the follow check
  // (GET /channels/followed with this broadcaster_id) sees `followed` from
  // its `checks`-th call on; lists show it from then on too.
  void follow_after_checks(const std::string& id, bool followed, int checks);
  bool remove_channel(const std::string& id);
  std::optional<Channel> channel(const std::string& id) const;
  std::vector<Channel> channels() const;

  // --- tokens -----------------------------------------------------------
  std::string access_token() const;   // the one valid now
  std::string refresh_token() const;  // the one the refresh grant takes now
  // The current access token answers 401 until a refresh grant (or a
  // device grant) issues a new pair.
  void expire_access_token();
  // The scopes granted to the current tokens (blank-separated).
  void set_scopes(std::string scopes);

  // --- device-code sign-in ----------------------------------------------
  // Approves the device code issued last; false when none is pending.
  bool approve();
  // Every device code (the pending one too) is approved once it has
  // answered `polls` token requests with "authorization_pending"; the next
  // poll gets the tokens. -1: only approve() approves.
  void approve_after(int polls);
  // Every device code issued so far runs out now; its next poll gets what
  // the service answers then, 400 "invalid device code".
  void expire_device_codes();
  // The next `times` device-grant polls answer 400 with this message
  // ("slow_down", "expired_token", "access_denied", "authorization_pending"
  // or anything else), before the code's own state is looked at.
  void script_device(std::string message, int times = 1);
  // The device code issued last, if any.
  std::optional<std::string> pending_user_code() const;

  // --- clips ------------------------------------------------------------
  // Every channel has a few clips with differing view counts; GET /clips
  // lists them most viewed first. A clip made by POST /clips shows there
  // only after this delay (kNewClipDelay after a reset).
  void set_new_clip_delay(std::chrono::milliseconds delay);

  // --- paging -----------------------------------------------------------
  // List pages hold at most `rows` rows however many were asked for, as the
  // service's pages may; 0 (the default): as many as asked for.
  void set_page_cap(size_t rows);

  // --- scripted answers -------------------------------------------------
  // The next `times` requests to METHOD PATH (path with its prefix, e.g.
  // "/helix/users"; -1: all of them) get `reply` instead of the world's
  // answer. Checked after the client id and token checks, so a request with
  // a wrong token still gets 401. Scripts for one path queue up in order.
  void script(std::string method, std::string path, Reply reply, int times = 1);
  // The world's own answer, sent only after `delay`.
  void delay(std::string method, std::string path, std::chrono::milliseconds delay, int times = 1);
  void clear_scripts();

  // --- what came in -----------------------------------------------------
  std::vector<RecordedRequest> requests() const;  // without /__control calls
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_requests();
  // Blocks (real time, bounded) until `n` requests to `path` came.
  bool wait_for_requests_to(std::string_view path, size_t n,
                            std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;

  testsupport::HttpServer& server();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The recorded requests as JSON, as GET /__control/requests answers them.
std::string requests_json(const std::vector<RecordedRequest>& requests);

}  // namespace fake
