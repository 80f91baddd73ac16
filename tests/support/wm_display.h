#pragma once
// A private X display: Xvfb on a free display number, for the end-to-end
// tests (each test process has one, so the tests run side by side), with a
// real window manager for the tests of placement, focus and fullscreen:
// openbox managing it, and optionally a bottom "panel" that reserves a
// strip of the screen with _NET_WM_STRUT_PARTIAL, as a desktop's taskbar
// does.
//
//   auto desk = e2e::WmDisplay::start(1280, 800);
//   ASSERT_TRUE(desk) << desk.error();
//   ASSERT_TRUE((*desk)->add_bottom_panel(48));
//   launch the program with DISPLAY = (*desk)->name() ...
//   auto frame = (*desk)->frame_of("Vimble-ilmoitus");
//
// Everything it starts ends with the object.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace e2e {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool inside(const Rect& outer) const {
    return x >= outer.x && y >= outer.y && right() <= outer.right() && bottom() <= outer.bottom();
  }
};
std::string to_string(const Rect& r);

class WmDisplay {
 public:
  // Whether the window manager is installed.
  static bool openbox_available();
  // Starts the display and (unless told not to) the window manager; returns
  // once the manager has claimed the screen.
  static Result<std::unique_ptr<WmDisplay>> start(int width, int height, bool window_manager = true);
  ~WmDisplay();
  WmDisplay(const WmDisplay&) = delete;
  WmDisplay& operator=(const WmDisplay&) = delete;

  const std::string& name() const { return name_; }  // ":N", for DISPLAY
  // Maps a dock window along the bottom edge that reserves `height` pixels,
  // and waits until the window manager's work area leaves them out.
  Result<> add_bottom_panel(int height);
  // The work area of the first desktop, as the window manager publishes it.
  std::optional<Rect> work_area();
  // The viewable top-level window with this title: the rectangle of its
  // frame (the window manager's parent of it, or the window itself) in
  // screen coordinates.
  std::optional<Rect> frame_of(const std::string& title);
  // The window's _NET_WM_WINDOW_TYPE atom names.
  std::vector<std::string> window_types(const std::string& title);

 private:
  WmDisplay() = default;
  std::string name_;
  pid_t xvfb_ = -1, wm_ = -1;
  void* display_ = nullptr;  // Display*
  unsigned long panel_ = 0;
  int width_ = 0, height_ = 0;
};

}  // namespace e2e
