#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/guarded.h"

TEST(GuardedDeathTest, TakingTheLockTwiceOnOneThreadStops) {
  platform::Guarded<int> g(1);
  EXPECT_DEATH(
      {
        auto a = g.lock();
        auto b = g.lock();
      },
      "lock taken twice on one thread");
}

TEST(GuardedDeathTest, ALockLeftByAFailureStopsTheNextTaker) {
  platform::Guarded<int> g(1);
  EXPECT_DEATH(
      {
        try {
          auto a = g.lock();
          *a = 2;
          throw std::runtime_error("half done");
        } catch (const std::exception&) {
        }
        auto b = g.lock();
      },
      "lock poisoned");
}

TEST(Guarded, ReleasesAtTheEndOfTheScope) {
  platform::Guarded<int> g(1);
  {
    auto a = g.lock();
    *a = 5;
  }
  auto b = g.lock();
  EXPECT_EQ(*b, 5);
  b.unlock();
  EXPECT_EQ(*g.lock(), 5);
}
