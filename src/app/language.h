#pragma once
// Which language the interface speaks: a forced choice in the user store
// ("Language" under "Software\Vimble", read once and deleted), else the
// settings, else the system's interface language.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.h"

namespace app {

struct LanguageChoice {
  std::string lang;   // "fi" or "en"
  bool anew = false;  // not from the settings: they are saved with it
};

// The rule itself. `forced` is the store's value when one was read.
LanguageChoice choose_language(const std::optional<std::string>& forced, const std::string& settings_lang,
                               const std::string& system_lang);

// The rule with its sources: the store file `key_file` (its "Language"
// value is deleted once read, whatever it held; nothing is created) and the
// locale from `env`. Never fails.
LanguageChoice settle_language(const std::filesystem::path& key_file, const std::string& settings_lang,
                               platform::EnvFn env = platform::real_env);

// The store file of "Software\Vimble" under the user's config home.
std::optional<std::filesystem::path> language_key_file(platform::EnvFn env = platform::real_env);

}  // namespace app
