#pragma once
// The runtime for work that waits: a worker pool, wake signals, latched
// events, one-shot channels, and sleeps that can be cut short. Every wait
// goes through a TimeSource so tests can drive time by hand (FakeClock).
//
// No lock of the program may be held across any wait of this file.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rt {

using TimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;
using namespace std::chrono_literals;

// A blocked thread. Waitables signal it when they become ready.
class Waiter {
 public:
  void signal();

 private:
  friend class SystemClock;
  friend class FakeClock;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
  bool timed_out_ = false;  // set by FakeClock::advance when the deadline passed
};

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual TimePoint now() const = 0;
  // Blocks until the waiter is signalled (the signal is consumed) or the
  // deadline has come. Returns true when signalled.
  virtual bool wait(Waiter& waiter, std::optional<TimePoint> deadline) = 0;
};

class SystemClock final : public TimeSource {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  bool wait(Waiter& waiter, std::optional<TimePoint> deadline) override;
};

// The process's real clock.
TimeSource& system_clock();

// Time that moves only when a test moves it.
class FakeClock final : public TimeSource {
 public:
  FakeClock() : now_(TimePoint{} + std::chrono::hours(1000)) {}
  TimePoint now() const override;
  bool wait(Waiter& waiter, std::optional<TimePoint> deadline) override;
  void advance(Duration d);
  // Threads blocked in wait() with a deadline right now.
  size_t sleepers() const;
  // Blocks (in real time, up to `limit`) until at least n threads sleep.
  bool wait_for_sleepers(size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;

 private:
  struct Sleeper {
    Waiter* waiter;
    TimePoint deadline;
  };
  // Lock order: mutex_, then a sleeper's own mutex. A sleeper leaves the
  // list under mutex_ before its wait returns, so advance() only touches
  // waiters that are still alive.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  TimePoint now_;
  std::vector<Sleeper> sleeping_;
};

// Something a thread can wait for.
class Waitable {
 public:
  virtual ~Waitable() = default;
  // Takes the readiness when there is one (a wake signal's permit is
  // consumed; a latched event stays set). Never blocks.
  virtual bool poll() = 0;
  void attach(Waiter* w);
  void detach(Waiter* w);

 protected:
  void wake_waiters();  // call after the state changed, without holding mutex_
  std::mutex mutex_;

 private:
  std::vector<Waiter*> waiters_;
};

// Waits for the first of several waitables; gives its index, or none when
// the deadline came first. Earlier entries win when several are ready.
std::optional<size_t> wait_any(std::span<Waitable* const> items, std::optional<TimePoint> deadline,
                               TimeSource& clock = system_clock());

// Keeps at most one pending wake: a notify while nobody waits makes the next
// wait end at once; further notifies before that add nothing.
class WakeSignal final : public Waitable {
 public:
  void notify();
  bool poll() override;
  // True when woken, false at the timeout.
  bool wait_for(Duration d, TimeSource& clock = system_clock());
  void wait(TimeSource& clock = system_clock());

 private:
  bool permit_ = false;
};

// A flag that, once set, stays set (cancellation, "done").
class Event final : public Waitable {
 public:
  void set();
  bool is_set();
  bool poll() override { return is_set(); }

 private:
  bool set_ = false;
};

// Sleeps for d unless `cancel` is set first. False when cancelled.
bool sleep_for(Duration d, TimeSource& clock = system_clock(), Event* cancel = nullptr);

// A channel for one answer: the first send counts, later ones are refused.
template <class T>
class OneShot {
  struct State final : Waitable {
    std::optional<T> value;
    bool sent = false;
    bool poll() override {
      std::lock_guard lock(mutex_);
      return value.has_value();
    }
    bool send(T v) {
      {
        std::lock_guard lock(mutex_);
        if (sent) return false;
        sent = true;
        value = std::move(v);
      }
      wake_waiters();
      return true;
    }
    bool was_sent() {
      std::lock_guard lock(mutex_);
      return sent;
    }
    std::optional<T> take() {
      std::lock_guard lock(mutex_);
      auto v = std::move(value);
      value.reset();
      return v;
    }
  };

