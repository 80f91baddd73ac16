#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <optional>

namespace platform {

namespace fs = std::filesystem;

std::string real_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

namespace {

Result<fs::path> xdg_dir(EnvFn env, const char* variable, const char* fallback) {
  std::string value = env(variable);
  if (!value.empty() && value.front() == '/') return fs::path(value);
  std::string home = env("HOME");
  if (home.empty() || home.front() != '/') {
    return fail(fmt::format("no home folder: neither {} nor HOME is an absolute path", variable));
  }
  return fs::path(home) / fallback;
}

std::string errno_text(const char* what, const fs::path& path) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

}  // namespace

bool keep_regular(int fd, struct stat& st) {
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return true;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Result<fs::path> config_home(EnvFn env) { return xdg_dir(env, "XDG_CONFIG_HOME", ".config"); }

Result<fs::path> app_data_dir(std::string_view identifier, EnvFn env) {
  auto home = config_home(env);
  if (!home) return fail(home.error());
  return *home / std::string(identifier);
}

Result<> ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text("cannot create", dir));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return fail(errno_text("cannot read", dir));
  if (!S_ISDIR(st.st_mode)) return fail(fmt::format("not a folder: {}", dir.string()));
  if ((st.st_mode & 0777) != 0700 && st.st_uid == ::geteuid()) ::chmod(dir.c_str(), 0700);
  return {};
}

namespace {

// The final target of a link when it is a regular file; none otherwise.
std::optional<fs::path> regular_link_target(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  char* resolved = ::realpath(file.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  fs::path target(resolved);
  std::free(resolved);
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return target;
}

}  // namespace

Result<> replace_file(const fs::path& given, std::string_view content, LinkRule links) {
  fs::path file = given;
  if (links == LinkRule::Follow) {
    if (auto target = regular_link_target(given)) file = std::move(*target);
  }
  fs::path tmp = file;
  tmp += ".tmp";
  // The temporary name is the program's own: whatever else holds it was
  // left by an earlier run or by hand, and would make every save fail.
  struct stat old {};
  if (::lstat(tmp.c_str(), &old) == 0 && !S_ISREG(old.st_mode)) {
    int gone = S_ISDIR(old.st_mode) ? ::rmdir(tmp.c_str()) : ::unlink(tmp.c_str());
    if (gone != 0) return fail(errno_text("cannot clear the stale", tmp));
  }
  // Without blocking: a FIFO put there in the meantime must not hang the save.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return fail(errno_text("cannot write", tmp));
  struct stat st {};
  if (!keep_regular(fd, st)) return fail(fmt::format("not a regular file: {}", tmp.string()));
  ::fchmod(fd, 0600);  // an old temporary file may have had another mode
  if (!write_all(fd, content)) {
    std::string error = errno_text("cannot write", tmp);
    ::close(fd);
    return fail(error);
  }
  if (::fsync(fd) != 0) {
    std::string error = errno_text("cannot flush", tmp);
    ::close(fd);
    return fail(error);
  }
  if (::close(fd) != 0) return fail(errno_text("cannot close", tmp));
  if (::rename(tmp.c_str(), file.c_str()) != 0) return fail(errno_text("cannot replace", file));
  // The rename itself must reach the disk, or a crash could bring back the old name.
  int dir = ::open(file.has_parent_path() ? file.parent_path().c_str() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<std::string> read_file(const fs::path& file, size_t limit) {
  // A plain open of a FIFO waits for a writer, for good: open without
  // blocking, check the type, and only then read. A link is followed: users
  // who keep their settings under a dotfile manager have settings.json as a
  // link to a regular file, and its target is checked like any file.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(errno_text("cannot open", file));
  struct stat st {};
  if (!keep_regular(fd, st)) return fail(fmt::format("not a regular file: {}", file.string()));
  if (static_cast<uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return fail(fmt::format("file too large: {} ({} bytes)", file.string(), st.st_size));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string error = errno_text("cannot read", file);
      ::close(fd);
      return fail(error);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > limit) {
      ::close(fd);
      return fail(fmt::format("file too large: {}", file.string()));
    }
  }
  ::close(fd);
  return out;
}

Result<fs::path> keep_aside(const fs::path& file, std::string_view suffix) {
  for (int n = 1; n <= kMaxKeptAside; ++n) {
    fs::path kept = file;
    kept += std::string(suffix);
    if (n > 1) kept += fmt::format(".{}", n);
    // Never onto a name that is taken, not even between a check and the move.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) return kept;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return fail(errno_text("cannot move aside", file));
    // A file system without the no-replace move: check first, then move.
    struct stat st {};
    if (::lstat(kept.c_str(), &st) == 0) continue;
    if (::rename(file.c_str(), kept.c_str()) == 0) return kept;
    return fail(errno_text("cannot move aside", file));
  }
  return fail(fmt::format("cannot move aside {}: {} copies are kept already", file.string(), kMaxKeptAside));
}

}  // namespace platform
