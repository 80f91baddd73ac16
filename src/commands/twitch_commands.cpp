// The sign-in commands.
#include "commands/bridge.h"
#include "twitch/device.h"
#include "twitch/session.h"

namespace commands {

namespace {
Result<json> answer(Result<> r) {
  if (!r) return fail(r.error());
  return json(nullptr);
}
}  // namespace

void add_twitch_commands(Table& table) {
  table.define("start_login", [](Call& c) -> Result<json> {
    return answer(twitch::start_login(c.shell, c.shell.state<app::App>()));
  });
  table.define("cancel_login", [](Call& c) -> Result<json> {
    twitch::cancel_login(c.shell, *c.shell.state<app::App>());
    return json(nullptr);
  });
  table.define("open_login_page", [](Call& c) -> Result<json> {
    return answer(twitch::open_login_page(c.shell, *c.shell.state<app::App>()));
  });
  table.define("logout", [](Call& c) -> Result<json> {
    twitch::logout(c.shell, *c.shell.state<app::App>());
    return json(nullptr);
  });
}

}  // namespace commands
