// The application core's commands.
#include "app/actions.h"
#include "app/setting_table.h"
#include "app/state.h"
#include "commands/dispatch.h"
#include "viewer/viewer.h"

namespace commands {

namespace {
std::shared_ptr<app::App> st(Call& c) { return c.shell.state<app::App>(); }
std::shared_ptr<platform::Desktop> desktop(Call& c) { return c.shell.state<platform::Desktop>(); }
// Whether an optional argument was given, its value stored in `out`.
template <class T, class U>
Result<bool> take(Result<std::optional<T>> value, U& out) {
  if (!value) return fail(value.error());
  if (!*value) return false;
  out = std::move(**value);
  return true;
}
Result<json> answer(Result<> r) {
  if (!r) return fail(r.error());
  return json(nullptr);
}

// One key of set_settings, read as its setting's type.
Result<bool> read_key(const Args& a, const char* key, std::string& out) { return take(a.opt_text(key), out); }
Result<bool> read_key(const Args& a, const char* key, uint64_t& out) { return take(a.opt_integer(key), out); }
Result<bool> read_key(const Args& a, const char* key, uint32_t& out) { return take(a.opt_small_integer(key), out); }
Result<bool> read_key(const Args& a, const char* key, bool& out) { return take(a.opt_boolean(key), out); }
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
  table.define("get_state", [](Call& c) -> Result<json> { return app::get_state(c.shell, *st(c)).to_json(); });
  table.define("set_settings", [](Call& c) -> Result<json> {
    auto app = st(c);
    auto change = settings_change(c.args);
    if (!change) return fail(change.error());
    set_settings(c.shell, *app, *change);
    return json(nullptr);
  });
  table.define("set_autostart", [](Call& c) -> Result<json> {
    auto on = c.args.boolean("on");
    if (!on) return fail(on.error());
    return answer(app::set_autostart(c.shell, *desktop(c), *on));
  });
  table.define("refresh_now", [](Call& c) -> Result<json> {
    app::refresh_now(*st(c));
    return json(nullptr);
  });
  table.define("restart_app", [](Call& c) -> Result<json> {
    app::restart_app(c.shell, *st(c));
    return json(nullptr);  // the process is on its way out
  });
  table.define("take_splash", [](Call& c) -> Result<json> { return json(app::take_splash(*st(c))); });
  table.define("open_log_dir", [](Call& c) -> Result<json> {
    auto app = st(c);
    return answer(app::open_log_dir(*desktop(c), *app));
  });
  table.define("open_website", [](Call& c) -> Result<json> {
    app::open_website(*desktop(c));
    return json(nullptr);
  });
  table.define("copy_text", [](Call& c) -> Result<json> {
    auto text = c.args.text("text");
    if (!text) return fail(text.error());
    return answer(app::copy_text(*desktop(c), *text));
  });
  table.define("ui_lang", [](Call&) -> Result<json> { return json(app::ui_lang()); });
}

}  // namespace commands
