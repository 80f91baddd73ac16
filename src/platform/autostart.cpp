/*
 * Builds, writes, removes and reads back a desktop entry that starts a program with the session.
 * Text goes through two layers: exec_value quotes each argument and then escapes the whole line
 * for the file, and exec_program undoes them in the reverse order, so a change to one side needs
 * its match on the other. write_entry puts the text from entry_text in place through a temporary
 * file, and entry_runs parses the stored entry to compare its program with a given one. Nothing is
 * kept in memory between calls.
 */
#include "platform/autostart.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::autostart {

namespace fs = std::filesystem;

namespace {

// Characters that make an Exec= argument need quotes.
bool needs_quotes(std::string_view arg) {
  // An unquoted empty argument would vanish between the blanks of the line.
  if (arg.empty()) return true;
  // The unsigned type keeps UTF-8 bytes from 0x80 up from turning negative and passing for control
  // characters. A zero byte is caught by the first test, before strchr could match its own
  // terminator.
  for (unsigned char c : arg) {
    if (c <= 0x20 || c == 0x7f || std::strchr("\"'\\<>~|&;$*?#()`", c)) return true;
  }
  return false;
}

}  // namespace

std::string quote_arg(std::string_view arg) {
  if (!needs_quotes(arg)) {
    std::string out;
    for (char c : arg) {
      out += c;
      if (c == '%') out += '%';
    }
    return out;
  }
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string escape_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string exec_value(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) {
    // An empty line means no argument was added yet, because quote_arg returns at least a pair of
    // quotes.
    if (!line.empty()) line += ' ';
    line += quote_arg(a);
  }
  // Escaping comes last, over the quoting. The argument a$b is quoted as "a\$b" and stored as
  // "a\\$b".
  return escape_value(line);
}

namespace {

std::string unescape_value(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    char n = v[++i];
    switch (n) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default:  // not a string escape: leave it to the quoting rules
        out += '\\';
        out += n;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> exec_program(std::string_view stored_value) {
  std::string v = unescape_value(stored_value);
  size_t i = 0;
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  if (i == v.size()) return std::nullopt;
  std::string arg;
  if (v[i] == '"') {
    ++i;
    bool closed = false;
    for (; i < v.size(); ++i) {
      char c = v[i];
      if (c == '"') {
        closed = true;
        ++i;
        break;
      }
      // Within quotes a backslash escapes only these four characters; before another one it stays
      // in the argument.
      if (c == '\\' && i + 1 < v.size() && std::strchr("\"`$\\", v[i + 1])) c = v[++i];
      arg += c;
    }
    if (!closed) return std::nullopt;
    // The closing quote must end the argument: "/opt/a"b is rejected, while "/opt/a" --hidden
    // gives /opt/a.
    if (i < v.size() && v[i] != ' ' && v[i] != '\t') return std::nullopt;
  } else {
    while (i < v.size() && v[i] != ' ' && v[i] != '\t') arg += v[i++];
  }
  std::string program;
  // Pairs are taken from left to right, so /a%%b becomes /a%b. A lone '%' stays, which makes
  // launchable refuse the result in entry_runs.
  for (size_t k = 0; k < arg.size(); ++k) {
    program += arg[k];
    if (arg[k] == '%' && k + 1 < arg.size() && arg[k + 1] == '%') ++k;
  }
  return program;
}

bool launchable(const fs::path& program) { return program.string().find('%') == std::string::npos; }

std::string entry_text(const fs::path& program, std::string_view name) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={}\n"
      "X-GNOME-Autostart-enabled=true\n",
      escape_value(name), exec_value({program.string(), "--hidden"}));
}

fs::path config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return fs::path(xdg);
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return fs::path(home) / ".config";
  // With HOME unset, GLib takes the folder from the user database.
  return fs::path(g_get_home_dir()) / ".config";
}

fs::path entry_path(const fs::path& config_home, std::string_view identifier) {
  return config_home / "autostart" / (std::string(identifier) + ".desktop");
}

