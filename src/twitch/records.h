#pragma once
// Records the program keeps from the service's answers, read leniently: a
// text field is the item's string under its key, or "" when the key is
// missing or holds anything else; a record is never rejected.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "platform/json.h"
#include "platform/result.h"

namespace twitch {

// The lenient reading that every record shares: the item's value under
// `key` (none when the item is not an object or lacks the key); its text, ""
// unless the value is a string; its text, none unless it is a string.
const json* field_of(const json& item, const char* key);
std::string text_field(const json& item, const char* key);
std::optional<std::string> optional_text_field(const json& item, const char* key);
// The count of a JSON value that is a non-negative integer within 64 bits;
// none for a negative, fractional or exponent-written number, a string,
// null, or anything else.
std::optional<uint64_t> count_of(const json& value);

// One item of a "/users" answer.
struct TwitchUser {
  std::string id;
  std::string login;
  std::string display_name;
  std::string profile_image_url;
  std::string offline_image_url;
  std::string description;

  static TwitchUser from_json(const json& item);
  bool operator==(const TwitchUser&) const = default;
};

// One live stream of a "/streams" answer: the live poll's, the Discover
// listing's and the channel search's. Pages receive the live poll's under
// the same keys (to_json).
struct LiveStream {
  std::string user_id;
  std::string user_login;
  std::string user_name;
  std::string game_name;
  std::string title;
  std::string started_at;                // as the service sends it; never parsed
  std::optional<uint64_t> viewer_count;  // none unless a count (count_of)
  std::string language;
  std::string thumbnail_url;  // a template, see sized_image

  // Never fails: a text key that is missing or not a string gives "".
  static LiveStream from_json(const json& item);
  // "user_id", "user_login", "user_name", "game_name", "title",
  // "viewer_count" (a number, 0 when unknown), "started_at".
  ojson to_json() const;
  bool operator==(const LiveStream&) const = default;
};

// One item of a "/channels/followed" answer.
struct FollowedChannel {
  std::string id;     // "broadcaster_id"
  std::string login;  // "broadcaster_login"
  std::string name;   // "broadcaster_name"

  static FollowedChannel from_json(const json& item);
  bool operator==(const FollowedChannel&) const = default;
};

// The "viewers" value of a card the pages show: the count, or null when
// unknown.
ojson viewers_json(std::optional<uint64_t> viewers);

// The one login rule, for every login the program takes from a page, a
// user or a command: 1 to 25 bytes of ASCII letters, digits and "_" (what
// the service accepts as a login name), given back in lower case; "bad
// login" otherwise. Anything else is never sent in a request or an address.
// A caller that knows a longer floor (a page's channel path) raises
// `min_bytes`.
inline constexpr size_t kLoginMinBytes = 1, kLoginMaxBytes = 25;
Result<std::string> checked_login(std::string_view login, size_t min_bytes = kLoginMinBytes);

// One query pair per element, in order: "id", "user_id", "user_login".
http::Pairs id_pairs(const std::vector<std::string>& ids);
http::Pairs user_id_pairs(const std::vector<std::string>& ids);
http::Pairs user_login_pairs(const std::vector<std::string>& logins);

// The answer of the device authorization request. Read strictly: one JSON
// object, every field present once with its exact type (the numbers
// unsigned integers), nothing but white space after it.
struct DeviceStart {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  uint64_t expires_in = 0;
  uint64_t interval = 0;

  // The failure describes what is wrong, never a value.
  static Result<DeviceStart> parse(std::string_view body);
  bool operator==(const DeviceStart&) const = default;
};

// A device-code sign-in that waits for the user.
struct PendingLogin {
  std::string user_code;
  std::string verification_uri;
};

}  // namespace twitch
