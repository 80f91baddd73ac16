/*
 * Keeps one process-wide hardware acceleration choice in an atomic; while unfixed it reads as on.
 */
#include "app/globals.h"

namespace app {
namespace {
enum Fixed : int { kUnfixed, kOn, kOff };
std::atomic<int> g_hw_accel{kUnfixed};
}  // namespace

bool hw_accel_this_run() { return g_hw_accel.load() != kOff; }

bool fix_hw_accel_for_run(bool on) {
  // Stores only from kUnfixed; otherwise returns false and changes nothing.
  int expected = kUnfixed;
  return g_hw_accel.compare_exchange_strong(expected, on ? kOn : kOff);
}

void forget_hw_accel_for_run() { g_hw_accel.store(kUnfixed); }

}  // namespace app
