/*
 * Settles the interface language in two parts: settle_language gathers the sources, and
 * choose_language ranks them without touching files or the locale.
 */
#include "app/language.h"

#include "platform/locale.h"
#include "platform/user_store.h"

namespace app {

LanguageChoice choose_language(const std::optional<std::string>& forced, const std::string& settings_lang,
                               const std::string& system_lang) {
  // A forced value other than these two counts as absent, so the settings decide next.
  if (forced && (*forced == "fi" || *forced == "en")) return {*forced, true};
  if (settings_lang == "fi" || settings_lang == "en") return {settings_lang, false};
  // A system language of "sv" gives {"en", true}.
  return {system_lang == "fi" ? "fi" : "en", true};
}

LanguageChoice settle_language(const std::filesystem::path& key_file, const std::string& settings_lang,
                               platform::EnvFn env) {
  std::optional<std::string> forced;
  if (auto key = platform::UserKey::open(key_file)) {
    forced = key->read("Language");
    // A failed removal is ignored; the value read still counts for this call.
    if (forced) (void)key->remove("Language");
  }
  // The locale is asked only when the first two sources say nothing.
  bool need_system = !(forced && (*forced == "fi" || *forced == "en")) && settings_lang != "fi" &&
                     settings_lang != "en";
  // The test above must mirror the checks in choose_language, or the empty placeholder would be
  // taken for a system language.
  return choose_language(forced, settings_lang, need_system ? platform::system_ui_language(env) : std::string());
}

std::optional<std::filesystem::path> language_key_file(platform::EnvFn env) {
  auto home = platform::config_home(env);
  if (!home) return std::nullopt;
  return platform::UserKey::file_for(*home, "Software\\Vimble");
}

}  // namespace app
