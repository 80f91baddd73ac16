#pragma once
// Following and unfollowing a channel from its tab: the service's own
// button is pressed in the tab's stream page, then the REST API is asked,
// a few times, whether the change has taken effect.
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/result.h"
#include "shell/shell.h"

namespace app {
struct App;
}

namespace live {

inline constexpr int kFollowChecks = 12;
inline constexpr auto kFollowCheckGap = std::chrono::milliseconds(700);

// Follows (`follow` true) or unfollows the channel `login` in the stream
// page of slot `id`. Answers whether the user follows the channel as last
// seen, or the opposite of `follow` when no check succeeded. Nobody
// signed in: "Kirjaudu ensin."/"Log in first." before the page is touched.
// Then the followed list is refetched at the next poll, which runs at once.
// Waits on App::clock; runs as a task.
Result<bool> follow_channel(shell::Shell& shell, app::App& app, uint32_t id, const std::string& login, bool follow);

}  // namespace live
