/*
 * Exercises how settings are parsed, sealed, stored and recovered, mostly against real files in a
 * temporary folder. The decoding tests work on text alone, while the file tests take a vault that
 * stands in for the key store, or a whole test application whose state is locked, changed and then
 * saved. Tokens are sealed on encoding and opened on loading; decoding by itself leaves them as
 * stored, so tests can look at the sealed form. Several tests block a name on disk, hold a save
 * midway or drive a fake clock, so the order of their steps matters. Log checks look for the
 * expected warning and, where tokens are at stake, for their absence.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "app/settings.h"
#include "app/state.h"
#include "app_test_util.h"
#include "main/setup.h"

using app::Settings;
using testutil::read_text;
using testutil::write_text;

namespace {
// Resolved from the path the compiler saw for this source, so the golden folder is found beside it
// whatever folder holds the test binary.
std::filesystem::path golden(const char* name) {
  return std::filesystem::path(__FILE__).parent_path() / "golden" / name;
}
}  // namespace

TEST(SettingsDecode, Table) {
  struct Case {
    const char* text;
    bool ok;
    // Null in the rows that must fail, and the loop tests for that because calling an empty
    // std::function throws.
    std::function<void(const Settings&)> check;
  };
  auto defaults = [](const Settings& s) { EXPECT_EQ(s, Settings()); };
  const Case cases[] = {
      {"", false, nullptr},
      {"  \n\t ", false, nullptr},
      {"{}", true, defaults},
      {"{} \r\n\t ", true, defaults},
      {R"({"interval_secs": 120})", true,
       [](const Settings& s) {
         // Comparing with a complete record, not just the one field, also shows that a key in the
         // text leaves the other fields at their defaults.
         Settings d;
         d.interval_secs = 120;
         EXPECT_EQ(s, d);
       }},
      {R"({"interval_secs": "60"})", false, nullptr},
      {R"({"interval_secs": 60.0})", false, nullptr},
      {R"({"interval_secs": 6e1})", false, nullptr},
      {R"({"interval_secs": -5})", false, nullptr},
      {R"({"interval_secs": 5})", true, [](const Settings& s) { EXPECT_EQ(s.interval_secs, 5u); }},
      {R"({"interval_secs": 18446744073709551615})", true,
       [](const Settings& s) { EXPECT_EQ(s.interval_secs, 18446744073709551615ull); }},
      {R"({"interval_secs": 18446744073709551616})", false, nullptr},
      {R"({"volume_boost": 999})", true, [](const Settings& s) { EXPECT_EQ(s.volume_boost, 999u); }},
      {R"({"volume_boost": 4294967296})", false, nullptr},
      {R"({"adblock": "yes"})", false, nullptr},
      {R"({"adblock": null})", false, nullptr},
      {R"({"lang": 1})", false, nullptr},
      {R"({"prefs": []})", false, nullptr},
      {R"({"streak_order": ["1", 2]})", false, nullptr},
      {R"({"auth": {"access_token": "a", "refresh_token": "r", "user_id": "1", "login": "l"}})", false, nullptr},
      {R"({"auth": {"access_token": "a", "refresh_token": "r", "user_id": "1", "login": "l", "display_name": 5}})",
       false, nullptr},
      {R"({"auth": null, "interval_secs": 90})", true,
       [](const Settings& s) {
         // A null sign-in counts as none, whereas null for a plain field such as adblock is
         // refused in a row above.
         EXPECT_FALSE(s.auth);
         EXPECT_EQ(s.interval_secs, 90u);
       }},
      {R"({"auth": {"access_token": "a", "refresh_token": "r", "user_id": "1", "login": "l", "display_name": "L", "x": [1]}})",
       true,
       [](const Settings& s) {
         // The unknown key "x" inside the sign-in is skipped, but the five known ones are
         // required: the earlier row without display_name fails.
         EXPECT_EQ(s.auth, (app::Auth{"a", "r", "1", "l", "L"}));
       }},
      {R"({"window": {}})", true, [](const Settings& s) { EXPECT_EQ(s.window, app::WindowBounds()); }},
      {R"({"window": {"x": -32000, "y": 5, "maximized": true}})", true,
       [](const Settings& s) {
         // Positions may be negative, and the width and height left out become 0. The rows below
         // mark the limits: 2147483648 is one more than a signed 32-bit x can hold, and a width of
         // -1 is refused.
         EXPECT_EQ(s.window, (app::WindowBounds{-32000, 5, 0, 0, true}));
       }},
      {R"({"window": {"x": 2147483648}})", false, nullptr},
      {R"({"window": {"width": -1}})", false, nullptr},
      {R"({"prefs": {"7": {}}})", true, [](const Settings& s) { EXPECT_EQ(s.prefs.at("7"), app::Pref()); }},
      {R"({"prefs": {"7": {"enabled": true}, "7": {"sound": "x"}}})", true,
       [](const Settings& s) {
         // A repeated map key replaces the whole earlier entry instead of merging with it: enabled
         // was true in the first "7" but ends as false, because the second gives only a sound. A
         // repeated field name is an error instead, as the next row shows with "auto".
         EXPECT_EQ(s.prefs.at("7"), (app::Pref{false, "x", false}));
       }},
      {R"({"prefs": {"7": {"auto": true, "auto": false}}})", false, nullptr},
      {R"({"manual": [{"id": "1", "login": "a"}]})", false, nullptr},
      {R"({"manual": [{"id": "1", "login": "a", "name": "A"}]})", true,
       [](const Settings& s) {
         EXPECT_EQ(s.manual, (std::vector<app::Manual>{{"1", "a", "A"}}));
       }},
      {R"({"lang": "fi", "lang": "en"})", false, nullptr},
      {R"({"auth": {"access_token": "a", "access_token": "b", "refresh_token": "r", "user_id": "1", "login": "l", "display_name": "L"}})",
       false, nullptr},
      {R"({"unknown": [{"a": 1, "a": 2}], "sound": "file:/x"})", true,
       [](const Settings& s) { EXPECT_EQ(s.sound, "file:/x"); }},
      {"{\"sound\": \"x\"} // note", false, nullptr},
      {"{/* note */}", false, nullptr},
      {R"({"sound": "x",})", false, nullptr},
      {"\xEF\xBB\xBF{}", false, nullptr},
      {"{} {}", false, nullptr},
      {"{}x", false, nullptr},
      {"[]", false, nullptr},
      {"null", false, nullptr},
      {"{\"sound\": \"\xFF\"}", false, nullptr},
  };
  for (const auto& c : cases) {
    auto r = app::decode_settings(c.text);
    // The message reads error() only when there is no value, so a row that wrongly succeeds still
    // prints its text.
    EXPECT_EQ(r.has_value(), c.ok) << c.text << (r ? "" : " -> " + r.error());
    if (r && c.check) c.check(*r);
  }
}

