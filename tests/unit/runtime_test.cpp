#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime.h"

using namespace std::chrono_literals;

namespace {

// Polls a condition in real time up to a bound; the bound is a safety net,
// never what a test measures.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5000ms) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace

TEST(WakeSignal, KeepsOnePermitForTwoNotifies) {
  rt::FakeClock clock;
  rt::WakeSignal signal;
  signal.notify();
  signal.notify();                           // both while nobody waits
  EXPECT_TRUE(signal.wait_for(10s, clock));  // the one early wake

  // The second wait finds no permit: it sleeps until the time is up.
  auto second = std::async(std::launch::async, [&] { return signal.wait_for(10s, clock); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(10s);
  EXPECT_FALSE(second.get());
}

TEST(WakeSignal, NotifyWakesASleepingWaiter) {
  rt::FakeClock clock;
  rt::WakeSignal signal;
  auto woke = std::async(std::launch::async, [&] { return signal.wait_for(1h, clock); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  signal.notify();
  EXPECT_TRUE(woke.get());
  // The permit was used by that wake.
  EXPECT_FALSE(signal.poll());
}

TEST(SleepFor, CancelEndsTheSleep) {
  rt::FakeClock clock;
  rt::Event cancel;
  auto slept = std::async(std::launch::async, [&] { return rt::sleep_for(1h, clock, &cancel); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  cancel.set();
  EXPECT_FALSE(slept.get());
  // Already cancelled: returns at once, still cancelled.
  EXPECT_FALSE(rt::sleep_for(1h, clock, &cancel));
}

TEST(SleepFor, FakeClockDrivesSleepsWithoutRealWaiting) {
  rt::FakeClock clock;
  rt::Event cancel;
  std::atomic<bool> short_done = false, long_done = false;
  auto short_sleep = std::async(std::launch::async, [&] {
    bool r = rt::sleep_for(30s, clock, &cancel);
    short_done = true;
    return r;
  });
  auto long_sleep = std::async(std::launch::async, [&] {
    bool r = rt::sleep_for(1h, clock);
    long_done = true;
    return r;
  });
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  clock.advance(29s);
  EXPECT_EQ(clock.sleepers(), 2u);  // nobody is due yet
  clock.advance(1s);
  EXPECT_TRUE(short_sleep.get());
  EXPECT_FALSE(long_done);
  clock.advance(59min + 30s);
  EXPECT_TRUE(long_sleep.get());
  EXPECT_TRUE(short_done);
}

TEST(WaitAny, ReturnsTheFirstReady) {
  rt::FakeClock clock;
  rt::Event a, b;
  rt::WakeSignal c;
  rt::Waitable* items[] = {&a, &b, &c};

  // Nothing ready and the deadline already here: none.
  EXPECT_FALSE(rt::wait_any(items, clock.now(), clock).has_value());

  b.set();
  EXPECT_EQ(rt::wait_any(items, clock.now() + 1s, clock), 1u);

  // Earlier entries win, and a later wake signal keeps its permit.
  c.notify();
  EXPECT_EQ(rt::wait_any(items, clock.now() + 1s, clock), 1u);
  EXPECT_TRUE(c.poll());

  // A waiter that sleeps is woken by the one that becomes ready.
  rt::Event d;
  rt::WakeSignal e;
  rt::Waitable* others[] = {&d, &e};
  auto got = std::async(std::launch::async, [&] { return rt::wait_any(others, clock.now() + 1h, clock); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  e.notify();
  EXPECT_EQ(got.get(), 1u);

  // And the deadline ends it when nothing comes.
  auto none = std::async(std::launch::async, [&] { return rt::wait_any(others, clock.now() + 5s, clock); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(5s);
  EXPECT_FALSE(none.get().has_value());
}

TEST(WaitAny, ManyNotifiersNeverLoseTheWake) {
  // Wakes racing the waiter's attach/poll/sleep steps: every round must end.
  for (int round = 0; round < 200; ++round) {
    rt::WakeSignal signal;
    std::thread notifier([&] { signal.notify(); });
    EXPECT_TRUE(signal.wait_for(10s));
    notifier.join();
  }
}

TEST(OneShot, FirstAnswerWins) {
  rt::OneShot<int> channel;
  rt::OneShot<int> copy = channel;  // copies share the channel
  EXPECT_FALSE(channel.sent());
  EXPECT_TRUE(copy.send(1));
  EXPECT_FALSE(channel.send(2));
  EXPECT_TRUE(channel.sent());
  EXPECT_EQ(channel.recv(), 1);

  // Racing senders: exactly one is accepted, and that is the answer.
  rt::OneShot<int> race;
  std::atomic<int> accepted = 0;
  std::vector<std::thread> senders;
  for (int i = 0; i < 8; ++i) {
    senders.emplace_back([&, i] {
      if (race.send(i)) accepted = i + 100;
    });
  }
  for (auto& t : senders) t.join();
  auto got = race.recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(accepted.load(), *got + 100);
}

TEST(OneShot, RecvTimesOutOnTheClock) {
  rt::FakeClock clock;
  rt::OneShot<std::string> channel;
  auto got = std::async(std::launch::async, [&] { return channel.recv_for(20s, clock); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(20s);
  EXPECT_FALSE(got.get().has_value());
  // A late answer is still kept for the next receiver.
  EXPECT_TRUE(channel.send("late"));
  EXPECT_EQ(channel.recv_for(1s, clock), "late");
}

TEST(WorkerPool, RunsTasksConcurrentlyAndShrinksWhenIdle) {
  rt::WorkerPool pool(50ms);
  constexpr int kTasks = 4;
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  bool release = false;
  std::atomic<int> met_all = 0, finished = 0;
  for (int i = 0; i < kTasks; ++i) {
    pool.spawn([&] {
      std::unique_lock lock(m);
      ++arrived;
      cv.notify_all();
      // Every task is running at the same time, or this bound runs out.
      if (cv.wait_for(lock, 5s, [&] { return arrived == kTasks; })) ++met_all;
      cv.wait(lock, [&] { return release; });
      ++finished;
    });
  }
  ASSERT_TRUE(eventually([&] { return met_all == kTasks; }));
  EXPECT_EQ(pool.threads(), static_cast<size_t>(kTasks));
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(eventually([&] { return finished == kTasks; }));
  // Idle workers end after the idle time.
  EXPECT_TRUE(eventually([&] { return pool.threads() == 0; }));
  // And the pool grows again on demand.
  std::promise<void> ran;
  pool.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

// The process's pool keeps a few idle workers for good, so a task each
// minute (the live poll's) does not make a thread each time; the workers
// beyond them still end.
TEST(WorkerPool, KeptIdleWorkersStayAndTakeTheNextTasks) {
  constexpr size_t kKept = 2;
  rt::WorkerPool pool(20ms, rt::kMaxWorkers, kKept);
  // As many tasks at once as there are workers: each waits for all.
  auto together = [&pool](size_t n) {
    auto m = std::make_shared<std::mutex>();
    auto cv = std::make_shared<std::condition_variable>();
    auto arrived = std::make_shared<size_t>(0);
    auto met = std::make_shared<std::atomic<size_t>>(0);
    for (size_t i = 0; i < n; ++i) {
      pool.spawn([=] {
        std::unique_lock lock(*m);
        ++*arrived;
        cv->notify_all();
        if (cv->wait_for(lock, 5s, [&] { return *arrived == n; })) ++*met;
      });
    }
    EXPECT_TRUE(pool.wait_idle(10000ms));
    return met->load() == n;
  };
  EXPECT_TRUE(together(4));
  EXPECT_TRUE(eventually([&] { return pool.threads() == kKept && pool.idle() == kKept; }));
  // Many idle timeouts later they are still there, and they take the next
  // tasks without a new thread.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(pool.threads(), kKept);
  EXPECT_TRUE(together(kKept));
  EXPECT_EQ(pool.threads(), kKept);
}

TEST(WorkerPool, IdleWorkersAreReused) {
  rt::WorkerPool pool(10s);
  for (int i = 0; i < 20; ++i) {
    std::promise<void> done;
    pool.spawn([&] { done.set_value(); });
    done.get_future().wait();
    // Wait until the worker is back waiting for work, then the next task
    // must go to it rather than to a new thread.
    ASSERT_TRUE(eventually([&] { return pool.idle() == pool.threads(); }));
  }
  EXPECT_EQ(pool.threads(), 1u);
}

TEST(WorkerPool, ABurstOfBlockedTasksHoldsOnlyTheCapAndTheRestWaitInTheQueue) {
  // As many commands against a service that never answers: each task blocks
  // until the test lets it go.
  constexpr size_t kCap = 3, kTasks = 40;
  rt::WorkerPool pool(10s, kCap);
  rt::Event release;
  std::atomic<size_t> started = 0, finished = 0;
  for (size_t i = 0; i < kTasks; ++i) {
    pool.spawn([&] {
      ++started;
      rt::Waitable* items[] = {&release};
      rt::wait_any(items, std::nullopt);
      ++finished;
    });
  }
  EXPECT_EQ(pool.threads(), kCap);
  ASSERT_TRUE(eventually([&] { return started == kCap; }));
  EXPECT_EQ(pool.queued(), kTasks - kCap);
  release.set();
  // The queue drains through the same few workers.
  ASSERT_TRUE(eventually([&] { return finished == kTasks; }));
  EXPECT_LE(pool.threads(), kCap);
}

TEST(WorkerPool, ATaskThatThrowsIsReportedAndTheWorkerGoesOn) {
  std::mutex m;
  std::vector<std::string> reports;
  rt::WorkerPool pool(10s, 1);  // one worker: the later tasks need the same thread
  pool.set_failure_handler([&](const std::string& text) {
    std::lock_guard lock(m);
    reports.push_back(text);
  });
  pool.spawn([] { throw std::runtime_error("the library gave up"); });
  pool.spawn([] { throw std::bad_alloc(); });
  pool.spawn([] { throw 7; });
  std::promise<void> ran;
  pool.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  std::lock_guard lock(m);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_NE(reports[0].find("the library gave up"), std::string::npos) << reports[0];
  EXPECT_NE(reports[1].find("bad_alloc"), std::string::npos) << reports[1];
  EXPECT_NE(reports[2].find("unknown type"), std::string::npos) << reports[2];
}

TEST(SpawnThread, ALongLivedLoopDoesNotTakeAPoolWorker) {
  auto stop = std::make_shared<rt::Event>();
  auto looping = std::make_shared<rt::Event>();
  rt::Task loop = rt::spawn_thread([stop, looping] {
    looping->set();
    rt::Waitable* items[] = {stop.get()};
    rt::wait_any(items, std::nullopt);
  });
  rt::Waitable* items[] = {looping.get()};
  ASSERT_TRUE(rt::wait_any(items, rt::system_clock().now() + 5s));
  EXPECT_EQ(rt::pool().threads() - rt::pool().idle(), 0u);
  EXPECT_FALSE(loop.ended());
  stop->set();
  EXPECT_TRUE(loop.wait_for(5s));
}

// The handle ends once the task returned or threw and what it captured is
// gone, so the starter may then end what the task reached.
TEST(Task, EndsAfterTheTaskAndItsCapturesWhetherItReturnedOrThrew) {
  for (bool throws : {false, true}) {
    rt::WorkerPool pool(10s);
    pool.set_failure_handler([](const std::string&) {});
    auto gate = std::make_shared<rt::Event>();
    auto held = std::make_shared<int>(0);
    rt::Task task = pool.spawn([gate, held, throws] {
      rt::Waitable* items[] = {gate.get()};
      rt::wait_any(items, std::nullopt);
      if (throws) throw std::runtime_error("gave up");
    });
    EXPECT_FALSE(task.wait_for(20ms));
    EXPECT_FALSE(task.ended());
    gate->set();
    ASSERT_TRUE(task.wait_for(5s)) << throws;
    EXPECT_EQ(held.use_count(), 1) << throws;
    rt::Task copy = task;
    copy.wait();
    EXPECT_TRUE(copy.ended());
  }
  EXPECT_TRUE(rt::Task().ended());
}

TEST(WorkerPool, WaitIdleWaitsForTheTasksThatTasksStarted) {
  rt::WorkerPool pool(10s);
  auto gate = std::make_shared<rt::Event>();
  std::atomic<bool> child_ran{false};
  pool.spawn([&pool, gate, &child_ran] {
    rt::Waitable* items[] = {gate.get()};
    rt::wait_any(items, std::nullopt);
    pool.spawn([&child_ran] { child_ran = true; });
  });
  EXPECT_FALSE(pool.wait_idle(20ms));
  gate->set();
  ASSERT_TRUE(pool.wait_idle(5000ms));
  EXPECT_TRUE(child_ran);
  EXPECT_EQ(pool.queued(), 0u);
}
