// The channel list commands and following.
#include "app/app.h"
#include "commands/dispatch.h"
#include "live/channel_edits.h"
#include "live/follow.h"

namespace commands {

// Registers the channel list commands: adding and following run as tasks, while set_channel and
// remove_channel run inside the invoke handler's call and answer null, as their lambdas return
// nothing.
void add_live_commands(Table& table) {
  table.add("add_channel", Runs::Task, {"login"},
            [](const Context& x, const std::string& login) { return live::add_channel(x.shell, *x.app, login); });
  // A page may send just the id and one setting: the others then arrive as empty optionals.
  table.add("set_channel", Runs::Main, {"id", "enabled", "sound", "auto"},
            [](const Context& x, const std::string& id, std::optional<bool> enabled, std::optional<std::string> sound,
               std::optional<bool> automatic) { live::set_channel(x.shell, *x.app, id, enabled, sound, automatic); });
  table.add("remove_channel", Runs::Main, {"id"},
            [](const Context& x, const std::string& id) { live::remove_channel(x.shell, *x.app, id); });
  // This id must be a JSON integer from 0 to 4294967295, unlike the string id of set_channel and
  // remove_channel.
  table.add("follow_channel", Runs::Task, {"id", "login", "follow"},
            [](const Context& x, uint32_t id, const std::string& login, bool follow) {
              return live::follow_channel(x.shell, *x.app, id, login, follow);
            });
}

}  // namespace commands
