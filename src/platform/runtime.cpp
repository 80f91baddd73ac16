#include "platform/runtime.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>

namespace rt {

void Waiter::signal() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  cv_.notify_all();
}

bool SystemClock::wait(Waiter& w, std::optional<TimePoint> deadline) {
  std::unique_lock lock(w.mutex_);
  if (deadline) {
    w.cv_.wait_until(lock, *deadline, [&] { return w.signalled_; });
  } else {
    w.cv_.wait(lock, [&] { return w.signalled_; });
  }
  bool was = w.signalled_;
  w.signalled_ = false;
  return was;
}

TimeSource& system_clock() {
  static SystemClock* clock = new SystemClock();  // never destroyed: used by detached tasks
  return *clock;
}

TimePoint FakeClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

bool FakeClock::wait(Waiter& w, std::optional<TimePoint> deadline) {
  bool sleeping = false;
  {
    std::lock_guard lock(mutex_);
    std::lock_guard waiter_lock(w.mutex_);
    w.timed_out_ = false;
    if (deadline && now_ >= *deadline) {
      w.timed_out_ = true;
    } else if (deadline) {
      sleeping_.push_back({&w, *deadline});
      sleeping = true;
    }
  }
  if (sleeping) changed_.notify_all();
  bool was;
  {
    // Only the waiter's own mutex is held here: advance() takes the clock's
    // mutex first and then this one, so the flags are the whole truth.
    std::unique_lock lock(w.mutex_);
    w.cv_.wait(lock, [&] { return w.signalled_ || w.timed_out_; });
    was = w.signalled_;
    w.signalled_ = false;
    w.timed_out_ = false;
  }
  if (sleeping) {
    {
      std::lock_guard lock(mutex_);
      auto it = std::find_if(sleeping_.begin(), sleeping_.end(), [&](const Sleeper& s) { return s.waiter == &w; });
      if (it != sleeping_.end()) sleeping_.erase(it);
    }
    changed_.notify_all();
  }
  return was;
}

void FakeClock::advance(Duration d) {
  std::lock_guard lock(mutex_);
  now_ += d;
  // Wake the sleepers whose time has come, while holding the clock's lock:
  // a sleeper cannot leave (and end its Waiter) before it takes that lock.
  for (const Sleeper& s : sleeping_) {
    if (now_ < s.deadline) continue;
    {
      std::lock_guard waiter_lock(s.waiter->mutex_);
      s.waiter->timed_out_ = true;
    }
    s.waiter->cv_.notify_all();
  }
}

size_t FakeClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleeping_.size();
}

bool FakeClock::wait_for_sleepers(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return sleeping_.size() >= n; });
}

void Waitable::attach(Waiter* w) {
  std::lock_guard lock(mutex_);
  waiters_.push_back(w);
}

void Waitable::detach(Waiter* w) {
  std::lock_guard lock(mutex_);
  auto it = std::find(waiters_.begin(), waiters_.end(), w);
  if (it != waiters_.end()) waiters_.erase(it);
}

void Waitable::wake_waiters() {
  // A waiter detaches under this lock before its stack frame ends, so every
  // pointer in the list is alive while the lock is held.
  std::lock_guard lock(mutex_);
  for (Waiter* w : waiters_) w->signal();
}

std::optional<size_t> wait_any(std::span<Waitable* const> items, std::optional<TimePoint> deadline, TimeSource& clock) {
  Waiter waiter;
  for (Waitable* item : items) item->attach(&waiter);
  std::optional<size_t> result;
  for (;;) {
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i]->poll()) {
        result = i;
        break;
      }
    }
    if (result) break;
    if (deadline && clock.now() >= *deadline) break;
    clock.wait(waiter, deadline);
  }
  for (Waitable* item : items) item->detach(&waiter);
  return result;
}

void WakeSignal::notify() {
  {
    std::lock_guard lock(mutex_);
    permit_ = true;
  }
  wake_waiters();
}

bool WakeSignal::poll() {
  std::lock_guard lock(mutex_);
  bool had = permit_;
  permit_ = false;
  return had;
}

bool WakeSignal::wait_for(Duration d, TimeSource& clock) {
  Waitable* items[] = {this};
  return wait_any(items, clock.now() + d, clock).has_value();
}

void WakeSignal::wait(TimeSource& clock) {
  Waitable* items[] = {this};
  wait_any(items, std::nullopt, clock);
}

void Event::set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  wake_waiters();
}

bool Event::is_set() {
  std::lock_guard lock(mutex_);
  return set_;
}

bool sleep_for(Duration d, TimeSource& clock, Event* cancel) {
  TimePoint deadline = clock.now() + d;
  if (!cancel) {
    Waiter waiter;
    while (clock.now() < deadline) clock.wait(waiter, deadline);
    return true;
  }
  Waitable* items[] = {cancel};
  return !wait_any(items, deadline, clock).has_value();
}

void Task::wait() const {
  if (!ended_) return;
  Waitable* items[] = {ended_.get()};
  wait_any(items, std::nullopt);
}

bool Task::wait_for(Duration d, TimeSource& clock) const {
  if (!ended_) return true;
  Waitable* items[] = {ended_.get()};
  return wait_any(items, clock.now() + d, clock).has_value();
}

// Who hears of a pool's failed tasks; its workers share it with the pool,
// which they may outlive. Read under its own lock, only when a task threw.
// (Not in an anonymous namespace: the pool's shared state, a member type of
// the public class, holds one.)
class Failures {
 public:
  void set(std::function<void(const std::string&)> handler) {
    auto shared = std::make_shared<const std::function<void(const std::string&)>>(std::move(handler));
    std::lock_guard lock(mutex_);
    handler_ = std::move(shared);
  }

