// The commands of the service's own web pages: whether they are signed in,
// and the windows over them (its web sign-in, a channel's subscribe page,
// the moderator view and the chat add-on's settings).
#include "commands/dispatch.h"
#include "config/app_config.h"
#include "twitch/records.h"
#include "viewer/viewer.h"
#include "viewer/web_session.h"

namespace commands {

void add_service_window_commands(Table& table) {
  table.add("viewer_twitch_login", Runs::Task, [](const Context& x) {
    return viewer::open_twitch_login_window(x.shell, config::get().web_origin + "/login");
  });
  // Whether the service's own pages are signed in (its sign-in cookie).
  table.add("twitch_web_status", Runs::Task,
            [](const Context& x) { return viewer::web_logged_in(x.shell, config::get().web_origin); });
  table.add("open_subscribe", Runs::Task, {"login"},
            [](const Context& x, const std::string& login) { return viewer::open_subscribe(x.shell, login); });
  table.add("open_mod_view", Runs::Task, {"login"}, [](const Context& x, const std::string& login) -> Result<> {
    auto checked = twitch::checked_login(login);
    if (!checked) return fail(checked.error());
    return viewer::open_mod_view_window(x.shell, *checked);
  });
  table.add("open_chat_settings", Runs::Task,
            [](const Context& x) { return viewer::open_chat_settings_window(x.shell); });
}

}  // namespace commands
