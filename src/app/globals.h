#pragma once
// The language switch that every floor reads without any lock, and the
// constants and rules of the settings that more than one floor applies. The
// switch is written by start-up and by set_settings on the main thread,
// through the setting table (setting_table.h); readers on any thread see
// either the old or the new value.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/language.h"

namespace app {

using config::LANG_EN;  // English interface (else Finnish)

using config::tr;  // the Finnish or the English text of a pair

// The user's own ad-blocking script for the stream pages: this file in the
// data folder. The program ships none; without it ad blocking does nothing.
inline constexpr std::string_view kAdblockFile = "adblock.js";
inline constexpr size_t kAdblockMaxBytes = 4 * 1024 * 1024;  // a published one is about 0.2 MiB

// A volume boost in percent as the viewer applies it: always 100..300.
inline uint32_t clamp_volume_boost(uint64_t percent) {
  return percent < 100 ? 100 : percent > 300 ? 300 : static_cast<uint32_t>(percent);
}

}  // namespace app