// Decoding errors can end up in the log, so they may point to a field by its path but must not
// quote what the file holds.
TEST(SettingsDecode, ErrorsNameThePlaceNotTheValue) {
  auto r = app::decode_settings(
      R"({"auth": {"access_token": "secret-token-value", "refresh_token": 7, "user_id": "1", "login": "l", "display_name": "L"}})");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("/auth/refresh_token"), std::string::npos) << r.error();
  auto syntax = app::decode_settings(R"({"auth": {"access_token": "secret-token-value" oops)");
  ASSERT_FALSE(syntax);
  // The parser stops just after the token here, the point where a message quoting nearby input
  // would reveal it.
  EXPECT_EQ(syntax.error().find("secret-token-value"), std::string::npos) << syntax.error();
}

// Compares bytes, not just values, so a change in key order, spacing or escaping fails here even
// if the text would still load.
TEST(SettingsFile, SavedBytesMatchTheGoldenFiles) {
  testutil::PlainVault vault;
  EXPECT_EQ(*app::encode_settings(Settings(), vault), read_text(golden("settings-defaults.json")));

  Settings s;
  // The name mixes two-byte letters, a quote, a backslash and a four-byte emoji, so the golden
  // file fixes how each is written.
  s.auth = app::Auth{"abc123", "def456", "42", "saaski", "Sääski \"Q\" \\ 🐝"};
  s.prefs["200"] = app::Pref{false, "", true};
  s.prefs["100"] = app::Pref{true, "file:/tmp/a.wav", false};
  // JSON does not allow raw control characters in strings, so the tab and the \x01 must come out
  // escaped.
  s.manual.push_back({"300", "hand", "Hand\tAdded\x01"});
  s.interval_secs = 120;
  s.popup_secs = 0;
  s.chat_side = "below";
  s.auto_drops = false;
  s.emote_7tv = false;
  s.lang = "en";
  s.multi_chat_both = true;
  s.volume_boost = 200;
  s.unlimited_tabs = true;
  s.streak_order = {"200"};
  s.window = app::WindowBounds{-8, 0, 1280, 800, true};
  auto text = app::encode_settings(s, vault);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, read_text(golden("settings.json")));

  // And back: the stored form loads and opens to the same record.
  testutil::TempDir dir;
  write_text(dir.path() / "settings.json", *text);
  // Equality with the unsealed record holds only because loading opens the tokens with the same
  // vault that sealed them.
  EXPECT_EQ(app::load_settings(dir.path(), vault), s);
}

