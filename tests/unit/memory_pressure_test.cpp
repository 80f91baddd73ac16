// Memory pressure from the kernel: the trigger the program arms, where it
// cannot be armed, and a watch that stops when it goes away.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/memory_pressure.h"

namespace {

namespace fs = std::filesystem;

TEST(MemoryPressure, TheTriggerIsATenthOfATwoSecondWindow) {
  EXPECT_EQ(platform::memory_pressure_trigger(platform::kPressureStall, platform::kPressureWindow),
            "some 200000 2000000");
  // The kernel takes a window from an unprivileged user only in whole
  // multiples of two seconds.
  EXPECT_EQ(platform::kPressureWindow.count() % 2'000'000, 0);
  EXPECT_LT(platform::kPressureStall, platform::kPressureWindow);
}

TEST(MemoryPressure, NoFileNoWatch) {
  auto watch = platform::MemoryPressureWatch::start([] {}, "/nonexistent/pressure/memory");
  ASSERT_FALSE(watch);
  EXPECT_NE(watch.error().find("/nonexistent/pressure/memory"), std::string::npos) << watch.error();
}

// A file that never reports: the thread sleeps in poll() until the watch
// goes away, and going away ends it.
TEST(MemoryPressure, AWatchStopsWhenItGoesAway) {
  fs::path file = fs::temp_directory_path() / ("vimble-pressure-" + std::to_string(::getpid()));
  std::ofstream(file) << "";
  int calls = 0;
  {
    auto watch = platform::MemoryPressureWatch::start([&] { ++calls; }, file.string());
    ASSERT_TRUE(watch) << watch.error();
    std::string armed;
    std::getline(std::ifstream(file), armed, '\0');
    EXPECT_EQ(armed, "some 200000 2000000");
  }
  EXPECT_EQ(calls, 0);
  fs::remove(file);
}

}  // namespace
