/*
 * Arms a kernel pressure trigger and runs a callback on a dedicated thread when it fires. The
 * start method launches the thread last, so its loop finds both descriptors ready. The destructor
 * writes to the eventfd to end the loop, then joins before the state closes the descriptors.
 */
#include "platform/memory_pressure.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

namespace platform {

// The header's constants give "some 200000 2000000", both in microseconds.
std::string memory_pressure_trigger(std::chrono::microseconds stall, std::chrono::microseconds window) {
  return fmt::format("some {} {}", stall.count(), window.count());
}

struct MemoryPressureWatch::State {
  int file = -1;
  int stop = -1;  // an eventfd: written once to end the thread
  std::function<void()> on_pressure;
  std::thread thread;

  ~State() {
    if (file >= 0) ::close(file);
    if (stop >= 0) ::close(stop);
  }

  void run() {
    pollfd fds[2] = {{file, POLLPRI, 0}, {stop, POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      // Stop is checked before pressure, so when both are ready the thread ends without another
      // callback.
      if (n < 0 || fds[1].revents) return;
      // The file is gone (POLLERR): nothing more will come.
      if (fds[0].revents & (POLLERR | POLLNVAL)) return;
      if (fds[0].revents & POLLPRI) on_pressure();
    }
  }
};

MemoryPressureWatch::MemoryPressureWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<MemoryPressureWatch>> MemoryPressureWatch::start(std::function<void()> on_pressure,
                                                                        const std::string& file) {
  auto state = std::make_unique<State>();
  state->on_pressure = std::move(on_pressure);
  state->file = ::open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  // An early return from here on drops the state, whose destructor closes whatever was opened; no
  // thread exists yet to join.
  if (state->file < 0) return fail(fmt::format("{}: {}", file, std::strerror(errno)));
  // The kernel takes the trigger with its terminating NUL.
  std::string trigger = memory_pressure_trigger(kPressureStall, kPressureWindow);
  if (::write(state->file, trigger.c_str(), trigger.size() + 1) < 0) {
    return fail(fmt::format("{} refused the trigger: {}", file, std::strerror(errno)));
  }
  state->stop = ::eventfd(0, EFD_CLOEXEC);
  if (state->stop < 0) return fail(fmt::format("eventfd: {}", std::strerror(errno)));
  // Moving the unique_ptr below leaves the State at the same address, so the thread's raw pointer
  // stays valid.
  State* s = state.get();
  state->thread = std::thread([s] { s->run(); });
  return std::unique_ptr<MemoryPressureWatch>(new MemoryPressureWatch(std::move(state)));
}

MemoryPressureWatch::~MemoryPressureWatch() {
  uint64_t one = 1;
  if (::write(state_->stop, &one, sizeof one) < 0) {
    // The thread cannot be told; leave it rather than wait for ever.
    state_->thread.detach();
    (void)state_.release();
    return;
  }
  // A thread cannot join itself, so the watch must not be destroyed from within on_pressure.
  state_->thread.join();
}

}  // namespace platform
