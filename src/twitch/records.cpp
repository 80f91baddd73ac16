#include "twitch/records.h"

namespace twitch {
namespace {
std::string text_of(const json& item, const char* key) {
  if (!item.is_object()) return "";
  auto it = item.find(key);
  return it != item.end() && it->is_string() ? it->get<std::string>() : "";
}
}  // namespace

LiveStream LiveStream::from_json(const json& item) {
  LiveStream s;
  s.user_id = text_of(item, "user_id");
  s.user_login = text_of(item, "user_login");
  s.user_name = text_of(item, "user_name");
  s.game_name = text_of(item, "game_name");
  s.title = text_of(item, "title");
  s.started_at = text_of(item, "started_at");
  if (item.is_object()) {
    auto it = item.find("viewer_count");
    if (it != item.end() && it->is_number_unsigned()) s.viewer_count = it->get<uint64_t>();
  }
  return s;
}

ojson LiveStream::to_json() const {
  ojson o = ojson::object();
  o["user_id"] = user_id;
  o["user_login"] = user_login;
  o["user_name"] = user_name;
  o["game_name"] = game_name;
  o["title"] = title;
  o["viewer_count"] = viewer_count;
  o["started_at"] = started_at;
  return o;
}

}  // namespace twitch
