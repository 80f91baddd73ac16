/*
 * Checks how a program path becomes an autostart entry and how such an entry is read back. The
 * first tests handle only the Exec= text: what exec_value writes must be understood alike by
 * exec_program and by GLib, which glib_program asks. One test changes HOME and XDG_CONFIG_HOME for
 * the whole process and puts them back at its end. The AutostartFile tests work on real files in a
 * temporary folder of their own, writing an entry and then asking entry_runs whether it counts as
 * on for a given program.
 */
#include "platform/autostart.h"

#include <cstdlib>
#include <fstream>
#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace platform::autostart;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary that closes at the end of the statement, so the text is in the file
// before the next call reads it. Earlier content is replaced.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// How GLib's own launcher reads an Exec= line: the key file's string
// escapes, then shell-style words, then "%%" as "%".
std::string glib_program(const std::string& stored) {
  // The value is wrapped in a minimal key file because GLib undoes the string escapes only while
  // reading a key. Four backslashes in the file become two here, and the shell parsing below makes
  // them one, as in /opt/a\b/vimble.
  GKeyFile* k = g_key_file_new();
  std::string file = "[Desktop Entry]\nExec=" + stored + "\n";
  EXPECT_TRUE(g_key_file_load_from_data(k, file.data(), file.size(), G_KEY_FILE_NONE, nullptr));
  gchar* value = g_key_file_get_string(k, "Desktop Entry", "Exec", nullptr);
  g_key_file_free(k);
  gchar** argv = nullptr;
  std::string program;
  // A value that does not parse leaves the program empty, so the caller's comparison fails. argv
  // is filled only on success, hence it is freed inside this branch.
  if (value && g_shell_parse_argv(value, nullptr, &argv, nullptr)) {
    std::string a = argv[0];
    for (size_t i = 0; i < a.size(); ++i) {
      program += a[i];
      // Skips the second half of a pair, so "/opt/100%%/vimble" gives "/opt/100%/vimble"; a single
      // "%" stays as it is.
      if (a[i] == '%' && i + 1 < a.size() && a[i + 1] == '%') ++i;
    }
    // The argument vector ends with a null pointer, so a missing second word fails this check
    // instead of reading past the end.
    EXPECT_STREQ(argv[1], "--hidden");
    g_strfreev(argv);
  }
  g_free(value);
  return program;
}

class AutostartFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/vimble-autostart-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
  }
  void TearDown() override {
    // Entries can't be removed from a folder without write permission, so the permission comes
    // back first. This covers the top folder only; a test that locks a subfolder unlocks it
    // itself.
    chmod(dir.c_str(), 0700);
    fs::remove_all(dir);
  }
  fs::path dir;
};

}  // namespace

TEST(AutostartExec, QuotesAndEscapesTheProgramPath) {
  // The stored text carries two layers of escaping, shell quoting inside key file escapes. For "$"
  // the quoting gives \$ and the key file layer doubles the backslash, so the file holds two
  // backslashes before "$". A "%" is doubled but needs no quotes by itself; a blank does.
  struct Case {
    std::string path, stored;
  } cases[] = {
      {"/usr/bin/vimble", "/usr/bin/vimble --hidden"},
      {"/opt/My Apps/vimble", "\"/opt/My Apps/vimble\" --hidden"},
      {"/opt/a\"b/vimble", "\"/opt/a\\\\\"b/vimble\" --hidden"},
      {"/opt/a\\b/vimble", "\"/opt/a\\\\\\\\b/vimble\" --hidden"},
      {"/opt/$HOME/vimble", "\"/opt/\\\\$HOME/vimble\" --hidden"},
      {"/opt/100%/vimble", "/opt/100%%/vimble --hidden"},
      {"/opt/50% off/v", "\"/opt/50%% off/v\" --hidden"},
      {"/opt/it's `x`/v", "\"/opt/it's \\\\`x\\\\`/v\" --hidden"},
      {"/opt/a\tb/v", "\"/opt/a\\tb/v\" --hidden"},
      {"/opt/a;b|c&d/v", "\"/opt/a;b|c&d/v\" --hidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string stored = exec_value({c.path, "--hidden"});
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(exec_program(stored), c.path);
    EXPECT_EQ(glib_program(stored), c.path);
  }
}

TEST(AutostartExec, ReadsEntriesWrittenByOthersAndRefusesBrokenOnes) {
  EXPECT_EQ(exec_program("vimble --hidden"), "vimble");
  EXPECT_EQ(exec_program("  \"/a b/v\""), "/a b/v");
  EXPECT_EQ(exec_program("/a\\sb"), "/a");  // \s is a blank: the program ends there
  // An unclosed quote, and a closing quote with text right after it, give no program at all rather
  // than a guess at one. An empty value gives none either, not an empty string.
  EXPECT_EQ(exec_program("\"/a b"), std::nullopt);
  EXPECT_EQ(exec_program("\"/a\"b"), std::nullopt);
  EXPECT_EQ(exec_program(""), std::nullopt);
}

TEST(AutostartExec, ConfigHomeFollowsTheEnvironment) {
  // The old values are copied into strings because a pointer from getenv may no longer hold once
  // setenv changes the variable.
  std::string old_xdg = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
  std::string old_home = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", "/home/u", 1);
  setenv("XDG_CONFIG_HOME", "/x/conf", 1);
  EXPECT_EQ(config_home(), fs::path("/x/conf"));
  setenv("XDG_CONFIG_HOME", "relative/conf", 1);  // not absolute: ignored, as the basedir rules say
  EXPECT_EQ(config_home(), fs::path("/home/u/.config"));
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(config_home(), fs::path("/home/u/.config"));
  EXPECT_EQ(entry_path("/x", "com.example.app"), fs::path("/x/autostart/com.example.app.desktop"));
  setenv("HOME", old_home.c_str(), 1);
  if (old_xdg.empty()) unsetenv("XDG_CONFIG_HOME");
  else setenv("XDG_CONFIG_HOME", old_xdg.c_str(), 1);
}

TEST_F(AutostartFile, WritesTheEntryAndRemovesIt) {
  // Neither "conf" nor "autostart" exists yet, so write_entry has to create both levels.
  fs::path file = dir / "conf" / "autostart" / "com.example.app.desktop";
  fs::path program = "/opt/My Apps/vimble";
  ASSERT_TRUE(write_entry(file, program, "Vimble"));
  EXPECT_EQ(read(file),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Vimble\n"
            "Exec=\"/opt/My Apps/vimble\" --hidden\n"
            "X-GNOME-Autostart-enabled=true\n");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);  // no leftovers

  EXPECT_EQ(entry_runs(file, program), true);
  // An entry for another program does not count as on, even though the file is there and well
  // formed.
  EXPECT_EQ(entry_runs(file, "/usr/bin/vimble"), false);

  ASSERT_TRUE(remove_entry(file));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(entry_runs(file, program), false);
  EXPECT_TRUE(remove_entry(file));  // already gone: fine
}

