#pragma once
// Semantic versions with pre-release and build parts, ordered as releases
// are: a pre-release ranks below its release, and two versions that differ
// only in build metadata are not equal.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace update {

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers after '-'
  std::vector<std::string> build;  // dot-separated identifiers after '+'
  std::string text() const;
};

// Strict: no leading zeros in numbers, no empty identifiers, only
// [0-9A-Za-z-] in identifiers.
Result<Version> parse_version(std::string_view text);

std::strong_ordering compare(const Version& a, const Version& b);
inline bool operator==(const Version& a, const Version& b) { return compare(a, b) == 0; }
inline std::strong_ordering operator<=>(const Version& a, const Version& b) { return compare(a, b); }

}  // namespace update
