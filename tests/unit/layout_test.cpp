// Where the active tab's one or two streams go in the reported stream area.
#include <gtest/gtest.h>

#include "viewer/layout.h"

namespace {

using viewer::Rect;
using viewer::TabBoxes;

TEST(ViewerLayout, Table) {
  const Rect area{10, 20, 1000, 600};
  struct Case {
    const char* what;
    Rect video;
    bool partner;
    const char* layout;
    bool swapped;
    TabBoxes boxes;
  };
  // pip: t = min(1000 - 28, max(320, 260)) = 320, u = 180.
  const Rect pip{10 + 1000 - 320 - 14, 20 + 600 - 180 - 14, 320, 180};
  // The first box belongs to the first stream even when swapped; only the places are exchanged. In
  // the row with height 2, half the height is (2 - 4) / 2 = -1, and the second box is placed from
  // that raw value, 5 - 1 + 4 = 8, before each size is raised to 1.
  const Case cases[] = {
      {"one stream fills the area", area, false, "pip", false, {area, std::nullopt}},
      {"side", area, true, "side", false, {{10, 20, 498, 600}, Rect{512, 20, 498, 600}}},
      {"empty layout is side", area, true, "", false, {{10, 20, 498, 600}, Rect{512, 20, 498, 600}}},
      {"unknown layout is side", area, true, "Stack", false, {{10, 20, 498, 600}, Rect{512, 20, 498, 600}}},
      {"stack", area, true, "stack", false, {{10, 20, 1000, 298}, Rect{10, 322, 1000, 298}}},
      {"pip", area, true, "pip", false, {area, pip}},
      {"swapped pip: the first is small", area, true, "pip", true, {pip, area}},
      {"swapped side", area, true, "side", true, {{512, 20, 498, 600}, Rect{10, 20, 498, 600}}},
      {"narrow pip keeps its margin",
       {0, 0, 200, 400},
       true,
       "pip",
       false,
       {{0, 0, 200, 400}, Rect{14, 289.25, 172, 96.75}}},
      {"nothing below one pixel", {5, 5, 0, 2}, true, "stack", false, {{5, 5, 1, 1}, Rect{5, 8, 1, 1}}},
      {"an empty area still gets a pixel", {5, 5, 0, 0}, false, "", false, {{5, 5, 1, 1}, std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(viewer::tab_boxes(c.video, c.partner, c.layout, c.swapped), c.boxes) << c.what;
  }
}

// The gap here is 2: (560 - 2) / 2 = 279 puts the second chat at x = 281, and in the stacked form
// (600 - 2) / 2 = 299 puts it at y = 301.
TEST(ViewerLayout, ChatSplit) {
  using viewer::ChatBoxes;
  struct Case {
    const char* what;
    Rect chat;
    // Without a partner the first chat gets the whole panel even if both is set. to_partner picks
    // the one visible chat when both is false.
    bool partner, both, to_partner, swapped;
    ChatBoxes boxes;
  };
  const Case cases[] = {
      {"one chat fills the panel", {0, 0, 400, 600}, false, true, false, false, {Rect{0, 0, 400, 600}, std::nullopt}},
      {"side by side from 560 on",
       {0, 0, 560, 600},
       true,
       true,
       false,
       false,
       {Rect{0, 0, 279, 600}, Rect{281, 0, 279, 600}}},
      {"one above the other below 560",
       {0, 0, 559, 600},
       true,
       true,
       false,
       false,
       {Rect{0, 0, 559, 299}, Rect{0, 301, 559, 299}}},
      {"swapped", {0, 0, 560, 600}, true, true, false, true, {Rect{281, 0, 279, 600}, Rect{0, 0, 279, 600}}},
      {"only the partner's chat", {0, 0, 400, 600}, true, false, true, false, {std::nullopt, Rect{0, 0, 400, 600}}},
      {"only the first chat", {0, 0, 400, 600}, true, false, false, false, {Rect{0, 0, 400, 600}, std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(viewer::chat_boxes(c.chat, c.partner, c.both, c.to_partner, c.swapped), c.boxes) << c.what;
  }
}

}  // namespace
