// The application core's commands.
#include "app/actions.h"
#include "app/setting_table.h"
#include "app/state.h"
#include "commands/dispatch.h"
#include "viewer/viewer.h"

namespace commands {

namespace {

// One key of set_settings, read as its setting's type: whether it was
// given, its value stored in `out`.
template <class T>
Result<bool> read_key(const Args& a, const char* key, T& out) {
  auto value = a.get<std::optional<T>>(key);
  if (!value) return fail(value.error());
  if (!*value) return false;
  out = std::move(**value);
  return true;
}
Result<bool> read_key(const Args&, const char*, std::vector<std::string>&) { return false; }  // no such key

// The keys of set_settings in the table's order, so that the first bad key
// is the one named.
Result<app::SettingsChange> settings_change(const Args& a) {
  app::SettingsChange change;
  for (const app::Setting& row : app::setting_table()) {
    if (!row.change_key) continue;
    auto given = std::visit([&](const auto& f) { return read_key(a, row.change_key, change.values.*f.member); },
                            row.field);
    if (!given) return fail(given.error());
    if (*given) change.given.push_back(&row);
  }
  return change;
}

// The whole command: apply under the lock, save, then what the change sets
// off (waking the poll, laying the viewer out again, the chat add-ons),
// then the state to the pages.
void set_settings(shell::Shell& shell, app::App& app, const app::SettingsChange& change) {
  unsigned effects = app::kNoEffect;
  bool bttv = false, seventv = false;
  app::change(
      shell, app,
      [&](app::AppState& st) {
        effects = app::apply_settings_change(st.settings, change);
        bttv = st.settings.emote_bttv;
        seventv = st.settings.emote_7tv;
      },
      [&] {
        if (effects & app::kWakePoll) app.poll_wake.notify();
        if (effects & app::kRelayout) viewer::relayout(shell);
        if (effects & app::kAddons) viewer::apply_emote_addons(shell, bttv, seventv, true);
      });
}

}  // namespace

void add_app_commands(Table& table) {
  table.add("get_state", Runs::Main, [](const Context& x) { return app::get_state(x.shell, *x.app); });
  table.add("set_settings", Runs::Main, [](const Context& x, const Args& a) -> Result<> {
    auto change = settings_change(a);
    if (!change) return fail(change.error());
    set_settings(x.shell, *x.app, *change);
    return {};
  });
  table.add("set_autostart", Runs::Main, {"on"},
            [](const Context& x, bool on) { return app::set_autostart(x.shell, *x.desktop, on); });
  table.add("refresh_now", Runs::Main, [](const Context& x) { app::refresh_now(*x.app); });
  // The process is on its way out; the page still hears null.
  table.add("restart_app", Runs::Main, [](const Context& x) { app::restart_app(x.shell, *x.app); });
  table.add("take_splash", Runs::Main, [](const Context& x) { return app::take_splash(*x.app); });
  table.add("open_log_dir", Runs::Main, [](const Context& x) { return app::open_log_dir(*x.desktop, *x.app); });
  table.add("open_website", Runs::Main, [](const Context& x) { app::open_website(*x.desktop); });
  table.add("copy_text", Runs::Main, {"text"},
            [](const Context& x, const std::string& text) { return app::copy_text(*x.desktop, text); });
  table.add("ui_lang", Runs::Main, [](const Context&) { return app::ui_lang(); });
}

}  // namespace commands
