// Every program these tests start talks to a session bus of the test run's
// own, up before the first start: a Vimble or a tray host running on the
// developer's desktop can neither take a hand-over nor answer for the tray.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

class PrivateBus : public ::testing::Environment {
 public:
  void SetUp() override {
    // Starting the bus clears the display variables; the display stays ours.
    std::string display = g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "";
    std::string wayland = g_getenv("WAYLAND_DISPLAY") ? g_getenv("WAYLAND_DISPLAY") : "";
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    if (!wayland.empty()) setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
  }
  void TearDown() override {
    g_test_dbus_stop(bus_);
    g_object_unref(bus_);
  }

 private:
  GTestDBus* bus_ = nullptr;
};
const auto* const bus_env = ::testing::AddGlobalTestEnvironment(new PrivateBus);

}  // namespace
