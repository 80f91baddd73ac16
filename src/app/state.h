#pragma once
// What the main page learns of the program (get_state), and how it changes
// the program-wide settings (set_settings).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/tray.h"
#include "commands/bridge.h"
#include "platform/json.h"
#include "shell/shell.h"

namespace app {

// The answer of get_state: 26 keys, camelCase.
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
  std::string sound;
  uint64_t interval = 0;
  uint64_t popup_secs = 0;
  std::string chat_side;
  bool auto_bonus = false, auto_drops = false;
  std::string lang;
  std::string version;
  bool emote_bttv = false, emote_7tv = false;
  bool multi_audio_both = false, multi_chat_both = false;
  bool hw_accel = false, adblock = false;
  uint32_t volume_boost = 100;
  bool mod_view = false, unlimited_tabs = false;
  std::vector<std::string> streak_order;
  bool hw_accel_active = true;
  bool autostart = false;
  bool loaded = false;
  json channels = json::array();

  json to_json() const;
};

// Built in one pass under the App lock; the autostart question is asked
// before the lock is taken (false when it fails).
StateSnapshot get_state(shell::Shell& shell, App& app);

// The keys of set_settings; an absent key leaves its setting alone.
struct SettingsChange {
  std::optional<std::string> sound;
  std::optional<uint64_t> interval;
  std::optional<uint64_t> popup_secs;
  std::optional<std::string> chat_side;
  std::optional<bool> auto_bonus, auto_drops, emote_bttv, emote_seventv;
  std::optional<std::string> lang;
  std::optional<bool> multi_audio_both, multi_chat_both, hw_accel, adblock;
  std::optional<uint32_t> volume_boost;
  std::optional<bool> mod_view, unlimited_tabs;

  // Reads the page keys in the bridge's order; the first bad one refuses.
  static Result<SettingsChange> from_args(const commands::Args& args);
};

// Applies the keys' rules (clamping and mapping, never refusing).
void apply_settings_change(Settings& settings, const SettingsChange& change);

// The whole command: apply under the lock (with LANG_EN, ADBLOCK and
// UNLIMITED_TABS), save, wake the poll for `interval`, relayout for
// `volumeBoost`, re-apply the chat add-ons for theirs, emit the state.
void set_settings(shell::Shell& shell, App& app, const SettingsChange& change);

}  // namespace app
