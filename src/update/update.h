#pragma once
// Self-update: the periodic check and the pending update.
#include <mutex>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace update {

// The update state, shared through the shell; one lock per field.
struct UpdSt {
  std::mutex pending_mutex;
  std::optional<std::string> pending;  // the update found by the last check, ready to install
  std::mutex latest_mutex;
  std::optional<std::string> latest;  // the newest version announced
};

// Spawns the update task (first check 30 s after start, then daily).
void start(shell::Shell& shell);

}  // namespace update
