#pragma once
// Where the program keeps its files on a freedesktop system, and the small
// file operations that keep them private and intact.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// Reads an environment variable; empty when unset. Injectable for tests.
using EnvFn = std::string (*)(const char* name);
std::string real_env(const char* name);

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config; an
// error when neither can be had.
Result<std::filesystem::path> config_home(EnvFn env = real_env);

// The application data folder: the config home joined with the identifier.
Result<std::filesystem::path> app_data_dir(std::string_view identifier, EnvFn env = real_env);

// Creates the folder and its missing parents; the folder itself gets mode
// 0700 (also when it existed with a looser mode and belongs to us).
Result<> ensure_private_dir(const std::filesystem::path& dir);

// Replaces `file` with `content`: written to `file` + ".tmp" (mode 0600),
// flushed to disk, renamed over `file`, and the folder entry flushed too.
// A crash at any moment leaves either the old or the new file whole. A
// temporary name held by something that is not a regular file (a folder,
// a FIFO, a link) is cleared first where it can be; a non-empty folder is
// left alone and the replacement fails.
//
// With LinkRule::Follow, a `file` that is a symbolic link to a regular file
// (settings kept by a dotfile manager) keeps its link: the link's final
// target is replaced the same way, through a temporary file beside the
// target. A link to anything else, or to nothing, is replaced like a file.
enum class LinkRule { Replace, Follow };
Result<> replace_file(const std::filesystem::path& file, std::string_view content, LinkRule links = LinkRule::Replace);

// Reads a whole regular file of at most `limit` bytes. Anything else (a
// FIFO, a device, a folder, a symbolic link) is refused without waiting:
// the file is opened without blocking and without following a link, and
// its type checked before the first read.
Result<std::string> read_file(const std::filesystem::path& file, size_t limit);

// For a descriptor opened with O_NONBLOCK, so that a FIFO put in the file's
// place cannot hang the open: true when it is a regular file, which is then
// blocking again and has its status in `st`; anything else is closed.
bool keep_regular(int fd, struct stat& st);

// Writes the whole of `text`, going on after an interrupted call; false,
// with errno set, when a write fails.
bool write_all(int fd, std::string_view text);

// Moves `file` aside to `file` + `suffix`, or, when that name is taken, to
// `file` + `suffix` + ".2", ".3", ... up to kMaxKeptAside: a kept copy is
// never replaced. Gives the name it now has.
inline constexpr int kMaxKeptAside = 100;  // kept copies of one file; beyond, nothing more is kept
Result<std::filesystem::path> keep_aside(const std::filesystem::path& file, std::string_view suffix);

}  // namespace platform
