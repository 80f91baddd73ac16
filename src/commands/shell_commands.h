#pragma once
#include "commands/dispatch.h"

namespace commands {

// Takes every call from a page: the shell's own commands ("plugin:...")
// through the access list, the program's commands through the table.
// False only for a name that is neither.
bool dispatch(Table& table, shell::Invocation invocation);

// Makes the program's table over `context` and hands the shell's page calls
// to `dispatch` over it. Call it on the main thread before any page loads.
void install(Context context);

}  // namespace commands
