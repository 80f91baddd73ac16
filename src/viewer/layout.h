#pragma once
// Where the active tab's streams go in the stream area the main page
// reported: pure arithmetic on the model, no locks and no shell, so every
// case can be checked without a window. The relayout applies the result.
#include <optional>
#include <string_view>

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

}  // namespace viewer