  bool run(const std::function<void()>& task) const {
    try {
      task();
      return true;
    } catch (const std::exception& e) {
      report(e.what());
    } catch (...) {
      report("of an unknown type");
    }
    return false;
  }

 private:
  void report(const char* what) const noexcept {
    std::shared_ptr<const std::function<void(const std::string&)>> handler;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
    }
    try {
      std::string text = std::string("a task ended with an exception: ") + what;
      if (handler && *handler) {
        (*handler)(text);
        return;
      }
      std::fprintf(stderr, "%s\n", text.c_str());
    } catch (...) {
      // Out of memory even for the text: the fixed words still go out.
      std::fputs("a task ended with an exception\n", stderr);
    }
  }

  mutable std::mutex mutex_;  // guards handler_ only
  std::shared_ptr<const std::function<void(const std::string&)>> handler_;
};

struct WorkerPool::Shared {
  std::mutex mutex;
  std::condition_variable cv;
  std::condition_variable became_idle;  // `pending` fell to 0
  std::deque<std::function<void()>> queue;
  size_t pending = 0;  // tasks queued or running
  size_t threads = 0;
  size_t idle = 0;
  bool stopping = false;
  std::chrono::milliseconds idle_timeout;
  size_t max_threads = 1;
  size_t kept = 0;  // idle workers that never end
  const std::shared_ptr<Failures> failures = std::make_shared<Failures>();
};

namespace {

// `task` with its handle: the handle ends once the task has run (through
// `guarded`, which hears what it throws) and what it captured is gone, so a
// starter that waited may end what the task reached.
std::function<void()> with_end(std::function<void()> task, std::shared_ptr<Event> ended,
                               std::function<bool(const std::function<void()>&)> guarded) {
  return [task = std::move(task), ended = std::move(ended), guarded = std::move(guarded)]() mutable {
    guarded(task);
    task = nullptr;
    ended->set();
  };
}

}  // namespace

WorkerPool::WorkerPool(std::chrono::milliseconds idle_timeout, size_t max_threads, size_t kept)
    : shared_(std::make_shared<Shared>()) {
  shared_->idle_timeout = idle_timeout;
  shared_->max_threads = std::max<size_t>(max_threads, 1);
  shared_->kept = kept;
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->cv.notify_all();
  // Workers hold the shared state themselves and leave when the queue is
  // empty; running tasks are not waited for.
}

Task WorkerPool::spawn(std::function<void()> task) {
  std::shared_ptr<Shared> s = shared_;
  auto ended = std::make_shared<Event>();
  Task handle(ended);
  bool need_thread;
  {
    std::lock_guard lock(s->mutex);
    s->queue.push_back(with_end(std::move(task), std::move(ended),
                                [f = s->failures](const std::function<void()>& t) { return f->run(t); }));
    ++s->pending;
    // A new worker only while the idle ones cannot take the whole queue
    // and the cap allows; otherwise the task waits for a free worker.
    need_thread = s->idle < s->queue.size() && s->threads < s->max_threads;
    if (need_thread) ++s->threads;
  }
  if (!need_thread) {
    s->cv.notify_one();
    return handle;
  }
  auto worker = [s] {
    std::unique_lock lock(s->mutex);
    for (;;) {
      if (!s->queue.empty()) {
        auto job = std::move(s->queue.front());
        s->queue.pop_front();
        lock.unlock();
        s->failures->run(job);
        job = nullptr;  // destroy captured state outside the pool lock
        lock.lock();
        if (--s->pending == 0) s->became_idle.notify_all();
        continue;
      }
      if (s->stopping) break;
      ++s->idle;
      auto has_work = [&] { return !s->queue.empty() || s->stopping; };
      // A kept worker waits with no timeout to wake it.
      const bool woke = s->threads <= s->kept ? (s->cv.wait(lock, has_work), true)
                                              : s->cv.wait_for(lock, s->idle_timeout, has_work);
      --s->idle;
      // One whose wait ran out while the others' ending made it a kept one
      // goes round and waits again.
      if (!woke && s->threads > s->kept) break;
    }
    --s->threads;
  };
  try {
    std::thread(std::move(worker)).detach();
  } catch (const std::system_error&) {
    // No thread could be made: the task stays queued for a running worker.
    std::lock_guard lock(s->mutex);
    --s->threads;
  }
  return handle;
}

size_t WorkerPool::threads() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads;
}

size_t WorkerPool::idle() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->idle;
}

size_t WorkerPool::queued() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->queue.size();
}

void WorkerPool::set_failure_handler(std::function<void(const std::string&)> handler) {
  shared_->failures->set(std::move(handler));
}

bool WorkerPool::run_guarded(const std::function<void()>& task) const { return shared_->failures->run(task); }

bool WorkerPool::wait_idle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->became_idle.wait_for(lock, limit, [&] { return shared_->pending == 0; });
}

Task spawn_thread(std::function<void()> task) {
  auto ended = std::make_shared<Event>();
  Task handle(ended);
  auto shared = std::make_shared<std::function<void()>>(with_end(
      std::move(task), std::move(ended), [](const std::function<void()>& t) { return pool().run_guarded(t); }));
  try {
    std::thread([shared] { (*shared)(); }).detach();
  } catch (const std::system_error&) {
    (void)pool().spawn([shared] { (*shared)(); });
  }
  return handle;
}

WorkerPool& pool() {
  // Never destroyed: see the header.
  static WorkerPool* p = new WorkerPool(std::chrono::seconds(30), kMaxWorkers, kKeptIdleWorkers);
  return *p;
}

}  // namespace rt
