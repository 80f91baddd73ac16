/*
 * Turns a notification card into JSON; ojson keeps the keys as listed, where a plain json object
 * would sort them by name.
 */
#include "app/records.h"

#include "twitch/records.h"

namespace app {

ojson PopupItem::to_json() const {
  return ojson{{"name", name},
               {"login", login},
               {"title", title},
               {"game", game},
               {"viewers", twitch::viewers_json(viewers)},
               {"image", image},
               {"secs", secs},
               {"kind", kind},
               {"clip_url", clip_url},
               {"edit_url", edit_url}};
}

}  // namespace app
