#pragma once
// Records the program keeps from the service's answers.
#include <cstdint>
#include <string>

#include "platform/json.h"

namespace twitch {

// One live stream of a "/streams" answer. Pages receive it under the same
// keys (to_json).
struct LiveStream {
  std::string user_id;
  std::string user_login;
  std::string user_name;
  std::string game_name;
  std::string title;
  std::string started_at;  // as the service sends it; never parsed
  uint64_t viewer_count = 0;

  // Never fails: a text key that is missing or not a string gives "", a
  // viewer count that is not a non-negative integer gives 0.
  static LiveStream from_json(const json& item);
  // "user_id", "user_login", "user_name", "game_name", "title",
  // "viewer_count" (a number), "started_at".
  ojson to_json() const;
  bool operator==(const LiveStream&) const = default;
};

// A device-code sign-in that waits for the user.
struct PendingLogin {
  std::string user_code;
  std::string verification_uri;
};

}  // namespace twitch
