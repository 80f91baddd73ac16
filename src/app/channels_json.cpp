/*
 * Joins each followed channel by id with its preferences and live stream, giving every row the
 * same nine keys even when a lookup misses.
 */
#include "app/channels_json.h"

namespace app {

json channel_list_json(const AppState& state) {
  json out = json::array();
  for (const app::Channel& c : state.followed) {
    json o = json::object();
    o["id"] = c.id;
    o["login"] = c.login;
    o["name"] = c.name;
    o["image"] = c.image;
    o["manual"] = c.manual;
    auto pref = state.settings.prefs.find(c.id);
    // Without stored preferences a channel reads as disabled, with auto off.
    bool has = pref != state.settings.prefs.end();
    o["enabled"] = has && pref->second.enabled;
    o["sound"] = has ? pref->second.sound : std::string();
    o["auto"] = has && pref->second.auto_;
    auto stream = state.live.find(c.id);
    o["live"] = stream != state.live.end() ? json(stream->second.to_json()) : json(nullptr);
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace app
