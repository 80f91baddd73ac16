#pragma once
// Where the active tab's streams go in the stream area the main page
// reported: pure arithmetic on the model, no locks and no shell, so every
// case can be checked without a window. The relayout applies the result.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/model.h"
#include "viewer/rect.h"

namespace viewer {

// Half of the gap between the two streams of "side" and "stack", CSS px.
inline constexpr double kHalfGap = 2;
// The picture-in-picture view: width min(W - kPipMargin, max(kPipShare * W,
// kPipMinWidth)), 16:9, kPipInset from the right and bottom edges, CSS px.
inline constexpr double kPipShare = 0.32;
inline constexpr double kPipMinWidth = 260;
inline constexpr double kPipMargin = 28;
inline constexpr double kPipInset = 14;
// No placed view is narrower or lower than this, CSS px: a view of size
// zero is not drawn again by the engine when it grows.
inline constexpr double kMinSide = 1;
// `r` with its sides at least kMinSide, its position as given.
Rect at_least_one(Rect r);

// The boxes of the active tab: `first` for its first slot, `second` for its
// partner (none without one).
struct TabBoxes {
  Rect first;
  std::optional<Rect> second;
  bool operator==(const TabBoxes&) const = default;
};

// `layout` is the first slot's ("stack", "pip"; anything else is side by
// side); `swapped` exchanges the two boxes whole.
TabBoxes tab_boxes(const Rect& video, bool has_partner, std::string_view layout, bool swapped);

// Where the page's chat panel is split between two chats: side by side from
// this width on, else one above the other, CSS px.
inline constexpr double kChatSideBySideMin = 560;
// Half of the gap between two chats, CSS px.
inline constexpr double kChatHalfGap = 1;

// The chat boxes of the active tab: `first` for its first slot's chat,
// `second` for its partner's; a chat without a box is hidden.
struct ChatBoxes {
  std::optional<Rect> first, second;
  bool operator==(const ChatBoxes&) const = default;
};
ChatBoxes chat_boxes(const Rect& chat, bool has_partner, bool chat_both, bool chat_partner, bool swapped);

// Who of the active tab is heard, and the mute button each page shows (none:
// no button). `hidden`: the main window is not on screen.
struct TabAudio {
  bool first_muted = true, second_muted = true;
  std::optional<bool> first_button, second_button;
  bool operator==(const TabAudio&) const = default;
};
TabAudio tab_audio(const Slot& first, const Slot* second, bool hidden);

}  // namespace viewer
