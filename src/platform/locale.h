#pragma once
// The user's interface language, as the locale names it.
#include <string>

#include "platform/files.h"

namespace platform {

// The locale name that decides the messages' language, in GLib's order:
// the first entry of LANGUAGE, then LC_ALL, LC_MESSAGES, LANG; the first
// that is set and not empty. Empty when none is.
std::string ui_locale(EnvFn env = real_env);

// "fi" when that locale is Finnish ("fi", "fi_FI", "fi_FI.UTF-8",
// "fi@euro"...), else "en".
std::string system_ui_language(EnvFn env = real_env);

}  // namespace platform
