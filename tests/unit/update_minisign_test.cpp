// Minisign signatures made by the real minisign tool, checked by our own
// parser and libsodium.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "update/minisign.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk, which matters because signatures are checked
// over them. A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The length macro counts the terminating zero that libsodium writes: three bytes need five
// characters here, and four are left once the zero is dropped.
std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

// Decoded data is never longer than its Base64 text, so a buffer of the text's size is enough and
// is then cut to the real length. No characters are set to be skipped, so the text must be a
// single line without breaks.
std::string unb64(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr, &len,
                    nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(len);
  return out;
}

// Two key pairs and signatures of one package, made once by minisign.
class Minisign : public ::testing::Test {
 protected:
  // Runs once for the whole suite. Every early return leaves ready_ false, which makes SetUp skip
  // the tests instead of failing them.
  static void SetUpTestSuite() {
    if (sodium_init() < 0) return;
    // Asking for the version is a cheap way to learn whether the tool can be started at all.
    auto tool = platform::run_process({"minisign", "-v"});
    if (!tool || *tool != 0) return;
    // The process id keeps test runs going on at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("vimble-minisign-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    for (const char* k : {"a", "b"}) {
      // -W makes keys without a password; otherwise the tool would stop to ask for one here and at
      // each signing.
      auto made = platform::run_process(
          {"minisign", "-G", "-W", "-f", "-q", "-p", (dir_ / k).string() + ".pub", "-s", (dir_ / k).string() + ".key"});
      if (!made || *made != 0) return;
    }
    // The unnamed stream is closed at the end of the statement, so the package is complete on disk
    // before anything signs it. The 24 bytes of header are followed by 5000 filler bytes.
    std::ofstream(dir_ / "package.deb", std::ios::binary)
        << std::string("!<arch>\ndebian-binary   ") + std::string(5000, 'x');
    ready_ = true;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    // dir_ is still empty if setup ended before choosing a folder. The error code keeps a failed
    // removal from throwing.
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  // A skip in SetUp also keeps the test body from running, so the tests can count on keys and
  // package being there.
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "the minisign tool is not installed (scripts/deps.sh installs it)";
  }

  // Signs the package with key `k`; Base64 of the signature file.
  static std::string sign(const char* k, const std::string& trusted, bool legacy = false) {
    // Each call overwrites the same package.sig, so the file is read back before the function
    // returns.
    std::vector<std::string> argv = {"minisign", "-S",
                                     "-s",       (dir_ / k).string() + ".key",
                                     "-m",       (dir_ / "package.deb").string(),
                                     "-x",       (dir_ / "package.sig").string(),
                                     "-t",       trusted};
    // The legacy form signs the package itself, the default form a hash of it; the verifier has to
    // take both.
    if (legacy) argv.push_back("-l");
    auto done = platform::run_process(argv);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(done && *done == 0);
    // The whole signature file is encoded once more, although its signature lines are Base64
    // already. verify_minisign expects this outer layer, and the tests strip it with unb64 to
    // reach the lines.
    return b64(read_file(dir_ / "package.sig"));
  }
  static std::string pubkey(const char* k) { return b64(read_file(dir_ / (std::string(k) + ".pub"))); }
  static std::string package() { return read_file(dir_ / "package.deb"); }

  // Static because GoogleTest makes a new fixture object for each test, while folder and keys are
  // made once.
  static inline fs::path dir_;
  static inline bool ready_ = false;
};

const update::Version k025 = *update::parse_version("0.2.5");

TEST_F(Minisign, AcceptsLegacyAndPrehashedSignatures) {
  for (bool legacy : {false, true}) {
    // The version stands last among fields separated by tabs, so the verifier has to search the
    // trusted comment for it.
    auto ok = update::verify_minisign(pubkey("a"), sign("a", "timestamp:1\tfile:p.deb\tversion:0.2.5", legacy),
                                      package(), k025);
    EXPECT_TRUE(ok) << legacy << ": " << ok.error();
  }
  // Lines may end in CRLF; the version may have blanks before it.
  std::string crlf;
  // The trusted comment is itself signed, so the added carriage return must not be counted as part
  // of it, or its signature would no longer match.
  for (char c : unb64(sign("a", "version: 0.2.5"))) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(update::verify_minisign(pubkey("a"), b64(crlf), package(), k025));
}

