// The commands of the service's own web pages: whether they are signed in,
// and the windows over them (its web sign-in, a channel's subscribe page,
// the moderator view and the chat add-on's settings).
#include "commands/dispatch.h"
#include "config/app_config.h"
#include "discover/discover.h"
#include "viewer/viewer.h"
#include "viewer/web_session.h"

namespace commands {

namespace {
Result<json> null_or(Result<> done) {
  if (!done) return fail(done.error());
  return json(nullptr);
}
}  // namespace

void add_service_window_commands(Table& table) {
  table.define("viewer_twitch_login", [](Call& c) -> Result<json> {
    return null_or(viewer::open_twitch_login_window(c.shell, config::get().web_origin + "/login"));
  });
  // Whether the service's own pages are signed in (its sign-in cookie).
  table.define("twitch_web_status",
               [](Call& c) -> Result<json> { return json(viewer::web_logged_in(c.shell, config::get().web_origin)); });
  table.define("open_subscribe", [](Call& c) -> Result<json> {
    auto login = c.args.text("login");
    if (!login) return fail(login.error());
    return null_or(viewer::open_subscribe(c.shell, *login));
  });
  table.define("open_mod_view", [](Call& c) -> Result<json> {
    auto login = c.args.text("login");
    if (!login) return fail(login.error());
    auto checked = discover::mod_view_login(*login);
    if (!checked) return fail(checked.error());
    return null_or(viewer::open_mod_view_window(c.shell, *checked));
  });
  table.define("open_chat_settings",
               [](Call& c) -> Result<json> { return null_or(viewer::open_chat_settings_window(c.shell)); });
}

}  // namespace commands
