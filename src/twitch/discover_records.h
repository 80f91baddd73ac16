#pragma once
// Records of the Discover categories, the channel search and the channel
// page's clips (a listed stream is records.h's LiveStream). What the pages
// show of a stream or a found channel is made from them in discover/cards.h. Read leniently like the others
// (records.h): a text is the item's string under its key or ""; an item that
// is not an object gives a record of empty values; no item is dropped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The service's image addresses are templates holding "{width}" and
// "{height}": the address of the image at that size in pixels.
std::string sized_image(std::string url_template, std::string_view width, std::string_view height);

}  // namespace twitch
