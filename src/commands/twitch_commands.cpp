// The sign-in commands.
#include "app/account.h"
#include "commands/dispatch.h"

namespace commands {

namespace {
Result<json> answer(Result<> r) {
  if (!r) return fail(r.error());
  return json(nullptr);
}
}  // namespace

void add_twitch_commands(Table& table) {
  table.define("start_login",
               [](Call& c) -> Result<json> { return answer(app::start_login(c.shell, c.shell.state<app::App>())); });
  table.define("cancel_login", [](Call& c) -> Result<json> {
    app::cancel_login(c.shell, *c.shell.state<app::App>());
    return json(nullptr);
  });
  table.define("open_login_page", [](Call& c) -> Result<json> {
    return answer(app::open_login_page(c.shell, *c.shell.state<app::App>()));
  });
  table.define("logout", [](Call& c) -> Result<json> {
    app::logout(c.shell, *c.shell.state<app::App>());
    return json(nullptr);
  });
}

}  // namespace commands