TEST(SettingsFile, TokensAreNeverWrittenInTheClear) {
  testutil::PlainVault vault;
  Settings s;
  s.auth = app::Auth{"plain-access", "plain-refresh", "1", "l", "L"};
  // With a vault that cannot seal, encoding has to fail as a whole; falling back to plain tokens
  // would put them on disk.
  vault.refuse = true;
  EXPECT_FALSE(app::encode_settings(s, vault));

  // A save of the running program without a key leaves the file as it was.
  testutil::World w(s);
  write_text(w.dir.path() / "settings.json", "{\"lang\": \"fi\"}");
  // The test application has a vault of its own, so refusing on the local one above has no effect
  // on its saves.
  w.vault->refuse = true;
  app::save_settings(*w.app);
  EXPECT_NE(testutil::log_text().find("[WARN] settings not saved"), std::string::npos);
  EXPECT_EQ(read_text(w.dir.path() / "settings.json"), "{\"lang\": \"fi\"}");
}

// Follows one sign-in through three stages: plain tokens are accepted on loading, the next save
// seals them, and a vault that refuses to open them leaves the user signed out with the other
// settings intact.
TEST(SettingsFile, ClearTokensLoadAndUnopenableOnesSignOut) {
  testutil::World w;
  const std::filesystem::path dir = w.dir.path();
  testutil::PlainVault& vault = *w.vault;
  const std::string clear =
      R"({"auth": {"access_token": "in-clear", "refresh_token": "r-clear", "user_id": "1", "login": "l", "display_name": "L"}, "lang": "en"})";
  write_text(dir / "settings.json", clear);
  Settings s = app::load_settings(dir, vault);
  ASSERT_TRUE(s.auth);
  EXPECT_EQ(s.auth->access_token, "in-clear");
  // The lock is a temporary that ends with this statement, so the state is free again when the
  // save needs it.
  w.app->state.lock()->settings = s;
  app::save_settings(*w.app);
  // Without this check a failed save would leave the old text in place, and the searches below
  // would examine the wrong file.
  ASSERT_FALSE(w.app->saves.failing.load());
  std::string saved = read_text(dir / "settings.json");
  EXPECT_EQ(saved.find("in-clear"), std::string::npos);
  EXPECT_NE(saved.find("vimble-sealed:1:"), std::string::npos);

  // Another user's key: the sign-in is gone, the rest stays, nothing leaks.
  vault.refuse = true;
  Settings other = app::load_settings(dir, vault);
  EXPECT_FALSE(other.auth);
  EXPECT_EQ(other.lang, "en");
  std::string log = testutil::log_text();
  EXPECT_NE(log.find("[WARN] the stored sign-in could not be unsealed"), std::string::npos);
  EXPECT_EQ(log.find("in-clear"), std::string::npos);
  // The test vault seals by reversing the text, so this is the sealed token without its prefix;
  // the log may hold neither form.
  EXPECT_EQ(log.find("raelc-ni"), std::string::npos);
}

// A first start is not an error: with no file there is nothing to set aside, so no invalid copy
// may appear.
TEST(SettingsFile, MissingFileGivesDefaultsAndNothingElse) {
  testutil::TempDir dir;
  testutil::PlainVault vault;
  EXPECT_EQ(app::load_settings(dir.path(), vault), Settings());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.json.invalid"));
}

