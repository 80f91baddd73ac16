/*
 * Checks that a package was signed with the given minisign key and for the announced version. The
 * key and the signature arrive as Base64 of whole minisign files, so verify_minisign decodes each
 * one, and the parsers then split it into lines and decode the Base64 inside. The key ids are
 * compared first, then the signature over the data, then the global signature over the trusted
 * comment. Only after that is the version read from the comment. The first failure ends the check
 * with its text, and success means that every step passed.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <optional>
#include <vector>

namespace update {
namespace {

constexpr std::string_view kBadEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kBadAlgorithm = "Unexpected signature algorithm";
constexpr std::string_view kOtherKey = "The signature was created with a different key than the one provided";
constexpr std::string_view kFailed = "The signature verification failed";
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Key and signature blobs both start with two algorithm letters and this id, so the key or
// signature proper begins at offset 10.
constexpr size_t kKeyIdBytes = 8;
constexpr size_t kPublicKeyBytes = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr size_t kSignatureBytes = 2 + kKeyIdBytes + crypto_sign_BYTES;           // 74

// Strict Base64 (standard alphabet, padded) of exactly `size` bytes.
Result<std::vector<unsigned char>> decode_exact(std::string_view text, size_t size) {
  // Must come before other libsodium work. Repeated calls are fine: the library returns 1 when it
  // is already started, and only a negative value is a failure. verify_minisign relies on the
  // decoders for this and does not start the library itself.
  if (sodium_init() < 0) return fail("libsodium could not start");
  // The spare bytes let a slightly longer text decode, so that the length test refuses it; a much
  // longer one does not fit and fails in the call. Both give the same error.
  std::vector<unsigned char> out(size + 3);
  size_t len = 0;
  const char* end = nullptr;
  // No characters are set to be ignored, so blanks and line ends inside the text are not skipped.
  // With an end pointer given, the library can succeed after reading only part of the text, which
  // is why `end` is compared as well.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || len != size) {
    return fail(std::string(kBadEncoding));
  }
  out.resize(len);
  return out;
}

// Any amount of strict Base64.
Result<std::string> decode_any(std::string_view text) {
  if (sodium_init() < 0) return fail("libsodium could not start");
  // Four characters give at most three bytes, with room for an incomplete last group: 8 characters
  // get a buffer of 9. The resize below cuts it to the decoded length.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // An empty text would otherwise decode to zero bytes and count as a success.
  if (text.empty() ||
      sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail(std::string(kBadEncoding));
  }
  out.resize(len);
  return out;
}

// The file's lines, without their "\n" or "\r\n"; a last empty line (after
// the final line end) is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into `text`, so its owner must outlive them. Empty lines in the middle are
  // kept and count towards the line totals the parsers demand.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

Result<PublicKey> parse_public_key(std::string_view file) {
  auto lines = lines_of(file);
  // An optional untrusted comment, then the key.
  if (lines.size() == 2 && lines[0].starts_with(kUntrustedPrefix)) lines.erase(lines.begin());
  // With the comment line gone, exactly the key line may remain; an empty file ends here too.
  if (lines.size() != 1) return fail(std::string(kBadEncoding));
  auto bytes = decode_exact(lines[0], kPublicKeyBytes);
  if (!bytes) return fail(bytes.error());
  // A key has just this one marking, whereas a signature may carry either of two
  // (parse_signature).
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail(std::string(kBadAlgorithm));
  PublicKey k;
  std::copy_n(bytes->begin() + 2, kKeyIdBytes, k.id.begin());
  std::copy_n(bytes->begin() + 2 + kKeyIdBytes, k.key.size(), k.key.begin());
  return k;
}

// `sig` covers the data, or its hash when `prehashed` is set; `global` covers `sig` followed by
// the trusted comment.
struct Signature {
  bool prehashed = false;
  std::array<unsigned char, kKeyIdBytes> id;
  std::array<unsigned char, crypto_sign_BYTES> sig;
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global;
};

// Four lines in fixed order: untrusted comment, signature, trusted comment, global signature. The
// untrusted comment is only checked for its prefix and then dropped, since no signature covers it.
Result<Signature> parse_signature(std::string_view file) {
  auto lines = lines_of(file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return fail(std::string(kBadEncoding));
  }
  auto bytes = decode_exact(lines[1], kSignatureBytes);
  if (!bytes) return fail(bytes.error());
  Signature s;
  // "Ed" signs the data itself, "ED" its hash. The letters differ only in case, so the comparison
  // must stay case-sensitive.
  if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd') {
    s.prehashed = false;
  } else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D') {
    s.prehashed = true;
  } else {
    return fail(std::string(kBadAlgorithm));
  }
  std::copy_n(bytes->begin() + 2, kKeyIdBytes, s.id.begin());
  std::copy_n(bytes->begin() + 2 + kKeyIdBytes, s.sig.size(), s.sig.begin());
  // Kept without its prefix, because the global signature is made over the text after "trusted
  // comment: ". Trimming or changing it in another way would make that check fail.
  s.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  // This line holds the bare signature, without algorithm letters or key id.
  auto global = decode_exact(lines[3], crypto_sign_BYTES);
  if (!global) return fail(global.error());
  std::copy(global->begin(), global->end(), s.global.begin());
  return s;
}

// The "version:" field of a trusted comment (fields are tab-separated).
std::optional<std::string_view> signed_version(std::string_view comment) {
  // Takes one field per round, and the first match wins. For "timestamp:1", a tab and "version:
  // 1.2.3", the first round drops 12 characters and the second returns "1.2.3". The result is a
  // view into `comment`.
  while (true) {
    size_t tab = comment.find('\t');
    std::string_view field = comment.substr(0, tab);
    if (field.starts_with("version:")) {
      field.remove_prefix(8);
      while (!field.empty() && (field.front() == ' ' || field.front() == '\t')) field.remove_prefix(1);
      return field;
    }
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

}  // namespace

Result<> verify_minisign(std::string_view pubkey, std::string_view signature, std::string_view data,
                         const Version& announced) {
  auto key_file = decode_any(pubkey);
  if (!key_file) return fail(key_file.error());
  auto key = parse_public_key(*key_file);
  if (!key) return fail(key.error());
  auto sig_file = decode_any(signature);
  if (!sig_file) return fail("failed to decode the base64 signature: " + sig_file.error());
  auto sig = parse_signature(*sig_file);
  if (!sig) return fail(sig.error());
  // Gives a clearer text for a mismatched key than a failed verification would; the proof itself
  // is in the signature checks below.
  if (sig->id != key->id) return fail(std::string(kOtherKey));

  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // Holds libsodium's result, where 0 means the signature is valid.
  int ok;
  if (sig->prehashed) {
    // The signer hashed with unkeyed BLAKE2b at the full 64 bytes; another length would give a
    // different hash and fail valid signatures.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash;
    crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
    ok = crypto_sign_verify_detached(sig->sig.data(), hash.data(), hash.size(), key->key.data());
  } else {
    ok = crypto_sign_verify_detached(sig->sig.data(), bytes, data.size(), key->key.data());
  }
  if (ok != 0) return fail(std::string(kFailed));

  // The global signature binds the trusted comment to this signature.
  std::string global_message(reinterpret_cast<const char*>(sig->sig.data()), sig->sig.size());
  // The message is the 64 raw signature bytes and then the comment. The string was built with an
  // explicit length because those bytes may include zeros.
  global_message += sig->trusted_comment;
  if (crypto_sign_verify_detached(sig->global.data(), reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key->key.data()) != 0) {
    return fail(std::string(kFailed));
  }

  // Read only now that the global signature has vouched for the comment; before that, the version
  // in it proves nothing.
  auto version_text = signed_version(sig->trusted_comment);
  if (!version_text) {
    return fail(
        "The signature's trusted comment names no version, so the package cannot be shown to be the "
        "announced release");
  }
  auto version = parse_version(*version_text);
  // Without this, an older package with a valid signature could be announced under a newer version
  // and pass. A version that does not parse is treated as a mismatch.
  if (!version || *version != announced) {
    return fail(
        fmt::format("The update was signed for version {} but the update endpoint announced version {}. The "
                    "endpoint response may have been tampered with to force installing a different release.",
                    *version_text, announced.text()));
  }
  return {};
}

}  // namespace update
