#pragma once
// Process-wide values read without any lock. They are written by start-up
// and by set_settings on the main thread; readers on any thread see either
// the old or the new value.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/language.h"

namespace app {

using config::LANG_EN;  // English interface (else Finnish)
inline std::atomic<bool> ADBLOCK{false};        // copy of Settings::adblock
inline std::atomic<bool> UNLIMITED_TABS{false};  // copy of Settings::unlimited_tabs
inline std::atomic<uint32_t> VOLUME_BOOST{100};  // percent, always 100..300

using config::tr;  // the Finnish or the English text of a pair

inline uint32_t clamp_volume_boost(uint64_t percent) {
  return percent < 100 ? 100 : percent > 300 ? 300 : static_cast<uint32_t>(percent);
}

// The browser-argument text of every web view, set once at start-up.
inline constexpr std::string_view kBaseWebviewArgs =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";
// The text for a language ("en" or anything else: Finnish) and hardware
// acceleration.
std::string build_webview_args(std::string_view lang, bool hw_accel);
// Sets WEBVIEW_ARGS unless it is set already; true when this call set it.
bool set_webview_args(std::string text);
// WEBVIEW_ARGS, or the base text while unset.
std::string webview_args();
// Unsets WEBVIEW_ARGS, for tests that start the program more than once in
// one process; the program itself never calls it.
void forget_webview_args();

}  // namespace app