// Whatever makes the file unusable, loading must move it to another name before giving defaults,
// or the next save would overwrite data the user might still recover.
TEST(SettingsFile, BadFilesAreKeptAsideBeforeDefaults) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  };
  const Case cases[] = {
      {"not json", [](const auto& f) { write_text(f, "{\"auth\": {\"access_token\": \"keep-me\""); }},
      {"wrong type",
       [](const auto& f) {
         // One field of the wrong type rejects the whole file: the valid manual entry is not
         // salvaged, since the result must equal plain defaults.
         write_text(f, R"({"interval_secs": "60", "manual": [{"id":"1","login":"a","name":"A"}]})");
       }},
      {"huge",
       [](const auto& f) {
         write_text(f, "{}");
         // Extends the two-byte file with zero bytes to one byte over the limit, without having to
         // write that much data.
         ASSERT_EQ(::truncate(f.c_str(), app::kMaxSettingsFile + 1), 0);
       }},
      {"a folder", [](const auto& f) { std::filesystem::create_directory(f); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::World w;
    const std::filesystem::path dir = w.dir.path();
    auto file = dir / "settings.json", kept = dir / "settings.json.invalid";
    c.make(file);
    // Noted before loading, because loading moves the entry away and a folder has no text to
    // compare.
    bool folder = std::filesystem::is_directory(file);
    std::string before = folder ? "" : read_text(file);
    EXPECT_EQ(app::load_settings(dir, *w.vault), Settings());
    // The original name must be free afterwards, which shows a move and not a copy.
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_TRUE(std::filesystem::exists(kept));
    if (!folder) {
      EXPECT_EQ(read_text(kept), before);
    }
    // The next save writes the defaults without touching the kept copy.
    app::save_settings(*w.app);
    ASSERT_FALSE(w.app->saves.failing.load());
    EXPECT_TRUE(app::decode_settings(read_text(file)));
    if (!folder) {
      EXPECT_EQ(read_text(kept), before);
    }
  }
  EXPECT_NE(testutil::log_text().find("[WARN] settings.json could not be used"), std::string::npos);
  // The broken text of the first case contains this token, so the warning must not quote the file.
  EXPECT_EQ(testutil::log_text().find("keep-me"), std::string::npos);
}

TEST(SettingsFile, SaveIsPrivateAndLeavesNoTemporaryFile) {
  testutil::World w;
  // Opens the folder to everyone first, so the 0700 expected below can only come from the save
  // itself.
  std::filesystem::permissions(w.dir.path(), std::filesystem::perms::all);
  app::save_settings(*w.app);
  auto file = w.dir.path() / "settings.json";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(w.dir.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(w.dir.path() / "settings.json.tmp"));
}

TEST(SettingsFile, AFailedWriteKeepsThePreviousFile) {
  testutil::World w;
  app::save_settings(*w.app);
  std::string before = read_text(w.dir.path() / "settings.json");
  {
    auto st = w.app->state.lock();
    st->settings.lang = "en";
  }
  // The temporary file cannot be made (a folder with something in it
  // holds its name), as in a read-only or full data folder.
  std::filesystem::create_directories(w.dir.path() / "settings.json.tmp" / "kept");
  app::save_settings(*w.app);
  EXPECT_EQ(read_text(w.dir.path() / "settings.json"), before);
  EXPECT_NE(testutil::log_text().find("[WARN] settings not saved: cannot clear the stale"), std::string::npos);
}

// Eight threads make twelve saves each, so the numbers run from 1 to 96 and the file must end with
// 96, whichever thread finishes last.
TEST(SettingsFile, ConcurrentSavesEndWithTheNewestState) {
  testutil::World w;
  std::atomic<uint64_t> next{1};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 12; ++i) {
        {
          auto st = w.app->state.lock();
          // The number is drawn while the state is locked, so values are stored in rising order.
          // Drawn outside the lock, a thread holding 95 could overwrite 96 and the final check
          // would fail at random.
          st->settings.interval_secs = next.fetch_add(1);
          // Lengths vary from 1000 to 19000 characters, for example 19000 for 6 and 1000 for 7, so
          // a short save mixed with the remains of a longer one would not decode to the expected
          // record.
          st->settings.sound = std::string(1000 + st->settings.interval_secs % 7 * 3000, 'x');
        }
        app::save_settings(*w.app);
      }
    });
  }
  for (auto& th : threads) th.join();
  auto saved = app::decode_settings(read_text(w.dir.path() / "settings.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, w.settings());
  EXPECT_EQ(saved->interval_secs, 96u);
}

TEST(SettingsDecode, NestingIsCappedAt64Levels) {
  // The arrays sit under an unknown key, so skipped values count towards the depth as well.
  auto nested = [](size_t arrays) { return "{\"x\": " + std::string(arrays, '[') + std::string(arrays, ']') + "}"; };
  EXPECT_TRUE(app::decode_settings(nested(63)));  // with the outer object: 64 levels
  // 64 arrays and the outer object make 65 levels, the first depth refused; 40000 shows that far
  // deeper input gets the same error.
  for (size_t arrays : {64, 40000}) {
    auto r = app::decode_settings(nested(arrays));
    ASSERT_FALSE(r) << arrays;
    EXPECT_EQ(r.error(), "nested deeper than 64 levels");
  }
  // A file of nothing but openings stops at the cap too.
  auto opened = app::decode_settings(std::string(5 * 1024 * 1024, '['));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "nested deeper than 64 levels");
}

