#pragma once
// Everything the program keeps between runs: one record, stored as pretty
// JSON in "settings.json" in the data folder. Read once at start-up, written
// whole after every change.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/tokens.h"
#include "platform/json.h"
#include "platform/result.h"

namespace app {

struct App;

// Per-channel preferences, keyed by the channel's user id.
struct Pref {
  bool enabled = false;  // raise a go-live card with sound
  std::string sound;     // sound spec; empty: the global sound
  bool auto_ = false;    // file key "auto": a streak channel (automatic tab)
  bool operator==(const Pref&) const = default;
};

// A channel added by hand.
struct Manual {
  std::string id;
  std::string login;
  std::string name;
  bool operator==(const Manual&) const = default;
};

// The stored sign-in. In memory the tokens are always plain; in the file
// they are sealed (see tokens.h).
struct Auth {
  std::string access_token;
  std::string refresh_token;
  std::string user_id;
  std::string login;
  std::string display_name;
  bool operator==(const Auth&) const = default;
};

// The main window's geometry in physical pixels: outer position, inner
// size; when maximized, the bounds it had before.
struct WindowBounds {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool maximized = false;
  bool operator==(const WindowBounds&) const = default;
};

// The members' initial values are the defaults: Settings() is the default
// record. Field order is the file's key order.
struct Settings {
  std::optional<Auth> auth;
  std::map<std::string, Pref> prefs;
  std::vector<Manual> manual;
  std::string sound = "win:Default";
  uint64_t interval_secs = 60;
  uint64_t popup_secs = 10;
  std::string chat_side = "right";
  bool auto_bonus = true;
  bool auto_drops = true;
  bool emote_bttv = true;
  bool emote_7tv = true;
  std::string lang;  // "fi", "en", or empty while not settled
  bool multi_audio_both = false;
  bool multi_chat_both = false;
  bool hw_accel = true;
  bool adblock = false;
  uint32_t volume_boost = 100;
  bool mod_view = false;
  bool unlimited_tabs = false;
  std::vector<std::string> streak_order;
  std::optional<WindowBounds> window;
  bool operator==(const Settings&) const = default;
};

// Decodes the file's bytes. Strict: one JSON object, no byte-order mark,
// only whitespace after it, no duplicate key in any record, exact types
// and widths. Missing keys of Settings, Pref and WindowBounds take their
// defaults; Manual and Auth need every key. Tokens are returned as stored.
// The error names where the fault is, never a value.
Result<Settings> decode_settings(std::string_view bytes);

// The file's form: two-space indentation, every key in declared order, no
// line break at the end; the tokens sealed by `vault`.
Result<std::string> encode_settings(const Settings& settings, TokenVault& vault);

// Turns stored tokens into plain ones. A sealed token that cannot be
// opened drops the sign-in (false is returned then).
bool open_tokens(Settings& settings, TokenVault& vault);

inline constexpr size_t kMaxSettingsFile = 16 * 1024 * 1024;

// Reads "settings.json" in `data_dir`; never fails. A missing file gives the
// defaults. A file that cannot be read or decoded also gives the defaults,
// but is first renamed "settings.json.invalid" (with a WARN line), so the
// next save does not destroy what it held.
Settings load_settings(const std::filesystem::path& data_dir, TokenVault& vault);
Settings load_settings(const std::filesystem::path& data_dir);

// Writes `settings` to "settings.json" in `data_dir` through
// "settings.json.tmp" (flushed, then renamed over it).
Result<> write_settings(const std::filesystem::path& data_dir, const Settings& settings, TokenVault& vault);

// Saves the running settings of `app`. Takes the App lock itself, only to
// copy the record: call it with no lock held. Saves never interleave, and
// the file never ends up older than the last copy taken. Failures are
// ignored.
void save_settings(App& app);

}  // namespace app
