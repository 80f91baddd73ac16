// The application core's commands.
#include "app/housekeeping.h"
#include "app/state.h"
#include "commands/bridge.h"

namespace commands {

namespace {
std::shared_ptr<app::App> st(Call& c) { return c.shell.state<app::App>(); }
std::shared_ptr<platform::Desktop> desktop(Call& c) { return c.shell.state<platform::Desktop>(); }
Result<json> answer(Result<> r) {
  if (!r) return fail(r.error());
  return json(nullptr);
}
}  // namespace

void add_app_commands(Table& table) {
  table.define("get_state", [](Call& c) -> Result<json> { return app::get_state(c.shell, *st(c)).to_json(); });
  table.define("set_settings", [](Call& c) -> Result<json> {
    auto app = st(c);
    auto change = app::SettingsChange::from_args(c.args);
    if (!change) return fail(change.error());
    app::set_settings(c.shell, *app, *change);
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
