/*
 * Picks the message locale from environment variables read through env, then reduces it to "fi" or
 * "en".
 */
#include "platform/locale.h"

namespace platform {

std::string ui_locale(EnvFn env) {
  std::string language = env("LANGUAGE");
  while (!language.empty()) {
    size_t colon = language.find(':');
    std::string first = language.substr(0, colon);
    if (!first.empty()) return first;
    if (colon == std::string::npos) break;
    // ":sv:fi" loses its empty first entry here, and the next turn returns "sv".
    language.erase(0, colon + 1);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string v = env(name);
    if (!v.empty()) return v;
  }
  return "";
}

std::string system_ui_language(EnvFn env) {
  std::string locale = ui_locale(env);
  if (locale.size() >= 2 && (locale[0] == 'f' || locale[0] == 'F') && (locale[1] == 'i' || locale[1] == 'I')) {
    // "fil" fails here, since a third letter means another language, and yields "en".
    if (locale.size() == 2 || locale[2] == '_' || locale[2] == '.' || locale[2] == '@' || locale[2] == '-') {
      return "fi";
    }
  }
  return "en";
}

}  // namespace platform
