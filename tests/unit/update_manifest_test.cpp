// Release order and the release manifest.
#include <gtest/gtest.h>

#include "update/manifest.h"
#include "update/version.h"

namespace {

using update::parse_version;
using update::Version;

// Dereferences the parse result unchecked, so it may only be given text that parses. Texts that
// should be refused go to parse_version directly.
Version v(const char* text) { return *parse_version(text); }

TEST(UpdateVersion, OrdersReleasesAsSemanticVersioningDoes) {
  // The list has to stay strictly ascending, because the loop compares neighbours only. Several
  // pairs stand for one rule each: alpha.1 before alpha.beta (a number sorts below a word), beta.2
  // before beta.11 (compared as numbers, not as text), rc.1 before the plain release, and 1.0.0
  // before 1.0.0+build.1.
  const char* ascending[] = {"0.2.3",         "0.2.4",        "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",    "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",    "1.0.0",
                             "1.0.0+build.1", "1.0.1",        "1.10.0",        "2.0.0"};
  // Fourteen entries make thirteen pairs; testing i + 1 keeps the second index inside the array.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(v(ascending[i + 1]), v(ascending[i]));
  }
  EXPECT_EQ(v("0.2.4"), v("0.2.4"));
  EXPECT_NE(v("1.0.0+a"), v("1.0.0+b"));  // build metadata counts too
}

