#pragma once
// What a page of a window that nobody sees (hidden, or minimised) is not
// sent until the window shows again. Waking the page's process for each of
// them costs more than everything else such a program does, and a page that
// asks again once it shows looks just as one that heard every event.
//
// Only events that tell the page to ask again (events::asks_again) wait, and
// only in a window that holds the program's own pages alone: where a window
// also holds service pages (a stream tab, heard while minimised), its page
// steers them (it reloads a tab whose channel went live), so it hears every
// event. Both backends keep this rule with this record, one per page.
#include <string>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "shell/events.h"

namespace shell {

class HeldEvents {
 public:
  using Event = std::pair<std::string, json>;  // name, payload

  // Whether `event` may wait for a page of a window that nobody sees.
  static bool may_wait(const std::string& event) { return events::asks_again(event); }

  // Keeps the event: the latest of each name, in the order they were last
  // raised, so a page hears each once and in the order the newest came.
  void hold(const std::string& event, const json& payload) {
    std::erase_if(held_, [&](const Event& e) { return e.first == event; });
    held_.emplace_back(event, payload);
  }
  bool empty() const { return held_.empty(); }
  // What waited, oldest first; the record is empty afterwards.
  std::vector<Event> take() { return std::exchange(held_, {}); }

 private:
  std::vector<Event> held_;  // at most one per name: a handful
};

}  // namespace shell
