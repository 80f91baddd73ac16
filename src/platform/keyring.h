#pragma once
// One secret of the program in the user's keyring (the freedesktop Secret
// Service, through libsecret).
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.h"

namespace platform {

class Keyring {
 public:
  virtual ~Keyring() = default;
  // The stored secret; none when the keyring holds none yet; an error when
  // no keyring answers.
  virtual Result<std::optional<std::string>> lookup() = 0;
  virtual Result<> store(const std::string& secret) = 0;
};

// The secret labelled `label`, found by the application identifier. Each
// call gives up after `timeout`: a keyring that waits for a prompt nobody
// answers must not hang the program.
std::unique_ptr<Keyring> system_keyring(std::string identifier, std::string label, std::chrono::milliseconds timeout);

}  // namespace platform
