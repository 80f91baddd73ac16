#pragma once
// The live poll: keeps the followed and hand-added channels' live state.
#include <memory>

#include "shell/shell.h"

namespace app {
struct App;
}

namespace live {

// The long-lived poll task; never returns once polling is in place.
void poll_loop(shell::Shell& shell, std::shared_ptr<app::App> app);

}  // namespace live