TEST(SettingsFile, FiftyThousandPreferencesSaveAndLoadBack) {
  testutil::PlainVault vault;
  Settings s;
  // The step of 7 gives distinct keys from 1000000 to 1349993. The flags pass through all four
  // combinations: both at 0, neither at 1, the first alone at 2 and the second alone at 3.
  for (int i = 0; i < 50000; ++i) s.prefs[std::to_string(1000000 + i * 7)] = app::Pref{i % 2 == 0, "", i % 3 == 0};
  auto text = app::encode_settings(s, vault);
  ASSERT_TRUE(text);
  auto back = app::decode_settings(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
}

// Each load frees the original name by moving the entry away, which lets the test put the next
// broken one there. Earlier copies must never be replaced, so the suffix counts on: none, then .2,
// then .3.
TEST(SettingsFile, EveryInvalidFileIsKeptUnderANameOfItsOwn) {
  testutil::World w;
  const std::filesystem::path dir = w.dir.path();
  testutil::PlainVault& vault = *w.vault;
  auto file = dir / "settings.json";
  write_text(file, "first broken");
  EXPECT_EQ(app::load_settings(dir, vault), Settings());
  write_text(file, "second broken");
  EXPECT_EQ(app::load_settings(dir, vault), Settings());
  // A folder in its place, while both names above are taken.
  std::filesystem::create_directory(file);
  EXPECT_EQ(app::load_settings(dir, vault), Settings());
  EXPECT_EQ(read_text(dir / "settings.json.invalid"), "first broken");
  EXPECT_EQ(read_text(dir / "settings.json.invalid.2"), "second broken");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "settings.json.invalid.3"));
  EXPECT_NE(testutil::log_text().find("kept as settings.json.invalid.3"), std::string::npos);
  app::save_settings(*w.app);
  ASSERT_FALSE(w.app->saves.failing.load());
  EXPECT_TRUE(app::decode_settings(read_text(file)));
}

