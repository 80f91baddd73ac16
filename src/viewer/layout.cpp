/*
 * Splits the stream area and the chat panel between the one or two slots of a tab, and decides
 * which of them is heard. Without a partner the second box and the mute buttons stay empty. Boxes
 * are computed, then swapped, and raised to the minimum size last, so a negative side in a tiny
 * area becomes 1.
 */
#include "viewer/layout.h"

#include <algorithm>
#include <utility>

namespace viewer {

Rect at_least_one(Rect r) {
  r.width = std::max(r.width, kMinSide);
  r.height = std::max(r.height, kMinSide);
  return r;
}

TabBoxes tab_boxes(const Rect& video, bool has_partner, std::string_view layout, bool swapped) {
  const double x = video.left, y = video.top, w = video.width, h = video.height;
  TabBoxes boxes{video, std::nullopt};
  if (has_partner) {
    Rect second;
    if (layout == "stack") {
      boxes.first = {x, y, w, h / 2 - kHalfGap};
      second = {x, y + h / 2 + kHalfGap, w, h / 2 - kHalfGap};
    } else if (layout == "pip") {
      // For a 1000 by 600 area the small view is 320 by 180 and starts 666 right and 406 down. At
      // width 270 the margin wins over the minimum width: 242, not 260.
      double t = std::min(w - kPipMargin, std::max(kPipShare * w, kPipMinWidth));
      double u = 9 * t * 0.0625;
      second = {x + w - t - kPipInset, y + h - u - kPipInset, t, u};
    } else {
      boxes.first = {x, y, w / 2 - kHalfGap, h};
      second = {x + w / 2 + kHalfGap, y, w / 2 - kHalfGap, h};
    }
    if (swapped) std::swap(boxes.first, second);
    boxes.second = at_least_one(second);
  }
  boxes.first = at_least_one(boxes.first);
  return boxes;
}

ChatBoxes chat_boxes(const Rect& chat, bool has_partner, bool chat_both, bool chat_partner, bool swapped) {
  const double x = chat.left, y = chat.top, w = chat.width, h = chat.height;
  ChatBoxes boxes;
  if (has_partner && chat_both) {
    Rect one, two;
    if (w >= kChatSideBySideMin) {
      one = {x, y, w / 2 - kChatHalfGap, h};
      two = {x + w / 2 + kChatHalfGap, y, w / 2 - kChatHalfGap, h};
    } else {
      one = {x, y, w, h / 2 - kChatHalfGap};
      two = {x, y + h / 2 + kChatHalfGap, w, h / 2 - kChatHalfGap};
    }
    if (swapped) std::swap(one, two);
    boxes.first = at_least_one(one);
    boxes.second = at_least_one(two);
  } else if (has_partner && chat_partner) {
    // Only the partner's chat shows; the first box stays empty, which hides the other chat.
    boxes.second = at_least_one(chat);
  } else {
    boxes.first = at_least_one(chat);
  }
  return boxes;
}

TabAudio tab_audio(const Slot& a, const Slot* b, bool hidden) {
  TabAudio audio;
  bool silent = a.muted || hidden;
  if (!b) {
    audio.first_muted = silent;
    return audio;
  }
  if (a.audio_both) {
    audio.first_button = a.mute_self;
    audio.second_button = b->mute_self;
    audio.first_muted = silent || a.mute_self;
    audio.second_muted = silent || b->mute_self;
  } else {
    // Exactly one stream of the pair is heard, unless the tab is muted or the window hidden.
    audio.first_muted = silent || a.audio_partner;
    audio.second_muted = silent || !a.audio_partner;
  }
  return audio;
}

}  // namespace viewer
