/*
 * Checks how the interface language is settled from a stored value, the settings and the system
 * locale. The locale is read through a lookup function passed in by the caller; here that is
 * fake_env over the shared g_env map, so a test must fill g_env before it makes the call.
 * app::choose_language is tested as a bare rule on three values, and app::settle_language on a
 * real key file in a temporary folder.
 */
#include <gtest/gtest.h>

#include <map>

#include "app/language.h"
#include "app_test_util.h"
#include "platform/locale.h"
#include "platform/user_store.h"

namespace {
std::map<std::string, std::string> g_env;
// A name that is not in the map reads as an empty string, so the code under test sees unset and
// empty variables alike.
std::string fake_env(const char* name) {
  auto it = g_env.find(name);
  return it == g_env.end() ? "" : it->second;
}
}  // namespace

// LC_ALL beats LC_MESSAGES, which beats LANG, and the first entry of a non-empty LANGUAGE beats
// them all: fi_FI@euro with LANGUAGE=en_GB:fi gives en. The language part must be exactly fi;
// everything else in the table falls back to en.
TEST(Language, SystemLanguageFromTheLocale) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* lang;
  };
  const Case cases[] = {
      {{}, "en"},
      {{{"LANG", "fi_FI.UTF-8"}}, "fi"},
      {{{"LANG", "fi"}}, "fi"},
      {{{"LANG", "fil_PH.UTF-8"}}, "en"},  // Filipino is not Finnish
      {{{"LANG", "sv_FI.UTF-8"}}, "en"},
      {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "fi_FI"}}, "fi"},
      {{{"LC_MESSAGES", "fi_FI"}, {"LC_ALL", "C"}}, "en"},
      {{{"LC_ALL", "fi_FI@euro"}, {"LANGUAGE", "en_GB:fi"}}, "en"},
      {{{"LANG", "en_US"}, {"LANGUAGE", "fi:en"}}, "fi"},
      {{{"LANG", "fi_FI"}, {"LANGUAGE", ""}}, "fi"},
  };
  for (const auto& c : cases) {
    g_env = c.env;
    EXPECT_EQ(platform::system_ui_language(fake_env), c.lang) << testing::PrintToString(c.env);
  }
}

// A valid forced value wins, then a settings value of fi or en, then the system language. The anew
// flag is false only where the settings decided: "EN" is ignored, so the settings' fi stands and
// nothing is new, while the settings' "de" is passed over and the system's en counts as new.
TEST(Language, RuleOverStoreSettingsAndSystem) {
  struct Case {
    std::optional<std::string> forced;
    const char* settings;
    const char* system;
    const char* lang;
    bool anew;
  };
  const Case cases[] = {
      {"en", "fi", "fi", "en", true},
      {"fi", "en", "en", "fi", true},
      {"EN", "fi", "en", "fi", false},  // anything but exactly fi or en is ignored
      {"sv", "", "fi", "fi", true},
      {std::nullopt, "fi", "en", "fi", false},
      {std::nullopt, "en", "fi", "en", false},
      {std::nullopt, "", "fi", "fi", true},
      {std::nullopt, "", "en", "en", true},
      {std::nullopt, "de", "en", "en", true},
  };
  for (const auto& c : cases) {
    auto got = app::choose_language(c.forced, c.settings, c.system);
    EXPECT_EQ(got.lang, c.lang) << c.forced.value_or("-") << "/" << c.settings << "/" << c.system;
    EXPECT_EQ(got.anew, c.anew) << c.forced.value_or("-") << "/" << c.settings << "/" << c.system;
  }
}

TEST(Language, TheStoreValueIsReadOnceAndDeleted) {
  testutil::TempDir dir;
  auto file = platform::UserKey::file_for(dir.path(), "Software\\Vimble");
  EXPECT_EQ(file, dir.path() / "vimble" / "keys");
  g_env = {{"LANG", "fi_FI.UTF-8"}};

  // No key at all: nothing is created, the settings decide.
  auto none = app::settle_language(file, "en", fake_env);
  EXPECT_EQ(none.lang, "en");
  EXPECT_FALSE(none.anew);
  EXPECT_FALSE(std::filesystem::exists(file));

  std::filesystem::create_directories(file.parent_path());
  testutil::write_text(file, "# set by the installer\nOther=1\nLanguage=en\n");
  auto forced = app::settle_language(file, "fi", fake_env);
  EXPECT_EQ(forced.lang, "en");
  EXPECT_TRUE(forced.anew);
  // Only the Language line goes; the comment and the other value survive byte for byte.
  EXPECT_EQ(testutil::read_text(file), "# set by the installer\nOther=1\n");

  // A value that is not exactly fi or en is deleted all the same.
  testutil::write_text(file, "Language=FI\n");
  auto ignored = app::settle_language(file, "", fake_env);
  EXPECT_EQ(ignored.lang, "fi");  // from the locale
  EXPECT_TRUE(ignored.anew);
  EXPECT_EQ(testutil::read_text(file), "");
}