TEST(SettingsFile, AStaleTemporaryNameIsClearedBeforeTheSave) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  };
  const Case cases[] = {
      {"an empty folder", [](const auto& p) { std::filesystem::create_directory(p); }},
      {"a fifo", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link", [](const auto& p) { std::filesystem::create_symlink("/nonexistent/elsewhere", p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::World w;
    auto tmp = w.dir.path() / "settings.json.tmp";
    c.make(tmp);
    {
      auto st = w.app->state.lock();
      st->settings.lang = "en";
    }
    // Opening a FIFO for writing blocks until a reader appears, so a save that opened the leftover
    // instead of removing it would hang.
    EXPECT_TRUE(testutil::returns_despite_fifo(tmp, [&] { app::save_settings(*w.app); }));
    auto saved = app::decode_settings(read_text(w.dir.path() / "settings.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->lang, "en");
    // symlink_status looks at the name itself; a plain exists() follows links and would report a
    // dangling one as gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tmp)));
  }
}

TEST(SettingsFile, AFifoInPlaceOfTheFileIsSetAsideWithoutWaiting) {
  testutil::TempDir dir;
  testutil::PlainVault vault;
  auto file = dir.path() / "settings.json";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  Settings loaded{};
  // A marker that must disappear, so that the comparison below cannot pass on a record the load
  // never assigned.
  loaded.lang = "unread";
  // Opening a FIFO for reading waits for a writer, so the load has to find out what the entry is
  // without a blocking open.
  EXPECT_TRUE(testutil::returns_despite_fifo(file, [&] { loaded = app::load_settings(dir.path(), vault); }));
  EXPECT_EQ(loaded, Settings());
  struct stat st {};
  // lstat examines the entry under the new name without following a link, and the type check then
  // shows that the FIFO itself was moved.
  ASSERT_EQ(::lstat((dir.path() / "settings.json.invalid").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));
}

// A dotfile manager keeps settings.json as a link to a regular file: it is
// read, not set aside as invalid.
TEST(SettingsFile, ASettingsFileKeptAsALinkIsRead) {
  testutil::TempDir dir;
  testutil::PlainVault vault;
  auto target = dir.path() / "dotfiles-settings.json";
  write_text(target, R"({"lang": "en", "interval_secs": 120})");
  std::filesystem::create_symlink(target, dir.path() / "settings.json");
  Settings loaded = app::load_settings(dir.path(), vault);
  EXPECT_EQ(loaded.lang, "en");
  EXPECT_EQ(loaded.interval_secs, 120u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.json.invalid"));
}

// Saving keeps the link of a dotfile manager: its target is replaced beside
// itself, through a temporary file there. A link to anything but a regular
// file is never opened and is replaced like a file.
TEST(SettingsFile, ASaveKeepsALinkToARegularFileAndReplacesItsTarget) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path& dir)> arrange;  // gives the file the save must write; empty: the link
  };
  const Case cases[] = {
      {"a link to a regular file",
       [](const fs::path& dir) {
         fs::create_directories(dir / "dotfiles");
         write_text(dir / "dotfiles" / "settings.json", R"({"lang": "fi"})");
         fs::create_symlink(dir / "dotfiles" / "settings.json", dir / "settings.json");
         return dir / "dotfiles" / "settings.json";
       }},
      {"a relative link to a link to a regular file",
       [](const fs::path& dir) {
         fs::create_directories(dir / "dotfiles");
         write_text(dir / "dotfiles" / "real.json", R"({"lang": "fi"})");
         // A relative link is resolved from the folder that holds it, here dotfiles. Resolving it
         // from the working or data folder would miss real.json.
         fs::create_symlink("real.json", dir / "dotfiles" / "settings.json");
         fs::create_symlink("dotfiles/settings.json", dir / "settings.json");
         return dir / "dotfiles" / "real.json";
       }},
      {"a link to a FIFO",
       [](const fs::path& dir) {
         // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this
         // function has to return a path.
         EXPECT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
         fs::create_symlink(dir / "pipe", dir / "settings.json");
         return fs::path();
       }},
      {"a link to nothing",
       [](const fs::path& dir) {
         fs::create_symlink(dir / "gone.json", dir / "settings.json");
         return fs::path();
       }},
  };
  for (const auto& c : cases) {
    testutil::World w;
    const fs::path link = w.dir.path() / "settings.json";
    const fs::path target = c.arrange(w.dir.path());
    {
      auto st = w.app->state.lock();
      st->settings.lang = "en";
      st->settings.interval_secs = 77;
    }
    const fs::path written = target.empty() ? link : target;
    // Only the FIFO case creates this name; there the save runs under the guard that keeps a
    // blocking open from hanging the test.
    if (fs::exists(w.dir.path() / "pipe")) {
      EXPECT_TRUE(testutil::returns_despite_fifo(w.dir.path() / "pipe", [&] { app::save_settings(*w.app); })) << c.what;
    } else {
      app::save_settings(*w.app);
    }
    // The link survives exactly when it leads to a regular file. For the FIFO and the missing
    // target, a regular file now stands in its place.
    EXPECT_EQ(fs::is_symlink(link), !target.empty()) << c.what;
    auto saved = app::decode_settings(read_text(written));
    ASSERT_TRUE(saved) << c.what;
    EXPECT_EQ(*saved, w.settings()) << c.what;
    EXPECT_EQ(saved->interval_secs, 77u) << c.what;
    // The path is copied first because concat changes the object it is called on. Both places are
    // checked, since the temporary file may belong beside the target or beside the link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(written).concat(".tmp")))) << c.what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(link).concat(".tmp")))) << c.what;
    EXPECT_FALSE(w.app->saves.failing) << c.what;
    if (fs::exists(fs::symlink_status(w.dir.path() / "pipe"))) {
      // Replacing the link must leave the pipe it pointed to as it was.
      EXPECT_TRUE(fs::is_fifo(w.dir.path() / "pipe")) << c.what;
    }
  }
}

