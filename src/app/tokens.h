#pragma once
// Protection of the sign-in tokens in the settings file: each token is
// sealed with a per-user secret key (libsodium's secretbox) and stored as
// "vimble-sealed:1:" followed by Base64 of the nonce and the box. The key
// lives in the user's keyring (libsecret); where no keyring answers, in a
// 0600 file of the data folder, with a warning in the log.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyring.h"
#include "platform/result.h"

namespace app {

inline constexpr std::string_view kSealedPrefix = "vimble-sealed:1:";
bool is_sealed(std::string_view stored);

class TokenVault {
 public:
  virtual ~TokenVault() = default;
  // The stored form of a token; an error when no key can be had (the
  // caller then writes nothing rather than the token in the clear).
  virtual Result<std::string> seal(std::string_view token) = 0;
  // The token of a stored value. A value not in the sealed form is taken
  // as the token itself; a sealed value that this user's keys do not open
  // gives none. An error means the key cannot be had for now (a keyring
  // that has not answered yet): nothing is decided, ask again later.
  virtual Result<std::optional<std::string>> open(std::string_view stored) = 0;
};

// Seals with the key from `keyring`, or from the key file `<data_dir>/
// token.key` when the keyring does not answer. The key is settled at the
// first seal or open of a sealed value and kept for the process; while
// only the key file answered, a value it does not open asks the keyring
// again, and no new key is ever made to open a value. Opening may wait for
// the keyring: never on the main thread.
std::shared_ptr<TokenVault> make_vault(std::filesystem::path data_dir, std::unique_ptr<platform::Keyring> keyring);

// The vault that load_settings and save_settings use. Until one is
// installed, a vault over the system keyring and the given data folder is
// made on first use.
void install_vault(std::shared_ptr<TokenVault> vault);
std::shared_ptr<TokenVault> vault_for(const std::filesystem::path& data_dir);

}  // namespace app
