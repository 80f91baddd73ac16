#pragma once
// The channel list commands: add a channel by hand, tune one channel's
// notification, sound and automatic tab, remove a hand-added channel. They
// change the settings; the next poll pass brings the cached list in line.
#include <optional>
#include <string>

#include "platform/result.h"
#include "shell/shell.h"

namespace app {
struct App;
}

namespace live {

// What the user typed for a channel, as a login: trimmed, trailing "/"
// and leading "@" removed, the last path segment of an address, in lower
// case. Empty when nothing is left.
std::string normalise_login(const std::string& text);

// Looks the channel up and switches its notifications on; a channel that is
// neither followed nor already added by hand joins the hand-added list.
// Wakes the poll. Fails with a text ready to show.
Result<> add_channel(shell::Shell& shell, app::App& app, const std::string& text);

// Changes the given parts of one channel's preference; a preference back at
// its defaults is dropped. Keeps the streak order in line. Main thread.
void set_channel(shell::Shell& shell, app::App& app, const std::string& id, std::optional<bool> enabled,
                 std::optional<std::string> sound, std::optional<bool> auto_);

// Drops a hand-added channel and the channel's preference; wakes the poll.
// Main thread.
void remove_channel(shell::Shell& shell, app::App& app, const std::string& id);

}  // namespace live