TEST_F(Minisign, RefusesWhatItCannotTrust) {
  // The forgeries below are derived from this one valid signature, each with a single change, so a
  // refusal can be traced to that change.
  const std::string good = sign("a", "version:0.2.5");
  const std::string sig_file = unb64(good);
  std::string flipped = package();
  // Changes one bit within the filler, well behind the header.
  flipped[100] ^= 1;

  // The key file of b with a's key id: the id matches, the key does not.
  std::string b_file = unb64(pubkey("b"));
  std::string a_file = unb64(pubkey("a"));
  // Skips the comment line and takes the 56 characters of the key: 2 bytes of algorithm, 8 of key
  // id and 32 of key make 42 bytes, and 42 / 3 * 4 = 56.
  auto key_line = [](const std::string& f) { return f.substr(f.find('\n') + 1, 56); };
  std::string b_bytes = unb64(key_line(b_file));
  std::string a_bytes = unb64(key_line(a_file));
  // Bytes 2 to 9 are the key id. With a's id in place, the check for a different key passes and
  // the signature check itself has to refuse.
  b_bytes.replace(2, 8, a_bytes.substr(2, 8));
  std::string same_id_other_key = b64("untrusted comment: x\n" + b64(b_bytes) + "\n");

  // The signature line with its algorithm changed to "Ex".
  auto lines_of = [](const std::string& f) {
    std::vector<std::string> out;
    std::stringstream ss(f);
    // getline drops the newlines, so they are put back wherever a file is built from these lines.
    // The four lines are the untrusted comment, the signature, the trusted comment and the
    // signature over that comment.
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
  };
  auto lines = lines_of(sig_file);
  std::string sig_bytes = unb64(lines[1]);
  // The first two decoded bytes name the algorithm; only the second letter is changed.
  sig_bytes[1] = 'x';
  std::string other_algorithm = b64(lines[0] + "\n" + b64(sig_bytes) + "\n" + lines[2] + "\n" + lines[3] + "\n");
  // The trusted comment changed after signing.
  std::string new_comment = b64(lines[0] + "\n" + lines[1] + "\ntrusted comment: version:0.9.0\n" + lines[3] + "\n");
  // A signature line with a character outside the alphabet, and one with
  // its padding cut.
  std::string bad_char = b64(
      lines[0] + "\n" + lines[1].substr(0, 10) + "*" + lines[1].substr(11) + "\n" + lines[2] + "\n" + lines[3] + "\n");
  // The line holds 74 bytes in 100 characters. Without the last four it is still well-formed
  // Base64 but decodes to 72 bytes, so it is the length that has to be refused.
  std::string short_line = b64(
      lines[0] + "\n" + lines[1].substr(0, lines[1].size() - 4) + "\n" + lines[2] + "\n" + lines[3] + "\n");

  // `text` is the expected beginning of the error. In the last two cases the signatures are
  // genuine, and only the version in the trusted comment, wrong or absent, leads to the refusal.
  struct Case {
    const char* what;
    std::string key, signature, data;
    std::string text;
  } cases[] = {
      {"a flipped byte", pubkey("a"), good, flipped, "The signature verification failed"},
      {"another key", pubkey("b"), good, package(),
       "The signature was created with a different key than the one provided"},
      {"the same key id with another key", same_id_other_key, good, package(), "The signature verification failed"},
      {"a changed trusted comment", pubkey("a"), new_comment, package(), "The signature verification failed"},
      {"algorithm Ex", pubkey("a"), other_algorithm, package(), "Unexpected signature algorithm"},
      {"a bad character", pubkey("a"), bad_char, package(), "Invalid encoding in minisign data"},
      {"a short line", pubkey("a"), short_line, package(), "Invalid encoding in minisign data"},
      {"a key that is not Base64", "!!", good, package(), "Invalid encoding in minisign data"},
      {"a signature that is not Base64", pubkey("a"), "not base64!", package(),
       "failed to decode the base64 signature"},
      {"three lines", pubkey("a"), b64(lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n"), package(),
       "Invalid encoding in minisign data"},
      {"another version", pubkey("a"), sign("a", "timestamp:1\tversion:0.2.4"), package(),
       "The update was signed for version 0.2.4 but the update endpoint announced version 0.2.5. The endpoint response "
       "may have been tampered with to force installing a different release."},
      {"no version field", pubkey("a"), sign("a", "timestamp:1\tfile:package.deb"), package(),
       "The signature's trusted comment names no version"},
  };
  for (const auto& c : cases) {
    // The announced version is 0.2.5 in every case, the same as in the valid signature.
    auto r = update::verify_minisign(c.key, c.signature, c.data, k025);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().starts_with(c.text)) << c.what << ": " << r.error();
  }
}

}  // namespace
