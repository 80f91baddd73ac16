// The self-update commands: the check at the user's request, and the
// installation of the update it found.
#include "commands/dispatch.h"
#include "update/update.h"

namespace commands {

void add_update_commands(Table& table) {
  table.define("check_update", [](Call& c) -> Result<json> {
    auto info = update::check(c.shell);
    if (!info) return fail(info.error());
    return json::parse(info->to_json().dump());
  });
  // Whether "Update now" can install here; a copy built from source is told
  // how to update instead.
  table.define("update_installable", [](Call&) -> Result<json> { return json(update::installs_updates()); });
  // Answers only on failure in effect: a success restarts the program.
  table.define("install_update", [](Call& c) -> Result<json> {
    auto done = update::install(c.shell);
    if (!done) return fail(done.error());
    return json(nullptr);
  });
}

}  // namespace commands
