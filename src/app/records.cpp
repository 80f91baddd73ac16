#include "app/records.h"

#include "twitch/records.h"

namespace app {

ojson PopupItem::to_json() const {
  ojson o = ojson::object();
  o["name"] = name;
  o["login"] = login;
  o["title"] = title;
  o["game"] = game;
  twitch::write_viewers_field(o, viewers);
  o["image"] = image;
  o["secs"] = secs;
  o["kind"] = kind;
  o["clip_url"] = clip_url;
  o["edit_url"] = edit_url;
  return o;
}

}  // namespace app
