// A stream page that lands on another channel (a raid, a link in the page):
// the slot follows it, or gives way to the tab that already shows it.
#include <algorithm>

#include <fmt/format.h>

#include "app/app.h"
#include "log/log.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "twitch/service.h"
#include "viewer/inner.h"
#include "viewer/navigation.h"
#include "viewer/viewer.h"

namespace viewer {

namespace {

bool flamed(app::App& app, const std::string& login) {
  auto st = app.state.lock();
  const app::Channel* c = st->channel_by_login(login, true);
  if (!c) return false;
  auto pref = st->settings.prefs.find(c->id);
  return pref != st->settings.prefs.end() && pref->second.auto_;
}

// Makes `s` show `login`; the log line of an automatic slot's raid.
void retarget(ViewerState& v, Slot& s, const std::string& login, bool is_flamed) {
  const std::string old = s.login;
  bool automatic = s.auto_kind != AutoKind::Manual;
  if (automatic && !is_flamed) ++v.raid_counter;
  s.login = s.name = login;
  s.image.clear();
  s.offline = false;
  if (automatic && is_flamed) {
    s.auto_kind = AutoKind::Streak;
    s.raid_seq = 0;
    vlog::info(fmt::format("streak raid -> flamed channel: {} -> {}", old, login));
  } else if (automatic) {
    s.auto_kind = AutoKind::RaidGuest;
    s.raid_seq = v.raid_counter;
    vlog::info(fmt::format("streak raid -> raid guest: {} -> {}", old, login));
  }
}

}  // namespace

rt::Task refresh_slot_profile(shell::Shell& shell, uint32_t id, const std::string& login) {
  return rt::spawn([&shell, id, login] {
    app::App& app = get(shell)->app();
    std::optional<std::pair<std::string, std::string>> found;
    {
      auto st = app.state.lock();
      if (const app::Channel* c = st->channel_by_login(login)) found = {c->name, c->image};
    }
    if (!found) {
      auto user = twitch::with_service(
          app, [&](twitch::Service& service, const twitch::Credentials&) { return service.user_by_login(login); });
      if (!user || !*user) return;
      found = {(*user)->display_name, (*user)->profile_image_url};
    }
    {
      auto v = get(shell)->lock();
      for (Slot& s : v->slots) {
        // A slot that moved on meanwhile keeps what it has.
        if (s.id == id && s.login == login) {
          s.name = found->first;
          s.image = found->second;
        }
      }
    }
    relayout(shell);
  });
}

void follow_page_channel(shell::Shell& shell, uint32_t id, const std::string& text) {
  auto login = twitch::checked_login(text, kPageLoginMinBytes);
  if (!login) return;
  const bool is_flamed = flamed(get(shell)->app(), *login);
  enum class Then { Nothing, Retargeted, Close } then = Then::Nothing;
  bool automatic = false;
  {
    auto v = get(shell)->lock();
    Slot* at = find_slot(*v, id);
    // The page names the channel the slot already shows, whatever the case
    // the slot keeps its login in: nothing moves, the chat is not reloaded.
    if (!at || platform::lower_text(at->login) == *login) return;
    automatic = at->auto_kind != AutoKind::Manual;
    auto other = std::find_if(v->slots.begin(), v->slots.end(),
                              [&](const Slot& s) { return s.id != id && s.login == *login; });
    bool in_pair = at->child || at->partner;
    if (in_pair || other == v->slots.end() || (!automatic && other->child)) {
      retarget(*v, *at, *login, is_flamed);
      then = Then::Retargeted;
    } else if (automatic) {
      vlog::info(fmt::format("raid dedup (auto): {} -> {} already open", at->login, *login));
      then = Then::Close;
    } else {
      vlog::info(fmt::format("raid dedup (manual): {} -> {} switching to tab {}", at->login, *login, other->id));
      if (other->auto_kind == AutoKind::RaidGuest) {
        other->auto_kind = AutoKind::Manual;
        other->raid_seq = 0;
      }
      if (v->active == id) v->active = other->id;
      then = Then::Close;
    }
  }
  if (then == Then::Close) {
    close_tab(shell, id);
    reconcile_auto_tabs_task(shell);
    return;
  }
  const std::string chat = chat_label(id);
  if (shell.has_webview(chat)) (void)shell.navigate(chat, chat_page_url(*login));
  relayout(shell);
  if (automatic) reconcile_auto_tabs_task(shell);
  refresh_slot_profile(shell, id, *login);
}

}  // namespace viewer
