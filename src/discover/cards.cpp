/*
 * Turns stream and channel records from the service into one card type and writes a card as JSON
 * in two shapes, a full one for the grid and a shorter one for search hits.
 */
#include "discover/cards.h"

#include "twitch/records.h"

namespace discover {

// image stays empty, which is how fill_profile_images in discover.cpp knows that the card still
// needs a lookup.
Card Card::from_stream(const twitch::LiveStream& s) {
  Card c;
  c.id = s.user_id;
  c.login = s.user_login;
  c.name = s.user_name;
  c.title = s.title;
  c.game = s.game_name;
  c.language = s.language;
  c.viewers = s.viewer_count;
  c.thumbnail = twitch::sized_image(s.thumbnail_url, kPreviewWidth, kPreviewHeight);
  c.live = true;
  return c;
}

// viewers stays unset even for a live channel; the side bar's search fills it from a second
// lookup.
Card Card::from_match(const twitch::ChannelMatch& m) {
  Card c;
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

ojson Card::to_json() const {
  return ojson{{"id", id},
               {"login", login},
               {"name", name},
               {"title", title},
               {"game", game},
               {"language", language},
               {"viewers", twitch::viewers_json(viewers)},
               {"thumbnail", thumbnail},
               {"image", image},
               {"live", live}};
}

ojson Card::hit_json() const {
  return ojson{{"id", id},
               {"login", login},
               {"name", name},
               {"image", image},
               {"live", live},
               {"game", game},
               {"viewers", twitch::viewers_json(viewers)}};
}

}  // namespace discover
