#pragma once
// The one application object, shared by every command, task and handler.
// Start-up makes it and hands it, with what it holds, to each subsystem.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/globals.h"
#include "app/records.h"
#include "app/settings.h"
#include "platform/guarded.h"
#include "platform/http.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "twitch/records.h"
#include "twitch/session.h"

namespace platform {
class Desktop;
}

namespace app {

class Tabs;

// Plays a notification sound spec ("file:" + a path, or a system sound
// name) and returns at once. Start-up gives the App live's player
// (live/sounds.h); a test, a recorder.
using SoundPlayer = std::function<void(const std::string& spec)>;

// The changing part of the program's state, behind App::state's lock.
struct AppState {
  Settings settings;                   // the running settings; the file is a copy
  std::vector<app::Channel> followed;  // followed plus hand-added channels, by name
  std::string status;                  // what the main page shows of the last failure
  std::vector<app::PopupItem> popups;  // cards waiting for the notification page
  std::string avatar;                  // the signed-in user's profile image
  std::optional<twitch::PendingLogin> pending_login;
  std::optional<rt::TimePoint> followed_at;                // absent: refetch the list at the next poll
  std::optional<rt::TimePoint> bounds_saved_at;            // last throttled save of the window bounds
  std::map<std::string, twitch::LiveStream> live;          // channel id -> its stream
  std::map<std::string, rt::TimePoint> offline_since;      // channel id -> out of the live set since
  std::set<std::string> auto_seen;                         // lower-case logins the user closed
  std::map<std::string, rt::TimePoint> tab_offline_since;  // raid-guest login -> offline since
  uint64_t login_gen = 0;
  bool loaded = false;       // a poll completed since start, sign-in or sign-out
  bool poll_failed = false;  // the last poll pass failed: the live set may be out of date
  bool splash = true;        // the main page still has to play its start animation

  // The channel list's first row of `id`; none when the list lacks it.
  const Channel* channel_by_id(std::string_view id) const {
    auto it = std::find_if(followed.begin(), followed.end(), [&](const Channel& c) { return c.id == id; });
    return it == followed.end() ? nullptr : &*it;
  }
  // The channel list's first row of `login`, byte for byte; with `lowered`,
  // the first whose login lower-cased is `login` (given in lower case).
  const Channel* channel_by_login(std::string_view login, bool lowered = false) const {
    auto it = std::find_if(followed.begin(), followed.end(), [&](const Channel& c) {
      return lowered ? platform::lower_text(c.login) == login : c.login == login;
    });
    return it == followed.end() ? nullptr : &*it;
  }
  // The name and image a tab of `login` shows: the channel list's when it
  // has the login, else the ones given (the login when no name was given).
  std::pair<std::string, std::string> listed_name_image(
      const std::string& login, const std::optional<std::string>& name, const std::optional<std::string>& image) const {
    if (const Channel* c = channel_by_login(login)) return {c->name, c->image};
    return {name.value_or(login), image.value_or("")};
  }
};

// Rules of the lock: hold it only to read, change or copy fields; never
// across a wait (timer, network, a task, a page, a dialog, an event); never
// together with the viewer's lock; never while calling a function that
// takes it itself (save_settings, update_tray, get_state, push_popup, ...).
// Taking it twice on one thread, or after a holder failed, stops the
// process.
//
// The App is also the token store of the program's one sign-in: the
// renewal and the retry rule of twitch/session.h take it as it is (its
// side of them is in app/account.cpp).
struct App final : twitch::TokenStore {
  // `initial` holds the settings as they are at the start of the run.
  App(std::filesystem::path data_dir, std::shared_ptr<http::Client> client, AppState initial,
      rt::TimeSource& clock = rt::system_clock(), SoundPlayer play_sound = {})
      : data_dir(std::move(data_dir)),
        client(std::move(client)),
        hw_accel_this_run(initial.settings.hw_accel),
        state("App state", std::move(initial)),
        clock(clock),
        play_sound(std::move(play_sound)) {}

  const std::filesystem::path data_dir;        // settings.json, vimble.log live here
  const std::shared_ptr<http::Client> client;  // the process's one HTTP client
  // Whether the web views of this run have hardware acceleration: the
  // setting as the run started with it (start-up hands the web engine the
  // same), since a change of it takes effect with the next start.
  const bool hw_accel_this_run;
  platform::Guarded<AppState> state;
  rt::WakeSignal poll_wake;  // wakes the live poll loop before its interval ends
  rt::TimeSource& clock;     // the monotonic clock of every instant in AppState
  SaveHealth saves;          // whether settings.json can be written now
  // The notification sounds; none plays nothing (tests that hear none).
  const SoundPlayer play_sound;
  // The command line "Restart now" starts with: this start's, less its
  // one-time switches. Set by start-up before App is shared; read-only after.
  std::vector<std::string> restart_args;
  // This start's whole command line (the program path first), as given.
  std::vector<std::string> start_args;
  // The desktop's tray, opener, clipboard and file chooser; none in tests
  // that need none. Set by start-up before App is shared; read-only after.
  std::shared_ptr<platform::Desktop> desktop;
  // The viewer's tabs as this floor sees them (app/tabs.h). Set by start-up
  // once the viewer is made, before any window shows; read-only after.
  std::shared_ptr<Tabs> tabs;

 private:
  Result<twitch::Credentials> credentials() override;
  std::optional<twitch::StoredTokens> tokens() override;
  bool apply_renewal(const std::string& sent, const twitch::Renewal& answer) override;
  const http::Client& http_client() override { return *client; }
};

}  // namespace app
