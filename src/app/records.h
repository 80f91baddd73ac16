#pragma once
// The channel list's rows and the notification window's cards.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/json.h"

namespace app {

// One row of the cached channel list: a followed or hand-added channel.
struct Channel {
  std::string id;
  std::string login;
  std::string name;
  std::string image;    // profile image address; empty when unknown
  bool manual = false;  // added by hand, not followed
  bool operator==(const Channel&) const = default;
};

// One card of the notification window. Text fields a card does not use
// hold "", never an absent value.
struct PopupItem {
  std::string name;
  std::string login;
  std::string title;
  std::string game;
  std::optional<uint64_t> viewers;
  std::string image;
  uint64_t secs = 0;  // display time; 0 = until closed
  std::string kind;   // "" (go-live or test), "update", "drop", "clip"
  std::string clip_url;
  std::string edit_url;

  // The ten keys in this order; "viewers" is null when absent.
  ojson to_json() const;
  bool operator==(const PopupItem&) const = default;
};

}  // namespace app
