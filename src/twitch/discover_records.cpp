/*
 * Turns items of the service's JSON answers into Category, ChannelMatch and Clip records, and
 * categories and clips back into JSON. Each from_json reads through the lenient helpers of
 * records.h, so a missing or mistyped key leaves an empty or default value in place of an error.
 * Box art also passes through sized_image, which fills the wanted size into the address.
 */
#include "twitch/discover_records.h"

#include "twitch/records.h"

namespace twitch {
namespace {

// The search goes on after the inserted text, so a `to` that contains `from` is not replaced again
// and again. `from` must not be empty, or the loop would never end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The size of a category's box art that the pages show, in pixels.
constexpr std::string_view kArtWidth = "144", kArtHeight = "192";

}  // namespace

std::string sized_image(std::string url_template, std::string_view width, std::string_view height) {
  replace_all(url_template, "{width}", width);
  replace_all(url_template, "{height}", height);
  return url_template;
}

Category Category::from_json(const json& item, const char* art_key) {
  Category c;
  c.id = text_field(item, "id");
  c.name = text_field(item, "name");
  c.art = sized_image(text_field(item, art_key), kArtWidth, kArtHeight);
  // The category search sends its art already sized at 52 x 72.
  replace_all(c.art, "52x72", "144x192");
  return c;
}

ojson Category::to_json() const { return ojson{{"id", id}, {"name", name}, {"art", art}}; }

ChannelMatch ChannelMatch::from_json(const json& item) {
  ChannelMatch m;
  m.id = text_field(item, "id");
  m.login = text_field(item, "broadcaster_login");
  m.name = text_field(item, "display_name");
  m.title = text_field(item, "title");
  m.game = text_field(item, "game_name");
  m.image = text_field(item, "thumbnail_url");
  // Kept as an optional so that an absent key stays distinct from an empty string; `language`
  // below folds both into "".
  m.game_id_key = optional_text_field(item, "game_id");
  m.language_key = optional_text_field(item, "broadcaster_language");
  m.language = m.language_key.value_or("");
  const json* live = field_of(item, "is_live");
  // get<bool> throws on a value of another type, so the type is tested first.
  m.live = live && live->is_boolean() && live->get<bool>();
  return m;
}

Clip Clip::from_json(const json& item) {
  Clip c;
  c.id = text_field(item, "id");
  c.url = text_field(item, "url");
  c.title = text_field(item, "title");
  c.thumbnail = text_field(item, "thumbnail_url");
  if (const json* v = field_of(item, "view_count")) c.views = count_of(*v).value_or(0);
  if (const json* d = field_of(item, "duration"); d && d->is_number()) c.duration = d->get<double>();
  c.created_at = text_field(item, "created_at");
  return c;
}

ojson Clip::to_json() const {
  return ojson{{"id", id},       {"url", url},           {"title", title},          {"thumbnail", thumbnail},
               {"views", views}, {"duration", duration}, {"created_at", created_at}};
}

}  // namespace twitch
