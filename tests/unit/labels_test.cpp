// The viewer's view and window labels: written and read in one place, and
// every written label reads back as what it was written from.
#include <gtest/gtest.h>

#include "viewer/labels.h"

namespace {

using viewer::Label;
using viewer::LabelKind;

TEST(ViewLabels, WrittenLabelsReadBack) {
  for (uint32_t id : {0u, 7u, 4294967295u}) {
    EXPECT_EQ(viewer::parse_label(viewer::stream_label(id)), (Label{LabelKind::Stream, id}));
    EXPECT_EQ(viewer::parse_label(viewer::chat_label(id)), (Label{LabelKind::Chat, id}));
    EXPECT_EQ(viewer::parse_label(viewer::pop_label(id)), (Label{LabelKind::PopOut, id}));
  }
  EXPECT_EQ(viewer::stream_label(12), "s12");
  EXPECT_EQ(viewer::chat_label(12), "c12");
  EXPECT_EQ(viewer::pop_label(12), "pop12");
}

TEST(ViewLabels, Table) {
  struct Case {
    const char* label;
    std::optional<Label> parsed;
  };
  const Case cases[] = {
      {"s3", Label{LabelKind::Stream, 3}},
      {"c3", Label{LabelKind::Chat, 3}},
      {"pop3", Label{LabelKind::PopOut, 3}},
      {"s+3", Label{LabelKind::Stream, 3}},
      {"pop+0", Label{LabelKind::PopOut, 0}},
      {"s", {}},
      {"c+", {}},
      {"s-1", {}},
      {"c4294967296", {}},
      {"s3x", {}},
      {"S3", {}},
      {"main", {}},
      {"main-ui", {}},
      {"popup", {}},
      {"popup-ui", {}},
      {"settings", {}},
      {"chat", {}},
      {"twlogin", {}},
      {"", {}},
      {"pop 3", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(viewer::parse_label(c.label), c.parsed) << c.label;
  // Only pop-out windows give a slot id to the window-event handler.
  EXPECT_EQ(viewer::parse_pop_label("s3"), std::nullopt);
  EXPECT_EQ(viewer::parse_pop_label("c3"), std::nullopt);
  EXPECT_EQ(viewer::parse_pop_label("pop3"), 3u);
}

}  // namespace
