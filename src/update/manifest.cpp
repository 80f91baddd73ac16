/*
 * Turns the update endpoint's status and body into a release to offer, no release, or a text
 * saying what is wrong. The checks run from the outside in: status, JSON shape, version and date,
 * and only for a newer version the package address and signature. Those two come from the entry in
 * `platforms` that the target's keys pick, or from the top level when there are no platforms. The
 * signature is only carried along here, not verified. JSON errors come back as failed results,
 * like the other refusals.
 */
#include "update/manifest.h"

#include <fmt/format.h>

#include "platform/http.h"
#include "platform/json.h"

namespace update {
namespace {

std::string type_name(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    // JSON numbers have several value types in the library (signed, unsigned, floating point); all
    // of them end here.
    default: return "a number";
  }
}

// A string field, absent, or a text naming the wrong type.
Result<std::optional<std::string>> opt_string(const json& object, const char* key) {
  // The answer has three forms, so callers test twice: `!field` for a wrong type, then `!*field`
  // for a missing one. A null counts as missing, while an empty string counts as present.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(fmt::format("invalid type for `{}`: {}, expected a string", key, type_name(*it)));
  return std::optional<std::string>(it->get<std::string>());
}

bool digits(std::string_view s, size_t at, size_t n) {
  // Makes the test usable on a text of any length: a range past the end is simply false.
  if (at + n > s.size()) return false;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Does no checking of its own: call it only on a range that digits() has accepted.
int number(std::string_view s, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// Accepts a package address: https, or http to loopback while the endpoint
// is loopback too (the tests' release server).
Result<> check_package_url(const std::string& url, bool loopback_http) {
  if (!http::is_allowed_base_url(url) || (!url.starts_with("https://") && !loopback_http)) {
    return fail(fmt::format("the package address is not an https address: {}", url));
  }
  return {};
}

}  // namespace

// The more specific key goes first because read_manifest stops at the first match. A "deb" copy
// thus falls back to the plain key when the manifest has no entry for its packaging.
std::vector<std::string> Target::keys() const {
  std::vector<std::string> out;
  if (bundle != "unknown") out.push_back(fmt::format("{}-{}-{}", os, arch, bundle));
  out.push_back(fmt::format("{}-{}", os, arch));
  return out;
}

// The first 19 characters have fixed places, and the shortest valid text is those plus "Z", hence
// the size test of 20 before single characters are read.
Result<> check_rfc3339(std::string_view s) {
  auto bad = [&](std::string_view why) -> Result<> { return fail(fmt::format("{}: {}", why, s)); };
  // YYYY-MM-DDTHH:MM:SS
  if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2) ||
      (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) ||
      s[16] != ':' || !digits(s, 17, 2)) {
    return bad("premature end of input or invalid characters");
  }
  int month = number(s, 5, 2), day = number(s, 8, 2), hour = number(s, 11, 2), minute = number(s, 14, 2),
      second = number(s, 17, 2);
  // Second 60 is let through because RFC 3339 allows leap seconds.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return bad("input is out of range");
  }
  // Walks past the optional fraction. In "2024-05-01T12:00:00.5+03:00" the dot is at 19 and the
  // digit at 20, so `at` ends at 21 and the zone is "+03:00".
  size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    // A dot needs at least one digit after it.
    if (at == start) return bad("invalid fraction of a second");
  }
  // The zone is the whole remainder, so anything after a valid offset makes the text fail.
  std::string_view zone = s.substr(at);
  if (zone == "Z" || zone == "z") return {};
  if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2) && zone[3] == ':' &&
      digits(zone, 4, 2) && number(zone, 1, 2) <= 23 && number(zone, 4, 2) <= 59) {
    return {};
  }
  return bad("invalid or missing time zone offset");
}

