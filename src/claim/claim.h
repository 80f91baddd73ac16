#pragma once
// The auto-claim task: channel-points bonuses in the open chats and drops
// in a hidden inventory page.
#include "shell/shell.h"

namespace claim {

// Spawns the auto-claim task once, detached, for the life of the process.
void start(shell::Shell& shell);

}  // namespace claim