// A disk that refuses saves (here a folder with something in it holds the
// temporary name, which refuses even the superuser): the change applies,
// the old file stays whole, the user is told once, and the save comes
// again with the next change or after kSaveRetry, whichever is first.
TEST(SettingsFile, FailingSavesAreToldOnceAndTriedAgain) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    bool by_timer;
  };
  for (const Case c : {Case{"the next change", false}, Case{"the timer", true}}) {
    // Declared before the test application, so it is destroyed after it and outlives what uses it.
    rt::FakeClock clock;
    testutil::World w(Settings{}, clock);
    // The expected status text is English, and this flag is shared by the whole process, so it is
    // set back at the end of each round.
    app::LANG_EN.store(true);
    app::watch_saves(w.shell, w.app);
    // Succeeds while the temporary name is still free, giving the old file that the failing saves
    // must leave whole.
    app::save_settings(*w.app);
    const std::string before = read_text(w.dir.path() / "settings.json");
    const fs::path blocker = w.dir.path() / "settings.json.tmp" / "kept";
    fs::create_directories(blocker);
    auto status = [&] {
      auto st = w.app->state.lock();
      return st->status;
    };

    app::change(w.shell, *w.app, [](app::AppState& st) { st.settings.interval_secs = 99; });
    EXPECT_EQ(w.settings().interval_secs, 99u) << c.what;
    EXPECT_EQ(read_text(w.dir.path() / "settings.json"), before) << c.what;
    EXPECT_TRUE(w.app->saves.failing) << c.what;
    EXPECT_EQ(status(), app::save_trouble_text()) << c.what;
    EXPECT_TRUE(status().starts_with("Settings cannot be saved: the disk is full or read-only.")) << status();
    ASSERT_TRUE(clock.wait_for_sleepers(1)) << c.what;  // the retry waits

    // Still failing: nothing new to tell, and no second retry.
    app::change(w.shell, *w.app, [](app::AppState& st) { st.settings.lang = "en"; });
    EXPECT_EQ(read_text(w.dir.path() / "settings.json"), before) << c.what;
    EXPECT_EQ(status(), app::save_trouble_text()) << c.what;
    // The first failure already has a retry asleep; a second sleeper would mean that each failed
    // change starts its own.
    EXPECT_EQ(clock.sleepers(), 1u) << c.what;

    fs::remove_all(blocker.parent_path());
    // Drops the events recorded during the failures, so the "state" event awaited below must come
    // from the recovery.
    w.shell.clear_records();
    if (c.by_timer) {
      clock.advance(app::kSaveRetry);
      // The retry saves on its own thread, so the outcome has to be waited for; in the other
      // branch the change saves before it returns and can be checked at once.
      ASSERT_TRUE(testutil::eventually([&] { return !w.app->saves.failing && status().empty(); })) << c.what;
    } else {
      app::change(w.shell, *w.app, [](app::AppState& st) { st.settings.popup_secs = 12; });
      EXPECT_FALSE(w.app->saves.failing) << c.what;
      EXPECT_EQ(status(), "") << c.what;
      clock.advance(app::kSaveRetry);  // the retry wakes, finds nothing to do and ends
    }
    EXPECT_TRUE(testutil::eventually([&] { return clock.sleepers() == 0; })) << c.what;
    EXPECT_TRUE(testutil::eventually([&] {
      w.shell.run_posted();  // what the retry told the pages from its thread
      auto events = w.events();
      return std::count(events.begin(), events.end(), "state") >= 1;
    })) << c.what;
    auto saved = app::decode_settings(read_text(w.dir.path() / "settings.json"));
    ASSERT_TRUE(saved) << c.what;
    EXPECT_EQ(*saved, w.settings()) << c.what;
    // Both changes made while saving failed must arrive with the first save that works, since each
    // save writes the whole current state.
    EXPECT_EQ(saved->interval_secs, 99u) << c.what;
    EXPECT_EQ(saved->lang, "en") << c.what;
    app::LANG_EN.store(false);
  }
}

