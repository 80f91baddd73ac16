#pragma once
// Keys and signatures made by the real minisign tool (Debian's `minisign`),
// for tests of the updater: a key pair without a password in a folder of
// its own, and signatures of files in the forms the manifest carries.
#include <sodium.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace testsupport {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class MinisignKey {
 public:
  // Makes a key pair under `dir`; ok() is false when the tool is missing.
  explicit MinisignKey(std::filesystem::path dir, std::string name = "key") : dir_(std::move(dir)), name_(name) {
    std::filesystem::create_directories(dir_);
    auto made = platform::run_process({"minisign", "-G", "-W", "-f", "-q", "-p", pub_path(), "-s", key_path()});
    ok_ = made && *made == 0 && sodium_init() >= 0;
  }
  bool ok() const { return ok_; }
  // Base64 of the public-key file: the form of VIMBLE_UPDATE_PUBKEY.
  std::string pubkey() const { return base64(slurp(pub_path())); }
  // The secret key's file, for the release script.
  std::string secret_key_file() const { return key_path(); }
  // Base64 of the signature file of `file` with this trusted comment.
  std::string sign(const std::filesystem::path& file, const std::string& trusted, bool legacy = false) const {
    std::string sig = (dir_ / (name_ + ".sig")).string();
    std::vector<std::string> argv = {"minisign", "-S", "-s", key_path(), "-m", file.string(), "-x", sig, "-t", trusted};
    if (legacy) argv.push_back("-l");
    auto done = platform::run_process(argv);
    if (!done || *done != 0) return "";
    return base64(slurp(sig));
  }

 private:
  std::string pub_path() const { return (dir_ / (name_ + ".pub")).string(); }
  std::string key_path() const { return (dir_ / (name_ + ".key")).string(); }
  std::filesystem::path dir_;
  std::string name_;
  bool ok_ = false;
};

}  // namespace testsupport