Result<std::optional<Release>> read_manifest(long status, std::string_view body, const Version& current,
                                             const Target& target, bool loopback_http) {
  // Must come before the parsing: 204 is inside the accepted range but has no body, which would be
  // reported as not JSON.
  if (status == 204) return std::optional<Release>();
  if (status < 200 || status > 299) return fail(std::string(kNoValidRelease));
  // The last argument turns exceptions off; a bad body gives a discarded value instead of a throw.
  json m = json::parse(body, nullptr, false);
  if (m.is_discarded()) return fail("the release manifest is not JSON");
  if (!m.is_object()) return fail(fmt::format("invalid type: {}, expected a release manifest object", type_name(m)));

  auto version_text = opt_string(m, "version");
  if (!version_text) return fail(version_text.error());
  // "name" stands in only when "version" is missing or null. A "version" of the wrong type has
  // already failed above.
  if (!*version_text) {
    version_text = opt_string(m, "name");
    if (!version_text) return fail(version_text.error());
  }
  if (!*version_text) return fail("missing field `version`");
  // A view into version_text, which must stay unchanged while `vt` is used. Leading "v"s are
  // dropped: "v1.2.3" is parsed as "1.2.3".
  std::string_view vt = **version_text;
  while (vt.starts_with('v')) vt.remove_prefix(1);
  auto version = parse_version(vt);
  if (!version) return fail(version.error());

  auto notes = opt_string(m, "notes");
  if (!notes) return fail(notes.error());
  auto pub_date = opt_string(m, "pub_date");
  if (!pub_date) return fail(pub_date.error());
  if (*pub_date) {
    // Checked before the versions are compared, so a malformed date fails the manifest even when
    // it offers nothing newer.
    if (auto ok = check_rfc3339(**pub_date); !ok) return fail("invalid value for `pub_date`: " + ok.error());
  }
  // Only a strictly newer release is offered; nothing else of it is looked at.
  if (compare(*version, current) <= 0) return std::optional<Release>();

  Release r;
  r.version = std::move(*version);
  r.notes = notes->value_or("");
  r.pub_date = *pub_date;
  auto platforms = m.find("platforms");
  // A null `platforms` counts as missing, and the single package at the top level is read instead.
  if (platforms == m.end() || platforms->is_null()) {
    auto url = opt_string(m, "url");
    if (!url) return fail(url.error());
    if (!*url) return fail("the `url` field was not set on the updater response");
    auto signature = opt_string(m, "signature");
    if (!signature) return fail(signature.error());
    if (!*signature) return fail("the `signature` field was not set on the updater response");
    r.url = **url;
    r.signature = **signature;
  } else {
    if (!platforms->is_object()) {
      return fail(fmt::format("invalid type for `platforms`: {}, expected an object", type_name(*platforms)));
    }
    auto keys = target.keys();
    // Points into `m`, so it is valid only while `m` lives unchanged.
    const json* entry = nullptr;
    for (const auto& key : keys) {
      if (auto it = platforms->find(key); it != platforms->end()) {
        // The first key present decides, even if its value turns out to be unusable: the errors
        // below do not go on to the next key.
        entry = &*it;
        break;
      }
    }
    if (!entry) {
      std::vector<std::string> quoted;
      for (const auto& k : keys) quoted.push_back(fmt::format("\"{}\"", k));
      return fail(fmt::format("None of the fallback platforms `[{}]` were found in the response `platforms` object",
                              fmt::join(quoted, ", ")));
    }
    if (!entry->is_object())
      return fail(fmt::format("invalid type for a platform: {}, expected an object", type_name(*entry)));
    auto url = opt_string(*entry, "url");
    if (!url) return fail(url.error());
    if (!*url) return fail("missing field `url`");
    auto signature = opt_string(*entry, "signature");
    if (!signature) return fail(signature.error());
    if (!*signature) return fail("missing field `signature`");
    r.url = **url;
    r.signature = **signature;
  }
  // Both manifest forms meet here, so no address leaves this function without the check.
  if (auto ok = check_package_url(r.url, loopback_http); !ok) return fail(ok.error());
  return std::optional<Release>(std::move(r));
}

}  // namespace update
