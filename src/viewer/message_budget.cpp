// The per-view budget of page messages. See message_budget.h.
#include "viewer/message_budget.h"

#include <algorithm>

namespace viewer {

namespace {
// Half a second earns 10 tokens. A clock that stepped back earns nothing, but takes no tokens away
// either.
double refill(double tokens, rt::Duration elapsed) {
  double earned = std::chrono::duration<double>(elapsed).count() * kMessagesPerSecond;
  return std::min<double>(kMessageBurst, tokens + std::max(0.0, earned));
}
}  // namespace

// A full bucket equals a new one, so dropping it loses no limit; one that warned within the last
// minute stays, or its next drop would be logged too early. The caller holds the mutex.
void MessageBudget::forget_idle(rt::TimePoint now) {
  std::erase_if(views_, [now](const auto& entry) {
    const Bucket& b = entry.second;
    return refill(b.tokens, now - b.refilled) >= kMessageBurst && (!b.warned || now - b.warned_at >= kDropWarnEvery);
  });
}

MessageBudget::Verdict MessageBudget::take(const std::string& view) {
  const rt::TimePoint now = clock_.now();
  std::lock_guard lock(mutex_);
  auto it = views_.find(view);
  if (it == views_.end()) {
    if (views_.size() >= kMaxBudgetViews) forget_idle(now);
    it = views_.emplace(view, Bucket{kMessageBurst, now, false, now, 0}).first;
  }
  Bucket& b = it->second;
  b.tokens = refill(b.tokens, now - b.refilled);
  b.refilled = now;
  if (b.tokens >= 1) {
    b.tokens -= 1;
    return {true, false, 0};
  }
  b.dropped++;
  // Further drops within the minute are only counted; the next warning reports their sum and
  // starts the count again.
  if (b.warned && now - b.warned_at < kDropWarnEvery) return {false, false, 0};
  b.warned = true;
  b.warned_at = now;
  size_t dropped = b.dropped;
  b.dropped = 0;
  return {false, true, dropped};
}

}  // namespace viewer
