// Every program these tests start shows on an X display of the test's own
// and talks to a session bus of the test's own, both up before the first
// start: tests run side by side without taking each other's focus or
// stacking, and a Vimble or a tray host running on the developer's desktop
// can neither take a hand-over nor answer for the tray. A test that needs a
// window manager starts a display with one for itself (WmDisplay).
// VIMBLE_E2E_DISPLAY=current keeps the display the tests were started on
// instead, to watch them there.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/wm_display.h"

namespace {

// The size of the screen the tests were written for (as xvfb-run gave it).
constexpr int kScreenWidth = 1920, kScreenHeight = 1080;

class PrivateDesktop : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* keep = g_getenv("VIMBLE_E2E_DISPLAY");
    if (!keep || std::strcmp(keep, "current") != 0) {
      auto own = e2e::WmDisplay::start(kScreenWidth, kScreenHeight, /*window_manager=*/false);
      ASSERT_TRUE(own) << "no display of the test's own: " << own.error();
      display_ = std::move(*own);
      setenv("DISPLAY", display_->name().c_str(), 1);
      unsetenv("WAYLAND_DISPLAY");
    }
    // Starting the bus clears the display variables; the display stays ours.
    std::string display = g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "";
    std::string wayland = g_getenv("WAYLAND_DISPLAY") ? g_getenv("WAYLAND_DISPLAY") : "";
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    if (!wayland.empty()) setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
  }
  void TearDown() override {
    if (bus_) {
      g_test_dbus_stop(bus_);
      g_object_unref(bus_);
    }
    display_.reset();
  }

 private:
  std::unique_ptr<e2e::WmDisplay> display_;
  GTestDBus* bus_ = nullptr;
};
const auto* const desktop_env = ::testing::AddGlobalTestEnvironment(new PrivateDesktop);

}  // namespace
