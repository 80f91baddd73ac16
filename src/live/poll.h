#pragma once
// The live poll: keeps the followed and hand-added channels' live state.
//
// One long-lived task runs a pass at once, then after every interval
// (interval_secs, at least 30 s), or earlier when App::poll_wake is
// notified. A pass refetches the channel list when it is stale, reads which
// channels are live, keeps the went-offline bookkeeping, and raises a card
// for each channel with notifications on that has just gone live. Every
// instant comes from App::clock.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/runtime.h"
#include "shell/shell.h"
#include "twitch/helix.h"
#include "twitch/service.h"

namespace app {
struct App;
}

namespace live {

using PassResult = std::expected<void, twitch::TwitchError>;

// The wait between passes: interval_secs when it is 31 or more, else 30 s.
rt::Duration poll_wait(uint64_t interval_secs);

// The rules of the pass.
inline constexpr auto kListMaxAge = std::chrono::seconds(600);       // older: refetch the channel list
inline constexpr auto kShortBreak = std::chrono::seconds(600);       // back live sooner: no card
inline constexpr auto kAutoSeenExpiry = std::chrono::seconds(180);   // offline this long: forget auto_seen
inline constexpr auto kOfflineMemory = std::chrono::seconds(86400);  // offline_since entries kept this long

// Makes the requests of one pass for the access token copied at its start;
// the pass reads through a twitch::HelixService on them. Empty: the REST
// helper on the App's client.
using FetchFor = std::function<twitch::Fetch(const std::string& access_token)>;

// One pass. Success when nobody is signed in (nothing is asked then);
// otherwise the first error that ended it early. Takes the App lock itself,
// in short spells; call it with no lock held, one pass at a time.
PassResult poll_once(app::App& app, shell::Shell& shell, const FetchFor& fetch_for = {});

// How a loop is run; the defaults are the program's.
struct LoopControl {
  std::function<PassResult()> pass;  // empty: poll_once on the loop's App and shell
  rt::Event* stop = nullptr;         // when set, the loop returns at its next wait
};

// The loop. A pass that meets an expired sign-in renews the token once and
// runs again; a failure goes to `status` (and, unless it was the retry or
// an expired sign-in, to the log as one "poll error: ..." line: the pass's
// own reads write none). The state events follow a cycle that changed the
// state snapshot; an unchanged one sends none.
//
// The loop also validates the stored sign-in (app::validate_sign_in):
// before its first pass, then every twitch::kValidateEvery, also in the
// middle of a wait, which then goes on to its own end.
void run_poll_loop(shell::Shell& shell, std::shared_ptr<app::App> app, LoopControl control = {});

// The program's one poll task: started once by start-up; never returns.
void poll_loop(shell::Shell& shell, std::shared_ptr<app::App> app);

}  // namespace live
