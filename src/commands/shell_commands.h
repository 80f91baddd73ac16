#pragma once
#include "commands/dispatch.h"

namespace commands {

// Takes every call from a page: the shell's own commands ("plugin:...")
// through the access list, the program's commands through the table.
// False only for a name that is neither.
bool dispatch(shell::Shell& shell, Table& table, shell::Invocation invocation);

}  // namespace commands
