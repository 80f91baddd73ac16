#pragma once
// Memory pressure as the kernel reports it: a trigger on the pressure-stall
// file (/proc/pressure/memory) wakes a thread of its own only when tasks
// have stalled on memory for a share of a time window. While memory is
// plentiful the thread sleeps in poll() and costs nothing, unlike a loop
// that reads the memory figures every few seconds.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/result.h"

namespace platform {

// The kernel's file; a test names another.
inline constexpr const char* kMemoryPressureFile = "/proc/pressure/memory";
// Pressure is "some" task stalled on memory for this long within the
// window: a tenth of the time, the share at which a desktop starts to feel
// slow. The window is two seconds, the shortest the kernel allows a user
// who is not root, and its multiple, as it requires.
inline constexpr std::chrono::microseconds kPressureStall{200'000};
inline constexpr std::chrono::microseconds kPressureWindow{2'000'000};

// The text written to the file to arm the trigger.
std::string memory_pressure_trigger(std::chrono::microseconds stall, std::chrono::microseconds window);

class MemoryPressureWatch {
 public:
  // Arms the trigger and starts the thread, which calls on_pressure (on
  // that thread) each time the kernel reports pressure, at most once per
  // window. An error when the kernel has no such file or refuses the
  // trigger (an old kernel, a container without it).
  static Result<std::unique_ptr<MemoryPressureWatch>> start(std::function<void()> on_pressure,
                                                            const std::string& file = kMemoryPressureFile);
  // Stops the thread and waits for it.
  ~MemoryPressureWatch();

  MemoryPressureWatch(const MemoryPressureWatch&) = delete;
  MemoryPressureWatch& operator=(const MemoryPressureWatch&) = delete;

  struct State;

 private:
  explicit MemoryPressureWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform
