#include "app/tokens.h"

#include <sodium.h>

#include <cstring>
#include <fmt/format.h>
#include <mutex>

#include "config/app_config.h"
#include "log/log.h"
#include "platform/files.h"

namespace app {

namespace fs = std::filesystem;

namespace {

using Key = std::string;  // crypto_secretbox_KEYBYTES raw bytes

std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::string> from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::optional<Key> key_from_text(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  auto raw = from_base64(text);
  if (!raw || raw->size() != crypto_secretbox_KEYBYTES) return std::nullopt;
  return raw;
}

Key new_key() {
  Key k(crypto_secretbox_KEYBYTES, '\0');
  crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(k.data()));
  return k;
}

class SecretboxVault : public TokenVault {
 public:
  SecretboxVault(fs::path data_dir, std::unique_ptr<platform::Keyring> keyring)
      : data_dir_(std::move(data_dir)), keyring_(std::move(keyring)) {}

  Result<std::string> seal(std::string_view token) override {
    auto keys = settle(false, true);
    if (!keys) return fail(keys.error());
    if (keys->empty()) return fail("no key to seal with");
    const Key& key = keys->front();
    std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + token.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(token.data()),
                          token.size(), nonce, reinterpret_cast<const unsigned char*>(key.data()));
    return std::string(kSealedPrefix) + to_base64(box);
  }

  Result<std::optional<std::string>> open(std::string_view stored) override {
    using Opened = std::optional<std::string>;
    if (!is_sealed(stored)) return Opened(std::string(stored));
    auto box = from_base64(stored.substr(kSealedPrefix.size()));
    if (!box || box->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return Opened();
    {
      std::vector<Key> known;
      bool answered = false;
      {
        std::lock_guard lock(mutex_);
        known = keys_;
        answered = answered_;
      }
      if (!known.empty()) {
        if (auto plain = unbox(*box, known)) return plain;
        if (answered) return Opened();
      }
    }
    // No key yet, or only the key file's so far: the key that sealed this
    // may be in a keyring that has not answered. Ask it; never make a new
    // key here, it could open nothing.
    auto keys = settle(true, false);
    if (!keys) return fail(keys.error());
    if (auto plain = unbox(*box, *keys)) return plain;
    std::lock_guard lock(mutex_);
    if (answered_) return Opened();
    return fail("keyring: no answer, and the key file's key does not open the sign-in");
  }

 private:
  static std::optional<std::string> unbox(const std::string& box, const std::vector<Key>& keys) {
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.data());
    size_t clen = box.size() - crypto_secretbox_NONCEBYTES;
    std::string plain(clen - crypto_secretbox_MACBYTES, '\0');
    for (const Key& key : keys) {
      if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                     nonce + crypto_secretbox_NONCEBYTES, clen, nonce,
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0) {
        return plain;
      }
    }
    return std::nullopt;
  }

  // The keys that open sealed values, the one that seals first; empty when
  // the keyring answered and neither it nor the key file holds one (and
  // `may_create` is false). An error when no keyring answered and no key
  // could be had without one. Settled for the process once the keyring
  // has answered; while only the key file did, `ask_again` asks the
  // keyring anew. Callers that come while another asks share its answer.
  Result<std::vector<Key>> settle(bool ask_again, bool may_create) {
    uint64_t seen = 0;
    {
      std::lock_guard lock(mutex_);
      if (!keys_.empty() && (answered_ || !ask_again)) return keys_;
      seen = attempts_;
    }
    std::lock_guard asking(asking_mutex_);
    {
      std::lock_guard lock(mutex_);
      if (!keys_.empty() && answered_) return keys_;
      if (attempts_ != seen && (!keys_.empty() || !may_create)) {
        if (!keys_.empty() || answered_) return keys_;
        return fail(last_error_);
      }
    }
    if (sodium_init() < 0) return fail("libsodium did not start");
    fs::path file = data_dir_ / "token.key";
    std::optional<Key> file_key;
    if (auto text = platform::read_file(file, 4096)) file_key = key_from_text(*text);

    std::vector<Key> keys;
    bool answered = false;
    std::string reason;
    auto found = keyring_->lookup();
    std::optional<Key> ring_key;
    if (found && *found) ring_key = key_from_text(**found);
    if (ring_key) {
      keys.push_back(*ring_key);
      if (file_key && *file_key != *ring_key) keys.push_back(*file_key);
      answered = true;
    } else if (found && !file_key && !may_create) {
      answered = true;  // the keyring holds no key of ours, and there is none to move there
    } else if (found) {
      // None yet, or a value that is not our key: store ours (the file's, or a new one).
      Key key = file_key ? *file_key : new_key();
      auto stored = keyring_->store(to_base64(key));
      if (stored) {
        if (file_key) {
          std::error_code ec;
          fs::remove(file, ec);  // the keyring holds it now
        }
        keys.push_back(key);
        answered = true;
      } else {
        reason = stored.error();
      }
    } else {
      reason = found.error();
    }
    if (!answered) {
      // No keyring to keep the key: a file only this user can read.
      if (!file_key && may_create) {
        Key key = new_key();
        if (auto dir = platform::ensure_private_dir(data_dir_); !dir) return remember(fail(dir.error()));
        if (auto w = platform::replace_file(file, to_base64(key) + "\n"); !w) return remember(fail(w.error()));
        file_key = key;
      }
      if (!file_key) return remember(fail(reason));
      keys.push_back(*file_key);
      bool first;
      {
        std::lock_guard lock(mutex_);
        first = keys_.empty();
      }
      if (first)
        vlog::warn(fmt::format("no keyring answered ({}); the sign-in key is kept in {}", reason, file.string()));
    }
    std::lock_guard lock(mutex_);
    ++attempts_;
    keys_ = keys;
    answered_ = answered;
    return keys;
  }

  Result<std::vector<Key>> remember(Result<std::vector<Key>> failed) {
    std::lock_guard lock(mutex_);
    ++attempts_;
    last_error_ = failed.error();
    return failed;
  }

  fs::path data_dir_;
  std::unique_ptr<platform::Keyring> keyring_;
  std::mutex asking_mutex_;  // one question to the keyring at a time; taken before mutex_
  std::mutex mutex_;         // the fields below
  std::vector<Key> keys_;
  bool answered_ = false;  // keys_ came from an answer of the keyring: settled for good
  uint64_t attempts_ = 0;
  std::string last_error_;
};

std::mutex g_vault_mutex;
std::shared_ptr<TokenVault> g_vault;

}  // namespace

bool is_sealed(std::string_view stored) { return stored.starts_with(kSealedPrefix); }

std::shared_ptr<TokenVault> make_vault(fs::path data_dir, std::unique_ptr<platform::Keyring> keyring) {
  return std::make_shared<SecretboxVault>(std::move(data_dir), std::move(keyring));
}

void install_vault(std::shared_ptr<TokenVault> vault) {
  std::lock_guard lock(g_vault_mutex);
  g_vault = std::move(vault);
}

std::shared_ptr<TokenVault> vault_for(const fs::path& data_dir) {
  std::lock_guard lock(g_vault_mutex);
  if (!g_vault) {
    g_vault = make_vault(
        data_dir, platform::system_keyring(config::get().identifier, "Vimble sign-in key", std::chrono::seconds(10)));
  }
  return g_vault;
}

}  // namespace app
