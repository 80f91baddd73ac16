#pragma once
// A value behind one plain, non-reentrant lock.
//
// Reaching the value requires holding the lock: `auto st = guarded.lock();
// st->field = ...;` and the lock is released when `st` goes out of scope.
// Two rules are enforced because breaking them is always a programming
// error: taking the lock twice on one thread (which would deadlock), and
// taking it after a holder left by an exception (the value may be half
// changed). Both stop the process.
//
// Each lock has a name. Where the lock-order check is built in (debug builds,
// and the test builds, which define VIMBLE_LOCK_ORDER_CHECK), taking a second
// Guarded lock while one is held stops the process with both names: the
// program never needs two of them at once (the App state lock and the viewer
// lock in particular are never held together), and holding two is how a
// deadlock between threads starts.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#if !defined(NDEBUG) && !defined(VIMBLE_LOCK_ORDER_CHECK)
#define VIMBLE_LOCK_ORDER_CHECK 1
#endif

namespace platform {

[[noreturn]] inline void lock_fatal(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::fflush(stderr);
  std::_Exit(1);
}

#ifdef VIMBLE_LOCK_ORDER_CHECK
// The name of the Guarded lock this thread holds; null when it holds none.
inline thread_local const char* held_guarded_lock = nullptr;

[[noreturn]] inline void lock_order_fatal(const char* taking, const char* holding) {
  std::fprintf(stderr, "lock order: taking \"%s\" while holding \"%s\"\n", taking, holding);
  std::fflush(stderr);
  std::_Exit(1);
}
#endif

template <class T>
class Guarded {
 public:
  class Ref {
   public:
    Ref(Ref&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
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
#ifdef VIMBLE_LOCK_ORDER_CHECK
      held_guarded_lock = nullptr;
#endif
      owner_->mutex_.unlock();
      owner_ = nullptr;
    }
    Guarded* owner_;
    int exceptions_;
  };

  // The name appears in the messages of the checks: say whose lock it is.
  explicit Guarded(const char* name) : name_(name) {}
  Guarded(const char* name, T value) : name_(name), value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Ref lock() {
    if (holder_.load() == std::this_thread::get_id()) lock_fatal("lock taken twice on one thread");
#ifdef VIMBLE_LOCK_ORDER_CHECK
    if (held_guarded_lock) lock_order_fatal(name_, held_guarded_lock);
#endif
    mutex_.lock();
    if (poisoned_.load()) lock_fatal("lock poisoned: a holder failed while holding it");
    holder_.store(std::this_thread::get_id());
#ifdef VIMBLE_LOCK_ORDER_CHECK
    held_guarded_lock = name_;
#endif
    return Ref(this);
  }

  const char* name() const { return name_; }

 private:
  const char* name_;
  std::mutex mutex_;
  std::atomic<std::thread::id> holder_{};
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace platform
