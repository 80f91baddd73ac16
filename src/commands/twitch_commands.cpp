// The sign-in commands.
#include "app/account.h"
#include "commands/dispatch.h"

namespace commands {

void add_twitch_commands(Table& table) {
  // Hands over x.app itself, while the three commands below pass the object it points to, so the
  // two forms cannot be swapped.
  table.add("start_login", Runs::Task, [](const Context& x) { return app::start_login(x.shell, x.app); });
  table.add("cancel_login", Runs::Main, [](const Context& x) { app::cancel_login(x.shell, *x.app); });
  table.add("open_login_page", Runs::Task, [](const Context& x) { return app::open_login_page(x.shell, *x.app); });
  table.add("logout", Runs::Main, [](const Context& x) { app::logout(x.shell, *x.app); });
}

}  // namespace commands
