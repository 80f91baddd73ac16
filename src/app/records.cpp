#include "app/records.h"

namespace app {

ojson PopupItem::to_json() const {
  ojson o = ojson::object();
  o["name"] = name;
  o["login"] = login;
  o["title"] = title;
  o["game"] = game;
  o["viewers"] = viewers ? ojson(*viewers) : ojson(nullptr);
  o["image"] = image;
  o["secs"] = secs;
  o["kind"] = kind;
  o["clip_url"] = clip_url;
  o["edit_url"] = edit_url;
  return o;
}

}  // namespace app
