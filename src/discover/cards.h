#pragma once
// What Discover's grid and the side bar's search show of a stream or a
// channel: made here from the service's records (twitch/records.h,
// twitch/discover_records.h) and sent to the pages as JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "twitch/discover_records.h"
#include "twitch/records.h"

namespace discover {

// The size of a stream's preview on a card, in pixels.
inline constexpr std::string_view kPreviewWidth = "440", kPreviewHeight = "248";

// A card of the Discover grid (a live stream or a channel found by name),
// or a hit of the side bar's search.
struct Card {
  std::string id;
  std::string login;
  std::string name;
  std::string title;
  std::string game;
  std::string language;
  std::optional<uint64_t> viewers;  // only a non-negative integer count
  std::string thumbnail;            // stream preview sized 440 x 248; "" for channels
  std::string image;                // profile image; filled later for streams
  bool live = false;

  static Card from_stream(const twitch::LiveStream& stream);
  static Card from_match(const twitch::ChannelMatch& match);
  // The grid's card: "id", "login", "name", "title", "game", "language",
  // "viewers" (null when absent), "thumbnail", "image", "live".
  ojson to_json() const;
  // The side bar's hit: "id", "login", "name", "image", "live", "game",
  // "viewers".
  ojson hit_json() const;
  bool operator==(const Card&) const = default;
};

}  // namespace discover
