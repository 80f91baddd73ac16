#pragma once
// Records of the Discover listings, the channel search, the channel page's
// clips and the search rows they come from. Read leniently like the others
// (records.h): a text is the item's string under its key or ""; an item that
// is not an object gives a record of empty values; no item is dropped.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/json.h"

namespace twitch {

// A game category of "/games/top" or "/search/categories".
struct Category {
  std::string id;
  std::string name;
  std::string art;  // box art sized 144 x 192

  // `art_key` names the item's key of the art address ("box_art_url").
  static Category from_json(const json& item, const char* art_key = "box_art_url");
  // "id", "name", "art".
  ojson to_json() const;
  bool operator==(const Category&) const = default;
};

// One row of "/search/channels", with the two filter keys kept as the
// service sent them (none when absent or not a string).
struct ChannelMatch {
  std::string id;                           // "id"
  std::string login;                        // "broadcaster_login"
  std::string name;                         // "display_name"
  std::string title;                        // "title"
  std::string game;                         // "game_name"
  std::string language;                     // "broadcaster_language", "" when not a string
  std::string image;                        // "thumbnail_url": the channel's picture
  std::optional<std::string> game_id_key;   // "game_id"
  std::optional<std::string> language_key;  // "broadcaster_language"
  bool live = false;                        // "is_live" is the JSON value true

  static ChannelMatch from_json(const json& item);
  bool operator==(const ChannelMatch&) const = default;
};

// A card of the Discover grid: a live stream or a channel found by name.
struct DiscoverCard {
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

  static DiscoverCard from_stream_json(const json& item);
  static DiscoverCard from_search(const ChannelMatch& match);
  // "id", "login", "name", "title", "game", "language", "viewers" (null
  // when absent), "thumbnail", "image", "live".
  ojson to_json() const;
  bool operator==(const DiscoverCard&) const = default;
};

// A hit of the side bar's channel search.
struct SearchHit {
  std::optional<uint64_t> viewers;  // filled from the live lookup
  std::string id;
  std::string login;
  std::string name;
  std::string image;
  std::string game;
  bool live = false;

  static SearchHit from_search(const ChannelMatch& match);
  // "id", "login", "name", "image", "live", "game", "viewers".
  ojson to_json() const;
  bool operator==(const SearchHit&) const = default;
};

// One clip of a channel.
struct Clip {
  std::string id;
  std::string url;
  std::string title;
  std::string thumbnail;
  uint64_t views = 0;     // "view_count" when a non-negative integer
  double duration = 0.0;  // seconds; any JSON number
  std::string created_at;

  static Clip from_json(const json& item);
  // "id", "url", "title", "thumbnail", "views", "duration" (with a
  // fraction), "created_at".
  ojson to_json() const;
  bool operator==(const Clip&) const = default;
};

// The count of a JSON value that is a non-negative integer within 64 bits;
// none for a negative, fractional or exponent-written number, a string,
// null, or anything else.
std::optional<uint64_t> count_of(const json& value);

}  // namespace twitch
