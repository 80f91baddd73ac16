#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/tokens.h"
#include "app_test_util.h"

namespace {

// A keyring as a record: it may hold a secret, refuse to answer, or refuse
// to store.
struct FakeKeyring : platform::Keyring {
  struct Shared {
    std::optional<std::string> secret;
    bool answers = true;
    bool stores = true;
    int lookups = 0;
  };
  std::shared_ptr<Shared> s;
  explicit FakeKeyring(std::shared_ptr<Shared> shared) : s(std::move(shared)) {}
  Result<std::optional<std::string>> lookup() override {
    ++s->lookups;
    if (!s->answers) return fail("keyring: no answer in time");
    return s->secret;
  }
  Result<> store(const std::string& secret) override {
    if (!s->answers || !s->stores) return fail("keyring: not stored");
    s->secret = secret;
    return {};
  }
};

std::shared_ptr<app::TokenVault> vault(const testutil::TempDir& dir, std::shared_ptr<FakeKeyring::Shared> k) {
  return app::make_vault(dir.path(), std::make_unique<FakeKeyring>(std::move(k)));
}

}  // namespace

TEST(Tokens, SealedWithTheKeyringKeyAndOpenedAgain) {
  testutil::TempDir dir;
  auto keyring = std::make_shared<FakeKeyring::Shared>();
  auto v = vault(dir, keyring);
  auto sealed = v->seal("access-token-123");
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(app::is_sealed(*sealed));
  EXPECT_EQ(sealed->find("access-token-123"), std::string::npos);
  EXPECT_NE(*sealed, *v->seal("access-token-123"));  // a fresh nonce each time
  EXPECT_EQ(v->open(*sealed), "access-token-123");
  EXPECT_TRUE(keyring->secret);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "token.key"));

  // A later run finds the same key in the keyring.
  EXPECT_EQ(vault(dir, keyring)->open(*sealed), "access-token-123");
  EXPECT_EQ(keyring->lookups, 2);
}

TEST(Tokens, AnotherKeyCannotOpenAndTamperingIsRefused) {
  testutil::TempDir dir;
  auto sealer = vault(dir, std::make_shared<FakeKeyring::Shared>());
  auto sealed = *sealer->seal("tok");
  auto other = vault(dir, std::make_shared<FakeKeyring::Shared>());
  EXPECT_EQ(other->open(sealed), std::nullopt);
  // Tampering is refused by the very key that sealed it: one character of
  // the box (past the nonce's 32) changed, the length kept.
  ASSERT_EQ(sealer->open(sealed), "tok");
  std::string broken = sealed;
  char& c = broken[app::kSealedPrefix.size() + 36];
  c = c == 'A' ? 'B' : 'A';
  EXPECT_EQ(sealer->open(broken), std::nullopt);
  EXPECT_EQ(other->open(broken), std::nullopt);
  EXPECT_EQ(other->open("vimble-sealed:1:not base64!"), std::nullopt);
  EXPECT_EQ(other->open("plain-token"), "plain-token");  // not sealed: the token itself
}

TEST(Tokens, WithoutAKeyringTheKeyGoesToAPrivateFileWithAWarning) {
  testutil::TempDir dir;
  auto keyring = std::make_shared<FakeKeyring::Shared>();
  keyring->answers = false;
  auto sealed = vault(dir, keyring)->seal("tok");
  ASSERT_TRUE(sealed);
  auto file = dir.path() / "token.key";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(testutil::log_text().find("[WARN] no keyring answered"), std::string::npos);

  // The next run without a keyring opens it with the file's key...
  EXPECT_EQ(vault(dir, keyring)->open(*sealed), "tok");
  // ...and once a keyring answers, the key moves there and the file goes.
  keyring->answers = true;
  EXPECT_EQ(vault(dir, keyring)->open(*sealed), "tok");
  EXPECT_TRUE(keyring->secret);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(vault(dir, keyring)->open(*sealed), "tok");
}

TEST(Tokens, NoKeyAtAllMeansNoSeal) {
  testutil::TempDir dir;
  std::filesystem::create_directory(dir.path() / "data");
  // The key file cannot be written: a folder with something in it holds the temporary name.
  std::filesystem::create_directories(dir.path() / "data" / "token.key.tmp" / "kept");
  auto keyring = std::make_shared<FakeKeyring::Shared>();
  keyring->answers = false;
  auto v = app::make_vault(dir.path() / "data", std::make_unique<FakeKeyring>(keyring));
  EXPECT_FALSE(v->seal("tok"));
}

TEST(Tokens, AKeyringThatAnswersLateNeverCostsTheKey) {
  testutil::TempDir dir;
  auto keyring = std::make_shared<FakeKeyring::Shared>();
  auto sealed = *vault(dir, keyring)->seal("tok");
  const auto key = keyring->secret;

  // The next start: the keyring is locked and prompting, or not started.
  keyring->answers = false;
  auto later = vault(dir, keyring);
  auto opened = later->open(sealed);
  EXPECT_FALSE(opened) << "neither opened nor refused while the key cannot be had";
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "token.key"));  // no new key was made
  EXPECT_EQ(keyring->secret, key);

  // Asked again once it answers, by the same vault.
  keyring->answers = true;
  EXPECT_EQ(later->open(sealed), "tok");
}

TEST(Tokens, AKeyringWithAnotherKeyStillOpensWhatTheKeyFileSealed) {
  testutil::TempDir dir;
  auto keyring = std::make_shared<FakeKeyring::Shared>();
  keyring->answers = false;
  auto sealed = *vault(dir, keyring)->seal("tok");  // sealed with the key file's key
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "token.key"));

  // Now a keyring answers, holding a key of its own.
  auto other = std::make_shared<FakeKeyring::Shared>();
  (void)vault(testutil::TempDir(), other)->seal("x");
  keyring->secret = other->secret;
  keyring->answers = true;
  auto v = vault(dir, keyring);
  EXPECT_EQ(v->open(sealed), "tok");
  // Sealed anew with the keyring's key, it opens in the next run too.
  auto resealed = *v->seal("tok");
  EXPECT_EQ(vault(dir, keyring)->open(resealed), "tok");
}

TEST(Tokens, AFifoInPlaceOfTheKeyFileIsNotWaitedFor) {
  testutil::TempDir dir;
  auto file = dir.path() / "token.key";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto keyring = std::make_shared<FakeKeyring::Shared>();
  Result<std::string> sealed = fail("not run");
  ASSERT_TRUE(testutil::returns_despite_fifo(file, [&] { sealed = vault(dir, keyring)->seal("tok"); }));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(vault(dir, keyring)->open(*sealed), "tok");
}
