// The automatic tabs: the watch-streak order they follow, bringing them in
// line with the live state, and the copy of the slots the live poll reads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>

#include <fmt/format.h>

#include "app/app.h"
#include "app/settings.h"
#include "app/state.h"
#include "app/tray.h"
#include "log/log.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "shell/events.h"
#include "viewer/viewer.h"

namespace viewer {

// The lock lasts until the copy is made, so callers walk the slots without holding the viewer's
// lock.
std::vector<Slot> slot_copy(shell::Shell& shell) { return get(shell)->lock()->slots; }

// The viewer's lock is dropped before the window is asked whether it is visible. A failed answer
// counts as not visible.
Snapshot snapshot(shell::Shell& shell) {
  Snapshot s;
  {
    auto v = get(shell)->lock();
    s.slots = v->slots;
    s.active = v->active;
  }
  auto visible = shell.is_visible("main");
  s.main_visible = visible && *visible;
  return s;
}

namespace {

// The service counts this many streams of a viewer at once.
constexpr size_t kWatchedStreams = 2;
// A streak tab or raid guest whose channel has been offline this long
// closes; a shorter gap (a stream restarting) keeps it.
constexpr auto kOfflineGrace = std::chrono::seconds(180);

// A live channel from the streak order that may get a tab; `login` is lower-case, so it compares
// with the sets built below.
struct Candidate {
  std::string login, name, image;
};

bool signed_in(app::App& app) {
  auto st = app.state.lock();
  return st->loaded && st->settings.auth;
}

// Decides under the state lock, then acts without it. Offline automatic tabs close first; tabs
// that must stay take their share of the two streams; streak channels fill what is left in their
// order, and raid guests get the remainder. With one live manual tab, the first streak channel
// without a tab that must stay gets the other place and off-screen guests go.
void one_pass(shell::Shell& shell, app::App& app) {
  // Signed out (or not loaded yet) there is nothing to do: the main thread
  // is not asked about its window for nothing.
  if (!signed_in(app)) return;
  Snapshot snap = snapshot(shell);
  std::set<std::string> live_logins;
  std::vector<uint32_t> close_list;
  std::vector<Candidate> candidates;
  {
    auto st = app.state.lock();
    // Asked again because the lock was released while the snapshot was taken, and the sign-in may
    // have changed meanwhile.
    if (!st->loaded || !st->settings.auth) return;
    app::sync_streak_order(st->settings);
    for (const auto& [id, stream] : st->live) live_logins.insert(platform::lower_text(stream.user_login));
    const auto now = app.clock.now();
    for (const Slot& s : snap.slots) {
      std::string login = platform::lower_text(s.login);
      // A streak tab that is not live stays only while a recorded offline time is younger than the
      // grace; with no known channel or no record it closes at once. A raid guest is the reverse:
      // without a record it stays.
      if (s.auto_kind == AutoKind::Streak) {
        if (live_logins.count(login)) continue;
        if (const app::Channel* c = st->channel_by_login(login, true)) {
          auto since = st->offline_since.find(c->id);
          if (since != st->offline_since.end() && now - since->second < kOfflineGrace) continue;
        }
        close_list.push_back(s.id);
      } else if (s.auto_kind == AutoKind::RaidGuest) {
        auto since = st->tab_offline_since.find(login);
        if (since != st->tab_offline_since.end() && now - since->second >= kOfflineGrace) close_list.push_back(s.id);
      }
    }
    for (const std::string& id : st->settings.streak_order) {
      auto stream = st->live.find(id);
      if (stream == st->live.end()) continue;
      std::string login = platform::lower_text(stream->second.user_login);
      // A channel in auto_seen is no candidate, so its streak tab, if off screen and not popped,
      // is evicted below.
      if (st->auto_seen.count(login)) continue;
      const app::Channel* channel = st->channel_by_id(id);
      std::string image = channel ? channel->image : "";
      candidates.push_back({login, stream->second.user_name, image});
    }
  }
  for (uint32_t id : close_list) {
    vlog::info(fmt::format("streak: closing offline auto tab {}", id));
    close_tab(shell, id);
  }
  // The closed tabs must not count below, and the active slot may have changed with them.
  if (!close_list.empty()) snap = snapshot(shell);

  std::optional<uint32_t> active_partner;
  for (const Slot& s : snap.slots) {
    if (snap.active == s.id) active_partner = s.partner;
  }
  std::set<std::string> occupied;
  size_t occupied_count = 0;
  std::vector<Slot> streaks, guests;
  for (const Slot& s : snap.slots) {
    std::string login = platform::lower_text(s.login);
    // An offline slot uses up none of the streams, unless the live list already shows its channel
    // as live.
    bool counts = !s.offline || live_logins.count(login);
    bool on_screen = snap.main_visible && (snap.active == s.id || active_partner == s.id);
    // These tabs are never evicted by this pass, whatever opened them. Their logins are remembered
    // so that a streak channel already shown here is not wanted a second time.
    if (s.auto_kind == AutoKind::Manual || s.popped || on_screen) {
      occupied.insert(login);
      if (counts) ++occupied_count;
    } else if (s.auto_kind == AutoKind::RaidGuest) {
      guests.push_back(s);
    } else {
      streaks.push_back(s);
    }
  }
  // Three counted tabs give 0 here; a plain subtraction would wrap to a huge size_t.
  size_t free = occupied_count >= kWatchedStreams ? 0 : kWatchedStreams - occupied_count;
  std::vector<Candidate> desired;
  for (const Candidate& c : candidates) {
    if (desired.size() >= free) break;
    if (!occupied.count(c.login)) desired.push_back(c);
  }
  std::set<std::string> desired_logins;
  for (const Candidate& c : desired) desired_logins.insert(c.login);
  std::vector<uint32_t> evict;
  size_t kept = 0;
  for (const Slot& s : streaks) {
    if (desired_logins.count(platform::lower_text(s.login))) {
      ++kept;
      continue;
    }
    vlog::info(fmt::format("streak: evicting lower-priority tab {} ({})", s.id, s.login));
    evict.push_back(s.id);
  }
  std::stable_sort(guests.begin(), guests.end(), [](const Slot& a, const Slot& b) {
    return a.raid_seq != b.raid_seq ? a.raid_seq < b.raid_seq : a.id < b.id;
  });
  // Guests with the lowest raid_seq go first. With two places free and one streak wanted, room is
  // 1, so of three guests the first two close and the last stays. The size test in the loop keeps
  // its subtraction from wrapping.
  size_t room = free > desired.size() ? free - desired.size() : 0;
  for (size_t i = 0; guests.size() > room && i < guests.size() - room; ++i) {
    vlog::info(fmt::format("streak: evicting raid guest tab {} ({})", guests[i].id, guests[i].login));
    evict.push_back(guests[i].id);
  }
  // Evictions come before openings, so the places are free when new tabs take them.
  for (uint32_t id : evict) close_tab(shell, id);

  if (kept >= desired.size()) return;
  std::set<std::string> open_logins;
  for (const Slot& s : slot_copy(shell)) open_logins.insert(platform::lower_text(s.login));
  for (const Candidate& c : desired) {
    if (open_logins.count(c.login)) continue;
    vlog::info(fmt::format("streak: opening {}", c.login));
    {
      // Looked up once more right before opening, as a tab may have appeared since open_logins was
      // built. The lock is released before open_tab runs.
      auto v = get(shell)->lock();
      bool open = std::any_of(v->slots.begin(), v->slots.end(), [&](const Slot& s) { return s.login == c.login; });
      if (open) continue;
    }
    auto opened = open_tab(shell, c.login, c.name, c.image, true);
    bool tell = false;
    {
      auto v = get(shell)->lock();
      if (opened) {
        v->auto_failures_told.erase(c.login);
      } else {
        // A failure is told once per login and slot count: with three slots open, repeats stay
        // silent until the count changes, say to two. A successful opening forgets the entry, so a
        // later failure is told afresh.
        auto [at, first] = v->auto_failures_told.try_emplace(c.login, v->slots.size());
        tell = first || at->second != v->slots.size();
        at->second = v->slots.size();
      }
    }
    if (tell) {
      vlog::warn(fmt::format("streak open failed for {}: {}", c.login, opened.error()));
      shell.emit(events::kViewerError, opened.error());
    }
  }
}

}  // namespace

// Only one caller at a time runs passes, on its own thread; another just leaves a request and
// returns at once, before its pass is done.
void reconcile_auto_tabs(shell::Shell& shell, app::App& app) {
  auto viewer = get(shell);
  for (;;) {
    if (viewer->pass_running.exchange(true)) {
      // The running pass goes round again for this request.
      viewer->pass_rerun.store(true);
      return;
    }
    do {
      // Cleared before the pass, not after: a request made while the pass runs then survives and
      // brings another round.
      viewer->pass_rerun.store(false);
      one_pass(shell, app);
    } while (viewer->pass_rerun.load());
    viewer->pass_running.store(false);
    // A request that came just before the flag dropped is not lost.
    if (!viewer->pass_rerun.load()) return;
  }
}

// Ids without the auto_ preference are dropped, and a repeated id keeps its first place. With a, b
// and c stored and flagged, a page that sends only b gets b, a, c.
void set_streak_order(shell::Shell& shell, app::App& app, const std::vector<std::string>& ids) {
  app::change(shell, app, [&](app::AppState& st) {
    std::set<std::string> seen;
    std::vector<std::string> order;
    auto keep = [&](const std::string& id) {
      auto p = st.settings.prefs.find(id);
      if (p != st.settings.prefs.end() && p->second.auto_ && seen.insert(id).second) order.push_back(id);
    };
    // The ids given first; then those of the stored order the page did not
    // list, so a partial list loses nothing; then any flamed id left over.
    for (const std::string& id : ids) keep(id);
    for (const std::string& id : st.settings.streak_order) keep(id);
    st.settings.streak_order = std::move(order);
    app::sync_streak_order(st.settings);
  });
  reconcile_auto_tabs_task(shell);
}

// The task holds the shell by reference, so the shell must outlive it.
void reconcile_auto_tabs_task(shell::Shell& shell) {
  rt::spawn([&shell] { reconcile_auto_tabs(shell, get(shell)->app()); });
}

}  // namespace viewer
