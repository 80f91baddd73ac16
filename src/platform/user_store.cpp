/*
 * Maps a key to a text file and reads or deletes its Name=value lines. file_for builds the path,
 * open hands out a UserKey only for an accessible regular file, and read and remove each load the
 * file afresh, so no contents are kept between calls. Both split the text with lines_of and
 * compare names through name_of, case included.
 */
#include "platform/user_store.h"

#include <unistd.h>

#include <vector>

#include "platform/files.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxKeyFile = 64 * 1024;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The views point into text, so its storage must outlive them. A final newline adds no empty
// entry, but a blank line in the middle does.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      out.push_back(text);
      break;
    }
    out.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return out;
}

// The name of a "Name=value" line, or none for comments and other lines.
std::optional<std::string_view> name_of(std::string_view line) {
  if (line.empty() || line.front() == '#') return std::nullopt;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return line.substr(0, eq);
}

}  // namespace

fs::path UserKey::file_for(const fs::path& config_home, std::string_view key) {
  fs::path out = config_home;
  bool first = true;
  while (!key.empty()) {
    size_t sep = key.find('\\');
    std::string_view part = key.substr(0, sep);
    key = sep == std::string_view::npos ? std::string_view() : key.substr(sep + 1);
    // Software is dropped only as the first part: Software\A\Software gives a/software/keys.
    bool skip = part.empty() || part == "." || part == ".." || (first && lower_ascii(part) == "software");
    first = false;
    if (!skip) out /= lower_ascii(part);
  }
  return out / "keys";
}

std::optional<UserKey> UserKey::open(const fs::path& file) {
  if (::access(file.c_str(), R_OK | W_OK) != 0) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return UserKey(file);
}

std::optional<std::string> UserKey::read(std::string_view name) const {
  auto text = read_file(file_, kMaxKeyFile);
  if (!text) return std::nullopt;
  std::optional<std::string> found;
  for (std::string_view line : lines_of(*text)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto n = name_of(line);
    // The name ends at the first '=', so A=b=c yields b=c.
    if (n && *n == name) found = std::string(line.substr(n->size() + 1));  // the last one counts
  }
  return found;
}

Result<> UserKey::remove(std::string_view name) {
  auto text = read_file(file_, kMaxKeyFile);
  if (!text) return fail(text.error());
  std::string kept;
  bool removed = false;
  for (std::string_view line : lines_of(*text)) {
    std::string_view bare = line;
    if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
    auto n = name_of(bare);
    if (n && *n == name) {
      removed = true;
      continue;
    }
    // The untrimmed line is written back so that kept lines retain their carriage return; a last
    // line without a newline gains one.
    kept.append(line);
    kept.push_back('\n');
  }
  // With no match the call succeeds and the file is not rewritten.
  if (!removed) return {};
  return replace_file(file_, kept);
}

}  // namespace platform
