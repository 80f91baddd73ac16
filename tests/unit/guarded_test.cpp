/*
 * Checks how a value behind a named lock behaves: a second lock on the same thread, or a lock left
 * by an exception, stops the process. With the lock order check built in, holding two different
 * locks does too. The stops run in death tests, the allowed uses in plain ones.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/guarded.h"

TEST(GuardedDeathTest, TakingTheLockTwiceOnOneThreadStops) {
  platform::Guarded<int> g("g", 1);
  EXPECT_DEATH(
      {
        auto a = g.lock();
        auto b = g.lock();
      },
      "lock taken twice on one thread");
}

TEST(GuardedDeathTest, ALockLeftByAFailureStopsTheNextTaker) {
  platform::Guarded<int> g("g", 1);
  EXPECT_DEATH(
      {
        try {
          auto a = g.lock();
          *a = 2;
          // Unwinds while the lock is held, so the half-changed value is never handed out.
          throw std::runtime_error("half done");
        } catch (const std::exception&) {
        }
        auto b = g.lock();
      },
      "lock poisoned");
}

#ifdef VIMBLE_LOCK_ORDER_CHECK
TEST(GuardedDeathTest, TakingASecondLockWhileHoldingOneStopsWithBothNames) {
  platform::Guarded<int> app("App state", 1);
  platform::Guarded<int> viewer("viewer", 2);
  EXPECT_DEATH(
      {
        auto a = app.lock();
        auto v = viewer.lock();
      },
      "lock order: taking \"viewer\" while holding \"App state\"");
}

TEST(Guarded, TakingOneLockAfterAnotherWasReleasedIsFine) {
  platform::Guarded<int> app("App state", 1);
  platform::Guarded<int> viewer("viewer", 2);
  {
    auto a = app.lock();
    // Releases early; otherwise taking viewer would stop the process.
    a.unlock();
    auto v = viewer.lock();
    *v = 3;
  }
  auto a = app.lock();
  EXPECT_EQ(*a, 1);
}
#endif

TEST(Guarded, ReleasesAtTheEndOfTheScope) {
  platform::Guarded<int> g("g", 1);
  {
    auto a = g.lock();
    *a = 5;
  }
  auto b = g.lock();
  EXPECT_EQ(*b, 5);
  // Needed before the next line locks again on this thread.
  b.unlock();
  EXPECT_EQ(*g.lock(), 5);
}
