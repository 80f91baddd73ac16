/*
 * Builds the snapshot the pages read, makes changes to the kept record, and reports saves that
 * fail. A change edits the state under the App lock, releases it, saves, and then emits events;
 * pages answer those by asking for a fresh snapshot. The save watcher joins in through the shared
 * status text, which it sets and clears under the same lock and the snapshot copies out.
 */
#include "app/state.h"

#include "app/channels_json.h"
#include "app/setting_table.h"
#include "config/app_config.h"
#include "log/log.h"
#include "platform/desktop.h"
#include "platform/runtime.h"
#include "shell/events.h"

namespace app {

void emit_state(shell::Shell& shell) {
  shell.publish(events::kState, nullptr);
  shell.emit(events::kViewerState, nullptr);
}

json StateSnapshot::to_json() const {
  json o = json::object();
  o["clientIdSet"] = client_id_set;
  o["user"] = user ? json{{"login", user->login}, {"name", user->name}, {"image", user->image}} : json(nullptr);
  o["loginPending"] = login_pending ? json{{"code", login_pending->code}, {"uri", login_pending->uri}} : json(nullptr);
  o["status"] = status;
  o["version"] = version;
  // Setting rows land flat beside the fixed keys, not nested. A row whose key equals a fixed one
  // would replace a value set above, or be replaced by one set below, so state keys must stay
  // distinct.
  for (const auto& [key, value] : settings.items()) o[key] = value;
  o["hwAccelActive"] = hw_accel_active;
  o["autostart"] = autostart;
  o["loaded"] = loaded;
  o["pollFailed"] = poll_failed;
  o["adblockFile"] = adblock_file;
  o["adblockPresent"] = adblock_present;
  o["defaults"] = defaults;
  o["channels"] = channels;
  return o;
}

StateSnapshot get_state(shell::Shell&, App& app) {
  bool autostart = false;
  if (app.desktop) {
    auto on = app.desktop->autostart_enabled();
    autostart = on && *on;
  }
  StateSnapshot s;
  s.client_id_set = config::get().client_id_set();
  s.version = config::get().version.text();
  s.hw_accel_active = app.hw_accel_this_run;
  s.autostart = autostart;
  const std::filesystem::path adblock = app.data_dir / kAdblockFile;
  s.adblock_file = adblock.string();
  std::error_code ec;
  // If the file vanishes between the two calls, file_size sets ec and returns the largest value,
  // so it counts as absent. A file of exactly kAdblockMaxBytes still counts as present.
  s.adblock_present = std::filesystem::is_regular_file(adblock, ec) &&
                      std::filesystem::file_size(adblock, ec) <= kAdblockMaxBytes && !ec;
  for (const Setting& row : setting_table()) {
    std::visit([&](const auto& f) { s.defaults[row.state_key] = f.fallback; }, row.field);
  }

  // Held until the return, so channels, user, status and settings all come from the same moment.
  auto st = app.state.lock();
  s.channels = app::channel_list_json(*st);
  const Settings& set = st->settings;
  if (set.auth) s.user = StateSnapshot::User{set.auth->login, set.auth->display_name, st->avatar};
  if (st->pending_login) {
    s.login_pending = StateSnapshot::LoginPending{st->pending_login->user_code, st->pending_login->verification_uri};
  }
  s.status = st->status;
  for (const Setting& row : setting_table()) {
    std::visit([&](const auto& f) { s.settings[row.state_key] = set.*f.member; }, row.field);
  }
  s.loaded = st->loaded;
  s.poll_failed = st->poll_failed;
  return s;
}

void change(shell::Shell& shell, App& app, const std::function<void(AppState&)>& edit,
            const std::function<void()>& after) {
  {
    auto st = app.state.lock();
    edit(*st);
  }
  // The block above must have ended: save_settings takes the App lock itself. A failed save stops
  // nothing here, since the edit already applies to the running settings.
  save_settings(app);
  if (after) after();
  emit_state(shell);
}

namespace {
constexpr const char* kSaveTroubleFi =
    "Asetuksia ei voi tallentaa: levy on täynnä tai kirjoitussuojattu. Muutokset ovat voimassa, kunnes Vimble "
    "suljetaan, ja tallennusta yritetään uudelleen.";
constexpr const char* kSaveTroubleEn =
    "Settings cannot be saved: the disk is full or read-only. Your changes apply until Vimble is closed, and "
    "saving is tried again.";
}  // namespace

std::string save_trouble_text() { return tr(kSaveTroubleFi, kSaveTroubleEn); }

void watch_saves(shell::Shell& shell, const std::shared_ptr<App>& app) {
  // Counts the spells of failing saves: a retry thread ends with its spell.
  auto spell = std::make_shared<std::atomic<uint64_t>>(0);
  // The callback is stored inside the App, so a shared pointer here would keep the App alive
  // forever. The shell is held by reference and must outlive it.
  app->saves.on_change = [&shell, weak = std::weak_ptr<App>(app), spell](bool failing) {
    auto app = weak.lock();
    if (!app) return;
    {
      auto st = app->state.lock();
      if (failing) {
        // Only the two save texts are cleared, so a status set by something else meanwhile
        // survives.
        st->status = save_trouble_text();
      } else if (st->status == kSaveTroubleFi || st->status == kSaveTroubleEn) {  // the language may have changed
        st->status.clear();
      }
    }
    if (!failing) vlog::info("settings saved again");
    emit_state(shell);
    if (!failing) return;
    // Example: the first failure makes spell 1. If saves recover and fail again within 30 seconds,
    // spell 2 starts its own thread, and the first wakes, sees 2 instead of 1 and ends.
    const uint64_t mine = ++*spell;
    rt::spawn_thread([weak, spell, mine] {
      for (;;) {
        rt::TimeSource* clock = nullptr;
        {
          auto app = weak.lock();
          if (!app) return;
          clock = &app->clock;
        }
        rt::sleep_for(kSaveRetry, *clock);
        auto app = weak.lock();
        if (!app || spell->load() != mine || !app->saves.failing.load()) return;
        // A repeated failure does not call on_change again, so this loop keeps retrying without
        // starting more threads.
        save_settings(*app);
        if (!app->saves.failing.load()) return;
      }
    });
  };
}

}  // namespace app
