#pragma once
// A box the main page reports for the viewer (the stream area, the chat
// box), in CSS pixels of that page. Kept apart from the model so that the
// command bridge can read boxes without seeing the viewer's state.
namespace viewer {

struct Rect {
  double left = 0, top = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

}  // namespace viewer