Result<fs::path> current_program() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(fmt::format("cannot find this program's file: {}", ec.message()));
  // After an update replaced the file under the running process, the link
  // names the old one; the new file at the same place is the program now.
  std::string s = p.string();
  constexpr std::string_view deleted = " (deleted)";
  if (s.ends_with(deleted)) {
    fs::path without = s.substr(0, s.size() - deleted.size());
    // The suffix is dropped only if a file exists at the shorter path; otherwise the link's text
    // is returned unchanged.
    if (fs::exists(without, ec)) p = without;
  }
  return p;
}

Result<> write_entry(const fs::path& file, const fs::path& program, std::string_view name) {
  // Checked before the disk is touched, so a refusal leaves an existing entry as it was.
  if (!launchable(program)) return fail(std::string(kNotLaunchable));
  std::error_code ec;
  fs::path dir = file.parent_path();
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("{}: {}", dir.string(), ec.message()));

  std::string text = entry_text(program, name);
  // The temporary file sits beside the entry because rename cannot cross file systems. mkostemp
  // overwrites the X's in this string, which then holds the real name.
  std::string tmp = file.string() + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("{}: {}", dir.string(), std::strerror(errno)));
  // The error number is passed by value because close and unlink may change errno before the
  // message is made.
  auto give_up = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(fmt::format("{}: {}", file.string(), std::strerror(err)));
  };
  // mkostemp creates the file with mode 0600; this makes the entry readable by others too.
  if (fchmod(fd, 0644) != 0) return give_up(errno);
  size_t done = 0;
  // A write may take only part of the text, so the loop goes on from the bytes done and retries
  // after a signal.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    done += static_cast<size_t>(n);
  }
  // The content must be on disk before the rename, or a crash could leave the entry's name on an
  // empty or partial file.
  if (fsync(fd) != 0) return give_up(errno);
  // give_up is not used from here on, as it would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(fmt::format("{}: {}", file.string(), std::strerror(err)));
  }
  if (std::rename(tmp.c_str(), file.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(fmt::format("{}: {}", file.string(), std::strerror(err)));
  }
  // The rename itself reaches the disk with the folder.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // By now the entry is in place, so a failure to open or flush the folder is not reported.
  if (dfd >= 0) {
    fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<> remove_entry(const fs::path& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    return fail(fmt::format("{}: {}", file.string(), std::strerror(errno)));
  }
  return {};
}

Result<bool> entry_runs(const fs::path& file, const fs::path& program) {
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(file.c_str(), &contents, &length, &error)) {
    // Both the kind of error and its text are taken before the error is freed.
    bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    std::string text = error->message;
    g_error_free(error);
    if (missing) return false;
    return fail(text);
  }
  GKeyFile* keys = g_key_file_new();
  bool parsed = g_key_file_load_from_data(keys, contents, length, G_KEY_FILE_NONE, nullptr);
  g_free(contents);
  bool runs = false;
  if (parsed) {
    const char* group = G_KEY_FILE_DESKTOP_GROUP;
    // A missing key or a value that is not a boolean gives the fallback, so an entry with neither
    // switch counts as on.
    auto flag = [&](const char* key, bool fallback) {
      GError* e = nullptr;
      bool v = g_key_file_get_boolean(keys, group, key, &e);
      if (e) {
        g_error_free(e);
        return fallback;
      }
      return v;
    };
    // The raw value: exec_program undoes the string escapes itself.
    gchar* exec = g_key_file_get_value(keys, group, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    if (exec && !flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) && flag("X-GNOME-Autostart-enabled", true)) {
      if (auto target = exec_program(exec)) {
        std::error_code ec;
        // Equal text is enough even if the file is gone. Otherwise equivalent compares the files
        // themselves, so a path through a symbolic link matches too, and an error there counts as
        // no match.
        runs = launchable(*target) && (*target == program.string() || fs::equivalent(*target, program, ec));
      }
    }
    g_free(exec);
  }
  g_key_file_free(keys);
  return runs;
}

}  // namespace platform::autostart
