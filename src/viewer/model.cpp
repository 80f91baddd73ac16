/*
 * Looks slots up by id with a linear scan, and writes a slot out as JSON with its opening kind as
 * text.
 */
#include "viewer/model.h"

#include <algorithm>

namespace viewer {

std::string_view auto_kind_text(AutoKind kind) {
  switch (kind) {
    case AutoKind::Streak: return "streak";
    case AutoKind::RaidGuest: return "raid_guest";
    // Leaves the switch, so a value outside the enum also ends as "manual".
    case AutoKind::Manual: break;
  }
  return "manual";
}

json tab_view_json(const Slot& s) {
  json o = json::object();
  o["id"] = s.id;
  o["login"] = s.login;
  o["name"] = s.name;
  o["image"] = s.image;
  o["muted"] = s.muted;
  o["popped"] = s.popped;
  o["offline"] = s.offline;
  // Without a partner the key stays, holding null.
  o["partner"] = s.partner ? json(*s.partner) : json(nullptr);
  o["child"] = s.child;
  o["layout"] = s.layout;
  o["audio_partner"] = s.audio_partner;
  o["chat_partner"] = s.chat_partner;
  o["audio_both"] = s.audio_both;
  o["chat_both"] = s.chat_both;
  o["mute_self"] = s.mute_self;
  o["swapped"] = s.swapped;
  o["auto_kind"] = std::string(auto_kind_text(s.auto_kind));
  o["raid_seq"] = s.raid_seq;
  o["adblock"] = s.adblock;
  return o;
}

// Points into the vector's own storage: adding or erasing slots can leave it dangling, so look the
// id up again afterwards.
Slot* find_slot(ViewerState& v, uint32_t id) {
  auto at = std::ranges::find(v.slots, id, &Slot::id);
  return at == v.slots.end() ? nullptr : &*at;
}

const Slot* find_slot(const ViewerState& v, uint32_t id) {
  auto at = std::ranges::find(v.slots, id, &Slot::id);
  return at == v.slots.end() ? nullptr : &*at;
}

}  // namespace viewer
