// The channel list commands and following.
#include "app/app.h"
#include "commands/dispatch.h"
#include "live/channel_edits.h"
#include "live/follow.h"

namespace commands {

void add_live_commands(Table& table) {
  table.define("add_channel", [](Call& c) -> Result<json> {
    auto login = c.args.text("login");
    if (!login) return fail(login.error());
    if (auto added = live::add_channel(c.shell, *c.shell.state<app::App>(), *login); !added) return fail(added.error());
    return json(nullptr);
  });
  table.define("set_channel", [](Call& c) -> Result<json> {
    auto id = c.args.text("id");
    if (!id) return fail(id.error());
    auto enabled = c.args.opt_boolean("enabled");
    if (!enabled) return fail(enabled.error());
    auto sound = c.args.opt_text("sound");
    if (!sound) return fail(sound.error());
    auto auto_ = c.args.opt_boolean("auto");
    if (!auto_) return fail(auto_.error());
    live::set_channel(c.shell, *c.shell.state<app::App>(), *id, *enabled, *sound, *auto_);
    return json(nullptr);
  });
  table.define("remove_channel", [](Call& c) -> Result<json> {
    auto id = c.args.text("id");
    if (!id) return fail(id.error());
    live::remove_channel(c.shell, *c.shell.state<app::App>(), *id);
    return json(nullptr);
  });
  table.define("follow_channel", [](Call& c) -> Result<json> {
    auto id = c.args.id("id");
    if (!id) return fail(id.error());
    auto login = c.args.text("login");
    if (!login) return fail(login.error());
    auto follow = c.args.boolean("follow");
    if (!follow) return fail(follow.error());
    auto now = live::follow_channel(c.shell, *c.shell.state<app::App>(), *id, *login, *follow);
    if (!now) return fail(now.error());
    return json(*now);
  });
}

}  // namespace commands