// A key that is not available yet differs from a refusal: the sealed values are held in
// sealed_auth, survive saves and can be opened later without a new sign-in.
TEST(SettingsFile, ASignInWhoseKeyIsNotThereYetIsKeptAndOpenedLater) {
  const std::string stored =
      R"({"auth": {"access_token": "vimble-sealed:1:ssecca", "refresh_token": "vimble-sealed:1:hserfer", "user_id": "9", "login": "l", "display_name": "L"}, "lang": "fi"})";
  testutil::World w;
  write_text(w.dir.path() / "settings.json", stored);
  w.vault->unavailable = true;  // a keyring that has not answered yet
  Settings loaded = app::load_settings(w.dir.path(), *w.vault);
  EXPECT_FALSE(loaded.auth);
  ASSERT_TRUE(loaded.sealed_auth);
  EXPECT_NE(testutil::log_text().find("[WARN] the sign-in key is not available yet"), std::string::npos);
  {
    auto st = w.app->state.lock();
    st->settings = loaded;
  }
  // Saves meanwhile keep the sealed values exactly; nobody is signed in yet.
  app::save_settings(*w.app);
  auto saved = app::decode_settings(read_text(w.dir.path() / "settings.json"));
  ASSERT_TRUE(saved && saved->auth);
  // Decoding does not open tokens, so this compares the stored values directly and would show a
  // token that was dropped or sealed a second time.
  EXPECT_EQ(*saved->auth, (app::Auth{"vimble-sealed:1:ssecca", "vimble-sealed:1:hserfer", "9", "l", "L"}));
  EXPECT_FALSE(app::resume_sign_in(*w.app));
  EXPECT_FALSE(w.settings().auth);

  // The keyring answers: the next try signs the user in.
  w.vault->unavailable = false;
  EXPECT_TRUE(app::resume_sign_in(*w.app));
  // The stored "ssecca" and "hserfer" are these words reversed, which is how the test vault seals.
  EXPECT_EQ(w.settings().auth, (app::Auth{"access", "refresh", "9", "l", "L"}));
  EXPECT_FALSE(w.settings().sealed_auth);
}

TEST(SettingsFile, ASaveWaitingForItsTurnWritesTheNewerState) {
  testutil::World w;
  auto set_interval = [&](uint64_t v) {
    auto st = w.app->state.lock();
    st->settings.interval_secs = v;
  };
  // The first save is held inside the file replacement with the older copy;
  // it is let go once the newer save waits for its turn, or, were saves not
  // kept apart, once the newer one is done.
  std::promise<void> first_inside, let_go, newer_waits;
  // Only the first save to reach the replacement is held. The newer one passes there too, and
  // setting the same promise twice would throw.
  std::atomic<int> replacing{0};
  w.app->saves.on_step = [&](app::SaveStep step) {
    if (step == app::SaveStep::WaitingForTurn) newer_waits.set_value();
    if (step == app::SaveStep::Replacing && replacing.fetch_add(1) == 0) {
      first_inside.set_value();
      let_go.get_future().wait();
    }
  };
  set_interval(111);
  std::thread older([&] { app::save_settings(*w.app); });
  // From here on the older save has its copy with 111, so the change to 222 comes too late for it.
  first_inside.get_future().wait();
  // This locks the state while the older save is held, so a save must not keep that lock during
  // the replacement, or the test would stop here.
  set_interval(222);
  auto newer = std::async(std::launch::async, [&] { app::save_settings(*w.app); });
  auto waits = newer_waits.get_future();
  // Ends when the newer save either reports waiting or has finished, so the test reaches its
  // verdict in both cases instead of hanging.
  while (waits.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
         newer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
  }
  let_go.set_value();
  older.join();
  newer.wait();
  auto saved = app::decode_settings(read_text(w.dir.path() / "settings.json"));
  ASSERT_TRUE(saved);
  // If saves did not take turns, the newer one would write 222 first and the released older one
  // would then put 111 over it.
  EXPECT_EQ(saved->interval_secs, 222u);
}

TEST(SettingsFile, AnEndingSessionSavesAsQuitDoesAndEndsWithZero) {
  testutil::World w;
  app::install_handlers(w.shell, w.app);
  {
    auto st = w.app->state.lock();
    st->settings.window = app::WindowBounds{10, 20, 900, 600, false};  // captured, not yet written
  }
  // Nothing has called a save since the window bounds changed, so they can reach the file only
  // through the handlers installed above.
  w.shell.terminate();
  EXPECT_EQ(w.shell.exit_code(), 0);
  auto saved = app::decode_settings(read_text(w.dir.path() / "settings.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->window, (app::WindowBounds{10, 20, 900, 600, false}));
}