 public:
  OneShot() : state_(std::make_shared<State>()) {}
  // Copies share the channel, so a sender can travel into a callback.
  bool send(T value) const { return state_->send(std::move(value)); }
  bool sent() const { return state_->was_sent(); }
  // Waits for the answer until the deadline; none when it did not come.
  std::optional<T> recv(std::optional<TimePoint> deadline = std::nullopt, TimeSource& clock = system_clock()) const {
    Waitable* items[] = {state_.get()};
    if (!wait_any(items, deadline, clock)) return std::nullopt;
    return state_->take();
  }
  std::optional<T> recv_for(Duration d, TimeSource& clock = system_clock()) const {
    return recv(clock.now() + d, clock);
  }
  Waitable* waitable() const { return state_.get(); }

 private:
  std::shared_ptr<State> state_;
};

// A handle on a started task: its starter (a test, most often) can wait for
// its end, or drop the handle and let it run on. Copies share the task. A
// task has ended once it returned or threw and what it captured is gone.
class Task {
 public:
  Task() = default;  // no task: ended from the start
  explicit Task(std::shared_ptr<Event> ended) : ended_(std::move(ended)) {}
  bool ended() const { return !ended_ || ended_->is_set(); }
  void wait() const;
  // False when the time came first.
  bool wait_for(Duration d, TimeSource& clock = system_clock()) const;

 private:
  std::shared_ptr<Event> ended_;
};

// How many pool workers may run at once. Pool tasks wait for the network
// (bounded by the HTTP client's timeout), for the main thread and for
// timers, never for another pool task that has yet to start, so a full pool
// only delays the queue: it cannot deadlock. A burst of commands against a
// service that hangs therefore holds this many threads, and the rest wait in
// the queue. Loops that live as long as the program, or for minutes (the live
// poll loop, the sign-in poll), would hold a worker for good: they run on
// threads of their own (spawn_thread), outside this cap.
inline constexpr size_t kMaxWorkers = 16;

// How many idle workers the process's pool keeps for good. The live poll
// runs a few tasks each minute, longer apart than a worker waits for work:
// without kept workers every poll would make (and end) a thread. Two cover
// a poll's overlapping tasks; they sleep until work comes.
inline constexpr size_t kKeptIdleWorkers = 2;

// Runs tasks on worker threads. Threads are made when every worker is busy,
// up to the cap; beyond it tasks wait in the queue for the next free
// worker. Workers beyond `kept` end after a while without work, so an idle
// program keeps few threads; the kept ones wait for work without waking. A
// task that throws is reported to the failure handler and the worker goes
// on with the next task.
class WorkerPool {
 public:
  explicit WorkerPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(30),
                      size_t max_threads = kMaxWorkers, size_t kept = 0);
  ~WorkerPool();
  Task spawn(std::function<void()> task);
  size_t threads() const;  // worker threads alive
  size_t idle() const;     // of which waiting for work
  size_t queued() const;   // tasks waiting for a worker
  // Waits (in real time, up to `limit`) until no task of the pool is queued
  // or running, tasks started by its tasks included; false at the limit.
  bool wait_idle(std::chrono::milliseconds limit) const;
  // Who hears of a task of this pool that ended with an exception: the text
  // names the exception; until one is set, standard error. Start-up hands
  // the process's pool the log before tasks run; a test, its pool a recorder.
  void set_failure_handler(std::function<void(const std::string&)> handler);
  // Runs `task`, catching what it throws and handing it to the failure
  // handler; false when it threw. Exceptions never leave a worker or a
  // thread of this file.
  bool run_guarded(const std::function<void()>& task) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The process's pool; never destroyed, so tasks may outlive main's return.
WorkerPool& pool();
inline Task spawn(std::function<void()> task) { return pool().spawn(std::move(task)); }
// A long-lived loop on a thread of its own (not a pool worker, not capped);
// when no thread can be made it goes to the pool. What it throws goes to
// the process pool's failure handler.
Task spawn_thread(std::function<void()> task);

}  // namespace rt
