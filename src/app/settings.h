#pragma once
// Everything the program keeps between runs: one record, stored as pretty
// JSON in "settings.json" in the data folder. Read once at start-up, written
// whole after every change.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// The plain settings' keys, defaults and rules are in setting_table.h;
// Settings() is the default record. Field order is the file's key order.
struct Settings {
  Settings();
  std::optional<Auth> auth;
  std::map<std::string, Pref> prefs;
  std::vector<Manual> manual;
  std::string sound;
  uint64_t interval_secs;
  uint64_t popup_secs;
  std::string chat_side;
  bool auto_bonus;
  bool auto_drops;
  bool emote_bttv;
  bool emote_7tv;
  std::string lang;  // "fi", "en", or empty while not settled
  bool multi_audio_both;
  bool multi_chat_both;
  bool hw_accel;
  bool adblock;
  uint32_t volume_boost;
  bool mod_view;
  bool unlimited_tabs;
  std::vector<std::string> streak_order;
  std::optional<WindowBounds> window;
  // Not a key of its own: a stored sign-in whose tokens are still sealed,
  // because they were not opened yet or the key was not available (a
  // keyring that has not answered). While `auth` is absent it is written
  // back exactly as it was read, so a keyring that answers late never
  // costs the sign-in. `auth`, once there, supersedes it.
  std::optional<Auth> sealed_auth;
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

// Opens the tokens of `settings.sealed_auth` into `auth`. Later: the key
// cannot be had for now, and the sealed sign-in stays as it is. Dropped:
// this user's key does not open them (another account's file), and the
// stored sign-in is gone. Nothing: there was no sealed sign-in.
enum class Unsealed { Nothing, SignedIn, Later, Dropped };
Unsealed unseal_sign_in(Settings& settings, TokenVault& vault);

inline constexpr size_t kMaxSettingsFile = 16 * 1024 * 1024;

// Reads "settings.json" in `data_dir`; never fails, and never waits for the
// keyring: a stored sign-in is left sealed in `sealed_auth`. A missing file
// gives the defaults. A file that cannot be read (a FIFO or anything else
// that is not a regular file included) or decoded also gives the defaults,
// but is first moved aside as "settings.json.invalid" (".invalid.2", ...
// when that is taken; with a WARN line), so no save destroys what it held.
Settings read_settings(const std::filesystem::path& data_dir);
// read_settings, and the sign-in opened with `vault` at once.
Settings load_settings(const std::filesystem::path& data_dir, TokenVault& vault);
Settings load_settings(const std::filesystem::path& data_dir);

// For the running program: when a stored sign-in is still sealed, tries to
// open it with the vault (which may wait for the keyring: never call it on
// the main thread, nor with a lock held). True when it signed the user in
// now. The live poll calls it before every pass, and so does every
// command that needs the session.
bool resume_sign_in(App& app);

// Saves the running settings of `app`. Takes the App lock itself, only to
// copy the record: call it with no lock held. Saves never interleave, and
// the file never ends up older than the last copy taken. A failure is
// written to the log; the previous file then stays as it was, and
// App::saves hears whether saves fail now (see watch_saves in state.h).
// A settings.json kept as a link to a regular file stays a link: its
// target is replaced.
void save_settings(App& app);

// The steps of a save that a test may hold up: a save finds another one
// under way and waits for its turn; a save has its copy and is about to
// replace the file.
enum class SaveStep { WaitingForTurn, Replacing };

// How the saves of the settings fare. A disk that is full or read-only
// refuses them while the program goes on with the running settings.
struct SaveHealth {
  std::atomic<bool> failing{false};  // the last attempt to write the file failed
  // Hears when saves start failing (true) and when one succeeds again
  // (false), on the saving thread, with no lock held. Set before the App is
  // shared, never after.
  std::function<void(bool failing)> on_change;
  // For tests: hears each SaveStep on the saving thread, with no lock held.
  // Set before the first save, never while one runs; the program sets none.
  std::function<void(SaveStep)> on_step;
};

// Keeps in streak_order only the ids whose Pref has auto set, each once,
// then appends the missing ones in ascending order. Takes no lock.
void sync_streak_order(Settings& settings);

}  // namespace app
