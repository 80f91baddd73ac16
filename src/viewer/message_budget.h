#pragma once
// How many "vimble:" messages each web view may send: a budget kept on the
// native side per view label, so it survives the page's reloads and
// navigations (a budget inside the document starts afresh with each new
// one). It refills at kMessagesPerSecond up to kMessageBurst; a message
// beyond it is dropped, and the first drop in each kDropWarnEvery of a view
// asks for one log line.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "platform/runtime.h"

namespace viewer {

using namespace std::chrono_literals;

// A page sends "hello" once per document and a few more as the user moves
// around; twenty a second is far beyond any page of ours, ...
inline constexpr int kMessagesPerSecond = 20;
// ...and a burst of forty covers a page that loads and reports at once.
inline constexpr int kMessageBurst = 40;
// A flooding view is logged at most once a minute.
inline constexpr rt::Duration kDropWarnEvery = 60s;
// Views whose budget is full again are forgotten once this many are kept,
// so a long run of opened and closed tabs keeps no record without end.
inline constexpr size_t kMaxBudgetViews = 256;

class MessageBudget {
 public:
  explicit MessageBudget(rt::TimeSource& clock = rt::system_clock()) : clock_(clock) {}

  struct Verdict {
    bool allowed = false;
    bool warn = false;   // dropped, and the view's first drop this minute
    size_t dropped = 0;  // dropped since the last warning, this one included (with warn)
    bool operator==(const Verdict&) const = default;
  };
  // One message of `view`. [any]
  Verdict take(const std::string& view);

 private:
  struct Bucket {
    double tokens = kMessageBurst;
    rt::TimePoint refilled;
    bool warned = false;
    rt::TimePoint warned_at;
    size_t dropped = 0;
  };
  void forget_idle(rt::TimePoint now);

  rt::TimeSource& clock_;
  std::mutex mutex_;
  std::map<std::string, Bucket> views_;
};

}  // namespace viewer