TEST(UpdateVersion, RefusesWhatIsNotASemanticVersion) {
  // Each text breaks a rule: a leading zero in any of the three numbers or in a numeric
  // pre-release part, too few or too many numbers, an empty part, a character outside the
  // alphabet, a sign or a blank in front. "v1.2.3" is refused here, while a manifest with "v0.2.5"
  // is accepted, so the prefix has to be dropped before the parser sees it.
  for (const char* bad : {"01.2.3", "1.02.3", "1.2.03", "1.2", "1.2.3.4", "", "1.2.3-", "1.2.3+", "1.2.3-01",
                          "1.2.3-a..b", "1.2.3-a_b", "-1.2.3", "1.2.x", " 1.2.3", "v1.2.3"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
  // text() must give back the pre-release and build parts unchanged, since the tests below compare
  // versions through it.
  EXPECT_EQ(v("1.2.3-rc.1+x.7").text(), "1.2.3-rc.1+x.7");
}

// The three fields form the keys looked up under `platforms`: "linux-x86_64-deb" first, then
// "linux-x86_64".
update::Target linux_deb() { return {"linux", "x86_64", "deb"}; }
// The running version in these tests; the bodies below are written around it, so 0.2.5 is newer
// and 0.2.4-rc.1 is older.
const Version kCurrent = v("0.2.4");

// The result has two layers. The outer one fails with an error text; inside a success, an empty
// value means that there is no update. The final false withholds the exception for http on
// loopback.
auto read(long status, const std::string& body, update::Target target = linux_deb()) {
  return update::read_manifest(status, body, kCurrent, target, false);
}

TEST(UpdateManifest, StatusDecidesBeforeTheBody) {
  // 204 is a success with nothing in it, and the empty body is not reported as bad JSON.
  auto none = read(204, "");
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  // The body used here is a fit manifest for 9.0.0, so the status alone can cause the refusal. A
  // redirect status counts as a failure too.
  for (long status : {404L, 500L, 302L}) {
    auto r = read(status, R"({"version":"9.0.0","url":"https://h/p","signature":"s"})");
    ASSERT_FALSE(r) << status;
    EXPECT_EQ(r.error(), "Could not fetch a valid release JSON from the remote");
  }
}

TEST(UpdateManifest, OffersOnlyAStrictlyNewerRelease) {
  // The bodies show that `name` can take the place of `version` and that a leading v is dropped.
  // An equal version with an empty `platforms` gives no error, so the version is compared before a
  // package is looked for.
  struct Case {
    const char* body;
    const char* version;  // offered, or "" for none
  } cases[] = {
      {R"({"version":"0.2.5","notes":"n","url":"https://h/p","signature":"s"})", "0.2.5"},
      {R"({"version":"v0.2.5","url":"https://h/p","signature":"s"})", "0.2.5"},
      {R"({"name":"0.3.0","url":"https://h/p","signature":"s"})", "0.3.0"},
      {R"({"version":"0.2.4","url":"https://h/p","signature":"s"})", ""},
      {R"({"version":"0.2.3"})", ""},  // nothing else is read of an older one
      {R"({"version":"0.2.4-rc.1","url":"https://h/p","signature":"s"})", ""},
      {R"({"version":"0.2.4","platforms":{}})", ""},
  };
  for (const auto& c : cases) {
    auto r = read(200, c.body);
    ASSERT_TRUE(r) << c.body << ": " << r.error();
    // Turns "no offer" into an empty text, so one comparison covers both outcomes.
    EXPECT_EQ(*r ? (*r)->version.text() : "", c.version) << c.body;
  }
}

TEST(UpdateManifest, TakesThePackageOfThisPlatform) {
  // The plain entry stands first on purpose: taking the deb entry then shows that the more
  // specific key wins, whatever the order in the document.
  const std::string body = R"({"version":"0.2.5","platforms":{
      "linux-x86_64":{"url":"https://h/plain","signature":"s1"},
      "linux-x86_64-deb":{"url":"https://h/deb","signature":"s2"}}})";
  auto deb = read(200, body);
  ASSERT_TRUE(deb && *deb);
  EXPECT_EQ((*deb)->url, "https://h/deb");
  EXPECT_EQ((*deb)->signature, "s2");
  // There is no "linux-x86_64-unknown" entry, so the lookup falls back to the key without a
  // bundle.
  auto source = read(200, body, {"linux", "x86_64", "unknown"});
  ASSERT_TRUE(source && *source);
  EXPECT_EQ((*source)->url, "https://h/plain");
}

TEST(UpdateManifest, RefusesUnfitManifestsWithTheirTexts) {
  // `text` is only a part of the expected error. The fallback list in the first case also fixes
  // the order of the lookup, bundle key first.
  struct Case {
    const char* body;
    const char* text;
  } cases[] = {
      {R"({"version":"0.2.5","platforms":{"windows-x86_64":{"url":"https://h/p","signature":"s"}}})",
       "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
       "`platforms` object"},
      {R"({"version":"0.2.5","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"0.2.5","url":"https://h/p"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"0.2.5","pub_date":"yesterday","url":"https://h/p","signature":"s"})",
       "invalid value for `pub_date`: "},
      {R"({"version":"0.2.5","pub_date":"2026-13-01T00:00:00Z","url":"https://h/p","signature":"s"})",
       "invalid value for `pub_date`: "},
      {R"({"notes":"x"})", "missing field `version`"},
      {R"({"version":5})", "invalid type for `version`"},
      {R"({"version":"0.2.5","notes":["x"],"url":"https://h/p","signature":"s"})", "invalid type for `notes`"},
      {R"({"version":"0.2.5","platforms":[]})", "invalid type for `platforms`"},
      {R"({"version":"0.2.5","url":"https://h/p","signature":7})", "invalid type for `signature`"},
      {R"({"version":"01.2.5"})", "not a semantic version"},
      {R"([1,2])", "invalid type"},
      {"<html>", "not JSON"},
      // The package must come over TLS.
      {R"({"version":"0.2.5","url":"http://h/p","signature":"s"})", "not an https address"},
      {R"({"version":"0.2.5","url":"http://127.0.0.1:9/p","signature":"s"})", "not an https address"},
      {R"({"version":"0.2.5","url":"file:///etc/passwd","signature":"s"})", "not an https address"},
  };
  for (const auto& c : cases) {
    auto r = read(200, c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_NE(r.error().find(c.text), std::string::npos) << c.body << ": " << r.error();
  }
  // A loopback endpoint may name a loopback http package, and only that.
  auto loopback = update::read_manifest(200, R"({"version":"0.2.5","url":"http://127.0.0.1:9/p","signature":"s"})",
                                        kCurrent, linux_deb(), true);
  EXPECT_TRUE(loopback && *loopback);
  // The flag is true here as well, but the host h is not loopback, so plain http stays refused.
  EXPECT_FALSE(update::read_manifest(200, R"({"version":"0.2.5","url":"http://h/p","signature":"s"})", kCurrent,
                                     linux_deb(), true));
}

TEST(UpdateManifest, ReadsRfc3339Dates) {
  // Covers a fraction of a second, offsets on both sides of UTC and a lowercase t.
  for (const char* good : {"2026-12-17T11:00:00Z", "2026-12-17T11:00:00.123+02:00", "2026-12-17t11:00:00-05:30"}) {
    EXPECT_TRUE(update::check_rfc3339(good)) << good;
  }
  // In turn: no time, no offset, an hour out of range, a dot without digits after it, and an
  // offset hour of one digit.
  for (const char* bad : {"2026-12-17", "2026-12-17T11:00:00", "2026-12-17T25:00:00Z", "2026-12-17T11:00:00.Z",
                          "2026-12-17T11:00:00+2:00"}) {
    EXPECT_FALSE(update::check_rfc3339(bad)) << bad;
  }
}

}  // namespace
