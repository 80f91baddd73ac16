#include "twitch/discover_records.h"

#include "twitch/records.h"

namespace twitch {
namespace {

const json* field(const json& item, const char* key) {
  if (!item.is_object()) return nullptr;
  auto it = item.find(key);
  return it == item.end() ? nullptr : &*it;
}

std::string text_of(const json& item, const char* key) {
  const json* v = field(item, key);
  return v && v->is_string() ? v->get<std::string>() : "";
}

std::optional<std::string> opt_text_of(const json& item, const char* key) {
  const json* v = field(item, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Sizes of the images the pages show, in pixels.
constexpr std::string_view kPreviewWidth = "440", kPreviewHeight = "248";
constexpr std::string_view kArtWidth = "144", kArtHeight = "192";

}  // namespace

std::optional<uint64_t> count_of(const json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  // Values built in code rather than parsed keep small integers signed.
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  return std::nullopt;
}

Category Category::from_json(const json& item, const char* art_key) {
  Category c;
  c.id = text_of(item, "id");
  c.name = text_of(item, "name");
  c.art = text_of(item, art_key);
  replace_all(c.art, "{width}", kArtWidth);
  replace_all(c.art, "{height}", kArtHeight);
  // The category search sends its art already sized at 52 x 72.
  replace_all(c.art, "52x72", "144x192");
  return c;
}

ojson Category::to_json() const { return ojson{{"id", id}, {"name", name}, {"art", art}}; }

ChannelMatch ChannelMatch::from_json(const json& item) {
  ChannelMatch m;
  m.id = text_of(item, "id");
  m.login = text_of(item, "broadcaster_login");
  m.name = text_of(item, "display_name");
  m.title = text_of(item, "title");
  m.game = text_of(item, "game_name");
  m.image = text_of(item, "thumbnail_url");
  m.game_id_key = opt_text_of(item, "game_id");
  m.language_key = opt_text_of(item, "broadcaster_language");
  m.language = m.language_key.value_or("");
  const json* live = field(item, "is_live");
  m.live = live && live->is_boolean() && live->get<bool>();
  return m;
}

DiscoverCard DiscoverCard::from_stream_json(const json& item) {
  DiscoverCard c;
  c.id = text_of(item, "user_id");
  c.login = text_of(item, "user_login");
  c.name = text_of(item, "user_name");
  c.title = text_of(item, "title");
  c.game = text_of(item, "game_name");
  c.language = text_of(item, "language");
  if (const json* v = field(item, "viewer_count")) c.viewers = count_of(*v);
  c.thumbnail = text_of(item, "thumbnail_url");
  replace_all(c.thumbnail, "{width}", kPreviewWidth);
  replace_all(c.thumbnail, "{height}", kPreviewHeight);
  c.live = true;
  return c;
}

DiscoverCard DiscoverCard::from_search(const ChannelMatch& m) {
  DiscoverCard c;
  c.id = m.id;
  c.login = m.login;
  c.name = m.name;
  c.title = m.title;
  c.game = m.game;
  c.language = m.language;
  c.image = m.image;  // the search's thumbnail is the channel's picture
  c.live = m.live;
  return c;
}

ojson DiscoverCard::to_json() const {
  ojson o = ojson::object();
  o["id"] = id;
  o["login"] = login;
  o["name"] = name;
  o["title"] = title;
  o["game"] = game;
  o["language"] = language;
  write_viewers_field(o, viewers);
  o["thumbnail"] = thumbnail;
  o["image"] = image;
  o["live"] = live;
  return o;
}

SearchHit SearchHit::from_search(const ChannelMatch& m) {
  SearchHit h;
  h.id = m.id;
  h.login = m.login;
  h.name = m.name;
  h.image = m.image;
  h.game = m.game;
  h.live = m.live;
  return h;
}

ojson SearchHit::to_json() const {
  ojson o = ojson::object();
  o["id"] = id;
  o["login"] = login;
  o["name"] = name;
  o["image"] = image;
  o["live"] = live;
  o["game"] = game;
  write_viewers_field(o, viewers);
  return o;
}

Clip Clip::from_json(const json& item) {
  Clip c;
  c.id = text_of(item, "id");
  c.url = text_of(item, "url");
  c.title = text_of(item, "title");
  c.thumbnail = text_of(item, "thumbnail_url");
  if (const json* v = field(item, "view_count")) c.views = count_of(*v).value_or(0);
  if (const json* d = field(item, "duration"); d && d->is_number()) c.duration = d->get<double>();
  c.created_at = text_of(item, "created_at");
  return c;
}

ojson Clip::to_json() const {
  return ojson{{"id", id},       {"url", url},           {"title", title},          {"thumbnail", thumbnail},
               {"views", views}, {"duration", duration}, {"created_at", created_at}};
}

}  // namespace twitch
