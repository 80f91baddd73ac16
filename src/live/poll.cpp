#include "live/poll.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/account.h"
#include "app/app.h"
#include "app/instance.h"
#include "app/records.h"
#include "app/state.h"
#include "app/tray.h"
#include "live/popup.h"
#include "live/tabs.h"
#include "log/log.h"
#include "platform/text.h"

namespace live {

rt::Duration poll_wait(uint64_t interval_secs) {
  return std::chrono::seconds(interval_secs >= 31 ? interval_secs : 30);
}

namespace {

// A channel that has just gone live, gathered under the lock and raised
// after it is released.
struct GoLiveEvent {
  twitch::LiveStream stream;
  std::string sound;
  std::string image;
};

// The sign-in that a pass started with is still the stored one. A pass
// that outlives its sign-in (sign-out, another account) stores nothing.
bool same_sign_in(const app::AppState& st, const std::string& user_id) {
  return st.settings.auth && st.settings.auth->user_id == user_id;
}

// Followed rows in the service's order (a row listed twice stays twice),
// then the hand-added channels that are not among them, each id once.
std::vector<app::Channel> merge_channels(const std::vector<twitch::FollowedChannel>& followed,
                                         const std::vector<app::Manual>& manual) {
  std::vector<app::Channel> out;
  out.reserve(followed.size() + manual.size());
  std::unordered_set<std::string> seen;
  seen.reserve(followed.size() + manual.size());
  for (const auto& f : followed) {
    seen.insert(f.id);
    app::Channel c;
    c.id = f.id;
    c.login = f.login;
    c.name = f.name;
    out.push_back(std::move(c));
  }
  for (const auto& m : manual) {
    if (!seen.insert(m.id).second) continue;
    app::Channel c;
    c.id = m.id;
    c.login = m.login;
    c.name = m.name;
    c.manual = true;
    out.push_back(std::move(c));
  }
  return out;
}

// Stable, by the lower-cased name compared as bytes.
void sort_by_name(std::vector<app::Channel>& rows) {
  std::vector<std::string> keys;
  keys.reserve(rows.size());
  for (const app::Channel& c : rows) keys.push_back(platform::lower_text(c.name));
  std::vector<size_t> order(rows.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<app::Channel> sorted;
  sorted.reserve(rows.size());
  for (size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

// The channel list anew. The error of the first read that failed, when one
// did; nothing but the avatar is stored then.
PassResult refetch_list(app::App& app, twitch::Service& service, const std::string& user_id,
                        const std::vector<app::Manual>& manual, bool& stale_sign_in) {
  bool need_avatar = false;
  {
    auto st = app.state.lock();
    need_avatar = st->avatar.empty();
  }
  if (need_avatar) {
    // A failure leaves the avatar empty; the next refetch tries again.
    if (auto user = service.me()) {
      auto st = app.state.lock();
      if (same_sign_in(*st, user_id)) st->avatar = user->profile_image_url;
    } else if (!user.error().is_expired()) {
      vlog::warn("poll: the user's own image could not be read: " + user.error().message());
    }
  }

  auto followed = service.followed_channels(user_id);
  if (!followed) return std::unexpected(std::move(followed.error()));
  std::vector<app::Channel> rows = merge_channels(*followed, manual);

  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const app::Channel& c : rows) ids.push_back(c.id);
  auto images = twitch::profile_images(service, ids);
  if (!images) return std::unexpected(std::move(images.error()));
  for (app::Channel& c : rows) {
    auto it = images->find(c.id);
    if (it != images->end()) c.image = it->second;
  }
  sort_by_name(rows);

  auto st = app.state.lock();
  if (!same_sign_in(*st, user_id)) {
    stale_sign_in = true;
    return {};
  }
  st->followed = std::move(rows);
  st->followed_at = app.clock.now();
  return {};
}

// Step 5, under the lock: the new live set and what follows from it.
std::vector<GoLiveEvent> bookkeeping(app::App& app, app::AppState& st, std::vector<twitch::LiveStream>& streams) {
  std::map<std::string, twitch::LiveStream> fresh;
  for (auto& s : streams) {
    std::string id = s.user_id;
    fresh.insert_or_assign(std::move(id), std::move(s));
  }
  const rt::TimePoint now = app.clock.now();

  for (const auto& [id, stream] : st.live) {
    if (!fresh.count(id)) st.offline_since[id] = now;
  }

  std::vector<GoLiveEvent> events;
  if (st.loaded) {
    std::unordered_map<std::string_view, const app::Channel*> first_row;
    for (const auto& [id, stream] : fresh) {
      if (st.live.count(id)) continue;
      auto off = st.offline_since.find(id);
      if (off != st.offline_since.end() && now - off->second < kShortBreak) continue;
      auto pref = st.settings.prefs.find(id);
      if (pref == st.settings.prefs.end() || !pref->second.enabled) continue;
      if (first_row.empty()) {
        first_row.reserve(st.followed.size());
        for (const app::Channel& c : st.followed) first_row.emplace(c.id, &c);
      }
      GoLiveEvent e;
      e.stream = stream;
      e.sound = pref->second.sound.empty() ? st.settings.sound : pref->second.sound;
      auto row = first_row.find(id);
      if (row != first_row.end()) e.image = row->second->image;
      events.push_back(std::move(e));
    }
  }

  std::erase_if(st.offline_since,
                [&](const auto& entry) { return fresh.count(entry.first) || now - entry.second >= kOfflineMemory; });

  if (!st.auto_seen.empty()) {
    for (const app::Channel& c : st.followed) {
      if (fresh.count(c.id)) continue;
      auto off = st.offline_since.find(c.id);
      if (off == st.offline_since.end() || now - off->second >= kAutoSeenExpiry) st.auto_seen.erase(c.login);
    }
  }

  st.live = std::move(fresh);
  st.loaded = true;
  st.poll_failed = false;
  st.status.clear();
  return events;
}

// Step 6: how long the channels of raid-guest tabs have been offline.
void check_raid_guests(app::App& app, shell::Shell& shell, twitch::Service& service) {
  std::vector<std::string> logins = live::tabs(shell)->raid_guest_logins();
  if (logins.empty()) {
    auto st = app.state.lock();
    st->tab_offline_since.clear();
    return;
  }
  std::unordered_set<std::string> live;
  bool all_live = false;
  if (auto streams = service.streams_by_login(logins)) {
    for (const auto& s : *streams) live.insert(platform::lower_text(s.user_login));
  } else {
    all_live = true;  // a failed check must not close anybody's tab
    if (!streams.error().is_expired())
      vlog::warn("poll: the raid guests' live check failed: " + streams.error().message());
  }
  auto st = app.state.lock();
  const rt::TimePoint now = app.clock.now();
  for (const std::string& login : logins) {
    if (all_live || live.count(login)) {
      st->tab_offline_since.erase(login);
    } else {
      st->tab_offline_since.emplace(login, now);
    }
  }
  std::erase_if(st->tab_offline_since, [&](const auto& entry) {
    return std::find(logins.begin(), logins.end(), entry.first) == logins.end();
  });
}

}  // namespace

PassResult poll_once(app::App& app, shell::Shell& shell, const FetchFor& fetch_for) {
  // 1. Who is signed in, and whether the channel list is stale.
  std::string token, user_id;
  std::vector<app::Manual> manual;
  bool refetch = false;
  {
    auto st = app.state.lock();
    if (!st->settings.auth) return {};
    const rt::TimePoint now = app.clock.now();
    refetch = st->followed.empty() || !st->followed_at || now - *st->followed_at > kListMaxAge;
    token = st->settings.auth->access_token;
    user_id = st->settings.auth->user_id;
    manual = st->settings.manual;
  }
  // A failure that ends the pass is logged once, by the loop; those the
  // pass drops are logged here.
  twitch::HelixService service(fetch_for ? fetch_for(token)
                                         : twitch::helix_fetch(*app.client, token, twitch::LogFailures::No));

  // 2. The channel list anew.
  bool stale_sign_in = false;
  if (refetch) {
    auto done = refetch_list(app, service, user_id, manual, stale_sign_in);
    if (!done) return done;
    if (stale_sign_in) return {};
  }

  // 3. The followed channels' streams.
  auto streams = service.followed_streams(user_id);
  if (!streams) return std::unexpected(std::move(streams.error()));

  // 4. The hand-added channels' streams, those not already read.
  std::vector<std::string> hand_added;
  {
    auto st = app.state.lock();
    for (const app::Channel& c : st->followed) {
      if (c.manual) hand_added.push_back(c.id);
    }
  }
  if (!hand_added.empty()) {
    std::unordered_set<std::string_view> seen;
    for (const auto& s : *streams) seen.insert(s.user_id);
    std::erase_if(hand_added, [&](const std::string& id) { return seen.count(id) > 0; });
  }
  if (!hand_added.empty()) {
    auto more = service.streams_by_user_id(hand_added);
    if (!more) return std::unexpected(std::move(more.error()));
    streams->insert(streams->end(), std::make_move_iterator(more->begin()), std::make_move_iterator(more->end()));
  }

  // 5. Bookkeeping.
  std::vector<GoLiveEvent> events;
  {
    auto st = app.state.lock();
    if (!same_sign_in(*st, user_id)) return {};
    events = bookkeeping(app, *st, *streams);
  }

  // 6, 7. The viewer's automatic tabs.
  check_raid_guests(app, shell, service);
  live::tabs(shell)->reconcile_auto_tabs(app);

  // 8. The cards.
  for (GoLiveEvent& e : events) {
    app::PopupItem item;
    item.name = e.stream.user_name;
    item.login = e.stream.user_login;
    item.title = e.stream.title;
    item.game = e.stream.game_name;
    item.viewers = e.stream.viewer_count;
    item.image = std::move(e.image);
    push_popup(app, shell, std::move(item), e.sound);
  }
  return {};
}

void run_poll_loop(shell::Shell& shell, std::shared_ptr<app::App> app, LoopControl control) {
  auto pass = control.pass ? control.pass : [&shell, app] { return poll_once(*app, shell); };
  // A failed pass leaves its text and marks the live set as possibly stale.
  auto set_status = [&](const std::string& text) {
    auto st = app->state.lock();
    st->status = text;
    st->poll_failed = true;
  };
  // When the sign-in is next validated; it is checked before the first pass.
  rt::TimePoint validate_at = app->clock.now();
  auto validate = [&] {
    app::validate_sign_in(shell, *app);
    validate_at = app->clock.now() + twitch::kValidateEvery;
  };
  for (;;) {
    // The pages and the tray hear of a cycle only when it changed what they
    // show: an event makes the main page read and redraw everything, twice a
    // minute, on an idle evening.
    const json shown = app::get_state(shell, *app).to_json();
    app::resume_sign_in(*app);  // a sign-in whose key was not available yet
    if (app->clock.now() >= validate_at) validate();
    std::optional<std::string> token;
    {
      auto st = app->state.lock();
      if (st->settings.auth) token = st->settings.auth->access_token;
    }
    auto outcome = pass();
    if (!outcome) {
      const twitch::TwitchError& error = outcome.error();
      if (error.is_expired()) {
        // One renewal and one more pass; a refused renewal has set its own status.
        if (app::refresh_token(*app, token)) {
          auto again = pass();
          if (!again) set_status(again.error().message());
        }
      } else {
        vlog::write("WARN", "poll error: " + error.message());
        set_status(error.message());
      }
    }
    if (app::get_state(shell, *app).to_json() != shown) app::emit_state(shell);

    uint64_t interval = 0;
    {
      auto st = app->state.lock();
      interval = st->settings.interval_secs;
    }
    const rt::TimePoint deadline = app->clock.now() + poll_wait(interval);
    rt::Event never;
    rt::Waitable* items[] = {control.stop ? control.stop : &never, &app->poll_wake};
    for (;;) {
      auto woke = rt::wait_any(items, std::min(deadline, validate_at), app->clock);
      if (woke && *woke == 0) return;
      if (woke || app->clock.now() >= deadline) break;
      validate();  // its hour came within the wait
    }
  }
}

void poll_loop(shell::Shell& shell, std::shared_ptr<app::App> app) { run_poll_loop(shell, std::move(app)); }

}  // namespace live