TEST_F(AutostartFile, AnEntrySwitchedOffOrBrokenDoesNotCount) {
  fs::path program = dir / "vimble";
  write(program, "");
  fs::path link = dir / "link";
  // The link gives the program a second path; the case that uses it expects entry_runs to see the
  // same file behind both.
  fs::create_symlink(program, link);
  std::string exec = "Exec=" + exec_value({program.string(), "--hidden"}) + "\n";
  struct Case {
    std::string text;
    bool runs;
  } cases[] = {
      {"[Desktop Entry]\n" + exec, true},
      {"[Desktop Entry]\nExec=" + link.string() + " --hidden\n", true},  // the same file by another name
      {"[Desktop Entry]\nHidden=true\n" + exec, false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n" + exec, false},
      {"[Desktop Entry]\nType=Application\n", false},
      {"[Other]\n" + exec, false},
      {"not a desktop entry\n", false},
  };
  // One file serves all cases, each write replacing the text of the case before.
  fs::path file = dir / "e.desktop";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write(file, c.text);
    EXPECT_EQ(entry_runs(file, program), c.runs);
  }
}

TEST_F(AutostartFile, FailuresAreReportedWithTheirCause) {
  // A plain file in place of the parent folder stops the write for root too, so this half needs no
  // check of the user.
  fs::path blocker = dir / "autostart";
  write(blocker, "a file where the folder should be");
  auto r = write_entry(blocker / "x.desktop", "/usr/bin/vimble", "Vimble");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(blocker.string()), std::string::npos) << r.error();

  if (geteuid() != 0) {  // root writes anywhere
    fs::path ro = dir / "ro";
    fs::create_directories(ro);
    chmod(ro.c_str(), 0500);
    EXPECT_FALSE(write_entry(ro / "x.desktop", "/usr/bin/vimble", "Vimble"));
    // Unlocked here because TearDown restores only the top folder, and anything left inside this
    // one could not be removed.
    chmod(ro.c_str(), 0700);
  }
}

// A '%' in the program's path: GLib's launcher drops the entry an older
// version wrote for it, so that entry must not count as on, and no new one
// is written; a path without '%' loads as a control.
TEST_F(AutostartFile, APathWithAPercentIsRefusedAndItsOldEntryDoesNotCount) {
  auto program_in = [&](const std::string& folder) {
    fs::create_directories(dir / folder);
    // GLib refuses an entry whose program it can't find as an executable. With no real file of
    // mode 0755 here, the plain control would fail to load as well and prove nothing.
    fs::path p = dir / folder / "vimble";
    write(p, "#!/bin/sh\n");
    chmod(p.c_str(), 0755);
    return p;
  };
  fs::path plain = program_in("plain"), percent = program_in("100%");
  struct Case {
    fs::path program;
    bool loads;
  };
  for (const Case& c : {Case{plain, true}, Case{percent, false}}) {
    fs::path file = dir / "old.desktop";
    // Written by hand from entry_text, since write_entry refuses the path with "%". GLib,
    // entry_runs and launchable must then agree on each program.
    write(file, entry_text(c.program, "Vimble"));  // as it was written before
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    EXPECT_EQ(info != nullptr, c.loads) << c.program;
    if (info) g_object_unref(info);
    EXPECT_EQ(entry_runs(file, c.program), c.loads) << c.program;
    EXPECT_EQ(launchable(c.program), c.loads) << c.program;
  }
  fs::path fresh = dir / "autostart" / "fresh.desktop";
  auto refused = write_entry(fresh, percent, "Vimble");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kNotLaunchable);
  EXPECT_FALSE(fs::exists(fresh));
  // The same target takes the plain path, so the refusal above came from the program's path and
  // not from the folder.
  EXPECT_TRUE(write_entry(fresh, plain, "Vimble"));
}
