#pragma once
// A value behind one plain, non-reentrant lock.
//
// Reaching the value requires holding the lock: `auto st = guarded.lock();
// st->field = ...;` and the lock is released when `st` goes out of scope.
// Two rules are enforced because breaking them is always a programming
// error: taking the lock twice on one thread (which would deadlock), and
// taking it after a holder left by an exception (the value may be half
// changed). Both stop the process.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

[[noreturn]] inline void lock_fatal(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::fflush(stderr);
  std::_Exit(1);
}

template <class T>
class Guarded {
 public:
  class Ref {
   public:
    Ref(Ref&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref& operator=(Ref&&) = delete;
    ~Ref() { release(); }

    T* operator->() const { return &owner_->value_; }
    T& operator*() const { return owner_->value_; }
    // Releases before the end of the scope; the Ref is empty afterwards.
    void unlock() { release(); }

   private:
    friend class Guarded;
    explicit Ref(Guarded* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    void release() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
      owner_->holder_.store(std::thread::id());
      owner_->mutex_.unlock();
      owner_ = nullptr;
    }
    Guarded* owner_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Ref lock() {
    if (holder_.load() == std::this_thread::get_id()) lock_fatal("lock taken twice on one thread");
    mutex_.lock();
    if (poisoned_.load()) lock_fatal("lock poisoned: a holder failed while holding it");
    holder_.store(std::this_thread::get_id());
    return Ref(this);
  }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> holder_{};
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace platform
