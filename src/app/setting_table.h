#pragma once
// Each plain setting described once: its key in "settings.json", its key in
// get_state and set_settings, its default, the rule a new value goes
// through, and what a change of it sets off. The file's decoder and encoder,
// the state snapshot, set_settings and the process-wide copies all read
// this table, so a new setting is one member of Settings and one row here.
//
// The records of their own (auth, prefs, manual, window) are not rows: they
// have shapes of their own and are read and written beside the table.
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "app/settings.h"

namespace app {

// One setting of type T: the member, its default, and the rule a value
// from the page goes through (clamping or mapping, never refusing; none:
// taken as it is).
template <class T>
struct Field {
  T Settings::*member;
  T fallback;
  T (*rule)(T) = nullptr;
};

using AnyField =
    std::variant<Field<std::string>, Field<uint64_t>, Field<uint32_t>, Field<bool>, Field<std::vector<std::string>>>;

// What a change of a setting sets off besides saving it and telling the
// pages (every change does those).
enum Effect : unsigned {
  kNoEffect = 0,
  kWakePoll = 1,  // the poll's interval changed: the next pass is due now
  kRelayout = 2,  // the viewer lays its streams out again
  kAddons = 4,    // the chat add-ons are applied to the open chats again
};

struct Setting {
  const char* file_key;    // in "settings.json"; the row's place is the key's place in the file
  const char* state_key;   // in the answer of get_state
  const char* change_key;  // in set_settings; nullptr: not changed that way
  AnyField field;
  unsigned effects = kNoEffect;
  // Copies the setting to its lock-free process-wide value (globals.h).
  void (*publish)(const Settings&) = nullptr;
};

// The rows in the file's key order, which is also the order set_settings
// reads its keys in (the first bad one is the one named).
std::span<const Setting> setting_table();

// Stores every setting's process-wide copy.
void publish_settings(const Settings& settings);

// The given keys of set_settings, with their values as sent; an absent key
// leaves its setting alone.
struct SettingsChange {
  Settings values;
  std::vector<const Setting*> given;  // in table order
};

// Applies the given keys with their rules, publishes their process-wide
// copies, and returns what the change sets off (its rows' effects).
unsigned apply_settings_change(Settings& settings, const SettingsChange& change);

}  // namespace app
