#pragma once
// A small per-user store of named text values, grouped under keys such as
// "Software\Vimble". Each key is one file under the config home: the key's
// parts after a leading "Software", lower-cased, as folders, and a file
// named "keys" in the last one ("Software\Vimble" -> ~/.config/vimble/keys).
// The file holds one "Name=value" per line; blank lines and lines starting
// with '#' are kept as they are.
//
// The program only reads and deletes values; a key comes into being only
// when a user or a packager writes its file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

class UserKey {
 public:
  // The key's file under `config_home`.
  static std::filesystem::path file_for(const std::filesystem::path& config_home, std::string_view key);
  // Opens an existing key for reading and writing; none when its file is
  // missing or cannot be read and written. Never creates anything.
  static std::optional<UserKey> open(const std::filesystem::path& file);

  // The value's text; none when the key holds no such name.
  std::optional<std::string> read(std::string_view name) const;
  // Removes every line of that name from the file.
  Result<> remove(std::string_view name);

 private:
  explicit UserKey(std::filesystem::path file) : file_(std::move(file)) {}
  std::filesystem::path file_;
};

}  // namespace platform
