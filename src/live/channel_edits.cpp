/*
 * Edits the stored channel settings through app::change, passing one function that alters AppState
 * and a second that starts the follow-up work. Adding an unlisted channel, or removing one, clears
 * followed_at and wakes the poll, whose next pass rebuilds st.followed from the service's rows and
 * settings.manual. Preferences are keyed by channel id, so changing one needs no row in that list.
 */
#include "live/channel_edits.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/app.h"
#include "app/instance.h"
#include "app/records.h"
#include "app/settings.h"
#include "app/state.h"
#include "live/tabs.h"
#include "platform/text.h"
#include "twitch/service.h"

namespace live {

std::string normalise_login(const std::string& text) {
  std::string s = platform::trim_space(text);
  while (!s.empty() && s.back() == '/') s.pop_back();
  // Text made only of "@" becomes empty here; substr would throw on npos.
  size_t at = s.find_first_not_of('@');
  s = at == std::string::npos ? std::string() : s.substr(at);
  // Needs the trailing slashes gone, or the last segment would be empty: "site/Foo/" is "site/Foo"
  // by now and leaves "Foo".
  if (size_t slash = s.rfind('/'); slash != std::string::npos) s = s.substr(slash + 1);
  return platform::lower_text(s);
}

Result<> add_channel(shell::Shell& shell, app::App& app, const std::string& text) {
  const std::string login = normalise_login(text);
  if (login.empty()) return fail(app::tr("Anna kanavan nimi.", "Enter a channel name."));

  auto found = twitch::with_service(
      app, [&](twitch::Service& service, const twitch::Credentials&) { return service.user_by_login(login); });
  if (!found) return fail(found.error());
  // A record without an id names no channel we could keep.
  if (!*found || (*found)->id.empty()) {
    return fail(fmt::format(fmt::runtime(app::tr("Kanavaa \"{}\" ei löytynyt.", "Channel \"{}\" not found.")), login));
  }
  const twitch::TwitchUser& user = **found;

  app::change(
      shell, app,
      [&](app::AppState& st) {
        auto& settings = st.settings;
        // st.followed holds the hand-added rows too, once a pass has merged them in.
        bool listed = std::any_of(st.followed.begin(), st.followed.end(),
                                  [&](const app::Channel& c) { return c.id == user.id; });
        // Added by hand earlier but not yet in the list: one entry is enough.
        bool pending = std::any_of(settings.manual.begin(), settings.manual.end(),
                                   [&](const app::Manual& m) { return m.id == user.id; });
        if (!listed && !pending) {
          app::Manual m;
          m.id = user.id;
          m.login = user.login;
          m.name = user.display_name;
          settings.manual.push_back(std::move(m));
        }
        // Without a followed_at the woken pass refetches even if the list is younger than
        // kListMaxAge; a pending entry needs that as well.
        if (!listed) st.followed_at.reset();
        // Creates a missing entry; an existing one keeps its sound and automatic tab choice.
        settings.prefs[user.id].enabled = true;
      },
      [&] { app.poll_wake.notify(); });
  return {};
}

void set_channel(shell::Shell& shell, app::App& app, const std::string& id, std::optional<bool> enabled,
                 std::optional<std::string> sound, std::optional<bool> auto_) {
  app::change(
      shell, app,
      [&](app::AppState& st) {
        auto& settings = st.settings;
        std::optional<std::string> login;
        // auto_seen is keyed by login, not id, so the login has to come from the cached row.
        if (const app::Channel* c = st.channel_by_id(id)) login = platform::lower_text(c->login);
        bool existed = settings.prefs.count(id) > 0;
        app::Pref pref = existed ? settings.prefs[id] : app::Pref();
        if (enabled) pref.enabled = *enabled;
        if (sound) pref.sound = *sound;
        if (auto_) pref.auto_ = *auto_;
        // A missing entry is read as app::Pref() above, so dropping a default one loses nothing.
        if (pref == app::Pref()) {
          settings.prefs.erase(id);
        } else {
          settings.prefs[id] = std::move(pref);
        }
        if (auto_) {
          auto& order = settings.streak_order;
          if (*auto_) {
            // An id already in the order keeps its place.
            if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
          } else {
            std::erase(order, id);
          }
          if (login) st.auto_seen.erase(*login);
        }
        app::sync_streak_order(settings);
      },
      [&] {
        if (auto_) live::tabs(shell)->reconcile_auto_tabs_task();
      });
}

void remove_channel(shell::Shell& shell, app::App& app, const std::string& id) {
  app::change(
      shell, app,
      [&](app::AppState& st) {
        auto& settings = st.settings;
        std::erase_if(settings.manual, [&](const app::Manual& m) { return m.id == id; });
        // A channel that is also followed stays listed, but without an entry the poll raises no
        // card for it.
        settings.prefs.erase(id);
        app::sync_streak_order(settings);
        st.followed_at.reset();
      },
      [&] { app.poll_wake.notify(); });
}

}  // namespace live
