#pragma once
// The interface language, read without any lock by every floor that writes
// a text for the user. Written by start-up and by a settings change on the
// main thread; readers on any thread see either the old or the new value.
#include <atomic>

namespace config {

inline std::atomic<bool> LANG_EN{false};  // English interface (else Finnish)

// The Finnish or the English text of a pair, by LANG_EN at this moment.
inline const char* tr(const char* fi, const char* en) { return LANG_EN.load() ? en : fi; }

}  // namespace config
