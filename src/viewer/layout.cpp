#include "viewer/layout.h"

#include <algorithm>
#include <utility>

namespace viewer {

namespace {
Rect at_least_one(Rect r) {
  r.width = std::max(r.width, kMinSide);
  r.height = std::max(r.height, kMinSide);
  return r;
}
}  // namespace

TabBoxes tab_boxes(const Rect& video, bool has_partner, std::string_view layout, bool swapped) {
  const double x = video.left, y = video.top, w = video.width, h = video.height;
  TabBoxes boxes{video, std::nullopt};
  if (has_partner) {
    Rect second;
    if (layout == "stack") {
      boxes.first = {x, y, w, h / 2 - kHalfGap};
      second = {x, y + h / 2 + kHalfGap, w, h / 2 - kHalfGap};
    } else if (layout == "pip") {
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

}  // namespace viewer
