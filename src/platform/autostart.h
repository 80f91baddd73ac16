#pragma once
// Start with the session, the freedesktop way: a desktop entry in
// $XDG_CONFIG_HOME/autostart whose Exec= line runs this program with
// "--hidden". The entry itself is the setting; nothing else remembers it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::autostart {

// One argument of an Exec= line: '%' doubled (a lone '%' would be a field
// code), and when it holds a blank or a character the format reserves, in
// double quotes with '"', '`', '$' and '\' escaped by a backslash. The
// string-value escapes of the file come on top: see escape_value.
std::string quote_arg(std::string_view arg);
// A value as a desktop entry file stores it: '\' doubled, line feed, tab
// and carriage return as \n, \t, \r.
std::string escape_value(std::string_view value);
// The Exec= value (as stored in the file) that runs argv.
std::string exec_value(const std::vector<std::string>& argv);
// The program an Exec= value runs: the stored value unescaped, its first
// argument unquoted and its "%%" made "%". None when the value is malformed.
std::optional<std::string> exec_program(std::string_view stored_value);

// Whether a launcher can start a program at this path from an entry. A '%'
// in the path is written "%%" as the format asks, but GLib's launcher (and
// the sessions built on it) looks the program up before it expands "%%"
// and drops the entry as broken. Such a path is refused rather than
// installed as an entry that silently never runs.
bool launchable(const std::filesystem::path& program);
// write_entry's failure text for a program that is not launchable; the
// application shows its own words for it.
inline constexpr std::string_view kNotLaunchable = "the program's path holds a '%', which no launcher can start";

// The whole entry for a program named `name` at `program`.
std::string entry_text(const std::filesystem::path& program, std::string_view name);

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
// Read anew at each call.
std::filesystem::path config_home();
std::filesystem::path entry_path(const std::filesystem::path& config_home, std::string_view identifier);
// This process's executable, absolute and with symbolic links resolved.
Result<std::filesystem::path> current_program();

// Writes the entry atomically (a temporary file in the same folder,
// flushed to disk, then renamed over the entry); creates the folder.
// Refuses (kNotLaunchable) a program that is not launchable.
Result<> write_entry(const std::filesystem::path& file, const std::filesystem::path& program, std::string_view name);
// Removes the entry; a missing entry is no error.
Result<> remove_entry(const std::filesystem::path& file);
// True when the entry exists, is not switched off (Hidden=true,
// X-GNOME-Autostart-enabled=false) and runs `program`, and a launcher can
// start it (see launchable). A missing or
// unparsable entry gives false; only an entry that cannot be read fails.
Result<bool> entry_runs(const std::filesystem::path& file, const std::filesystem::path& program);

}  // namespace platform::autostart
