#pragma once
// What the main page learns of the program (get_state), and the one way a
// change of what the program keeps is made (change).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/json.h"
#include "shell/shell.h"

namespace app {

// The answer of get_state: 30 keys, camelCase.
struct StateSnapshot {
  struct User {
    std::string login, name, image;
  };
  struct LoginPending {
    std::string code, uri;
  };
  bool client_id_set = true;
  std::optional<User> user;
  std::optional<LoginPending> login_pending;
  std::string status;
  std::string version;
  json settings = json::object();  // the rows of the setting table, by their state keys
  bool hw_accel_active = true;
  bool autostart = false;
  bool loaded = false;
  bool poll_failed = false;
  // Where the user's ad-blocking script goes, and whether one is there.
  std::string adblock_file;
  bool adblock_present = false;
  json defaults = json::object();  // every setting's default, by its state key
  json channels = json::array();

  json to_json() const;
};

// Built in one pass under the App lock; the autostart question is asked
// before the lock is taken (false when it fails).
StateSnapshot get_state(shell::Shell& shell, App& app);

// Tells that what the pages show changed: publishes "state" (the pages call
// get_state again, the tray rebuilds its menu) and sends "viewer-state".
// Any thread, no lock held.
void emit_state(shell::Shell& shell);

// One change of what the program keeps: `edit` runs under the App lock,
// then the settings are saved (no lock held), then `after` runs (what must
// follow the save but come before the pages hear of it), and then the
// pages and the tray are told. Call it with no lock held.
void change(shell::Shell& shell, App& app, const std::function<void(AppState&)>& edit,
            const std::function<void()>& after = {});

// A failed save of the settings is tried again this long after it, when no
// change has saved them first: often enough to keep what the user did once
// the disk has room again, seldom enough to cost nothing while it has none.
inline constexpr std::chrono::seconds kSaveRetry{30};

// The user's side of saves that fail (a full or read-only disk): when they
// start failing, the main page shows it once in the user's language, and a
// thread of its own saves again every kSaveRetry until a save succeeds;
// then the text goes. Every change saves too. Call once at start-up,
// before `app` is shared.
void watch_saves(shell::Shell& shell, const std::shared_ptr<App>& app);
// What the main page shows while saves fail.
std::string save_trouble_text();

}  // namespace app
