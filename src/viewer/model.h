#pragma once
// The viewer's state: its slots, the boxes the main page reported, and the
// JSON the main page sees of a slot. Plain data; nothing here locks or calls
// the shell.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "viewer/rect.h"

namespace viewer {

// How a slot was opened.
enum class AutoKind { Manual, Streak, RaidGuest };
std::string_view auto_kind_text(AutoKind kind);  // "manual", "streak", "raid_guest"

// One stream slot.
struct Slot {
  uint32_t id = 0;
  std::string login, name, image;
  bool muted = false, popped = false, offline = false;
  std::optional<uint32_t> partner;  // the other slot of the same tab
  bool child = false;               // the second slot of a tab
  std::string layout;               // "", "side", "pip", "stack"
  bool audio_partner = false, chat_partner = false, audio_both = false, chat_both = false;
  bool mute_self = false, swapped = false;
  AutoKind auto_kind = AutoKind::Manual;
  uint64_t raid_seq = 0;
  bool adblock = false;
  // The page-state script last sent to the stream page; empty when its
  // current document has had none. Sent again only when it differs.
  std::string page_state;
};

// The viewer's state; empty at start.
struct ViewerState {
  std::optional<Rect> video;  // the stream area the page reported
  std::optional<Rect> chat;   // the chat box, when shown
  std::vector<Slot> slots;    // in tab order
  std::optional<uint32_t> active;
  uint64_t raid_counter = 0;
  uint32_t last_id = 0;  // the next slot gets last_id + 1
  bool cover = false;
  // Automatic opens that failed and were told (logged and shown), by login,
  // with the slot count of that moment: the same failure is told again only
  // once the count has changed, not at every pass.
  std::map<std::string, size_t> auto_failures_told;
  // While the sign-in window is open: whether the service's pages were
  // signed in when last looked at (none until the first answer).
  std::optional<bool> web_signed_in;
  // Relayouts asked for off the main thread, each posted there: only the
  // latest one posted runs its pass, which covers those before it.
  uint64_t relayout_requests = 0;
};

// The slot with this id, or null.
Slot* find_slot(ViewerState& v, uint32_t id);
const Slot* find_slot(const ViewerState& v, uint32_t id);

// A slot as the main page sees it (TabView).
json tab_view_json(const Slot& slot);

}  // namespace viewer
