// The self-update commands: the check at the user's request, and the
// installation of the update it found.
#include "commands/dispatch.h"
#include "update/update.h"

namespace commands {

void add_update_commands(Table& table) {
  table.add("check_update", Runs::Task, [](const Context& x) { return update::check(x.shell); });
  // Whether "Update now" can install here; a copy built from source is told
  // how to update instead.
  table.add("update_installable", Runs::Main, [](const Context&) { return update::installs_updates(); });
  // Answers only on failure in effect: a success restarts the program.
  table.add("install_update", Runs::Task, [](const Context& x) { return update::install(x.shell); });
}

}  // namespace commands
