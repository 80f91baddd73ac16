#pragma once
// The release manifest: what the update endpoint answers, read into the
// one release it offers this copy of the program, if any.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "update/version.h"

namespace update {

// One offered release, as the check found it.
struct Release {
  Version version;
  std::string notes;
  std::optional<std::string> pub_date;
  std::string url;        // the package
  std::string signature;  // Base64 of the package's minisign signature file
};

// Which platform entry of a manifest this copy takes.
struct Target {
  std::string os = "linux";
  std::string arch;                // "x86_64", "aarch64", "x86", "arm"
  std::string bundle = "unknown";  // how this copy was installed: "deb", or "unknown"
  // The platform keys to try, in order: "linux-x86_64-deb", "linux-x86_64";
  // the first is skipped for a copy of unknown packaging.
  std::vector<std::string> keys() const;
};

inline constexpr std::string_view kNoValidRelease = "Could not fetch a valid release JSON from the remote";

// Reads the endpoint's answer. Nothing when no newer release is offered
// (also for status 204); a failure text when the answer is unusable. A
// package address must be https; plain http is accepted only for a loopback
// host, and only when `loopback_http` (the endpoint itself is loopback).
Result<std::optional<Release>> read_manifest(long status, std::string_view body, const Version& current,
                                             const Target& target, bool loopback_http);

// "2024-05-01T12:00:00Z", "2024-05-01T12:00:00.5+03:00": RFC 3339 date-time.
Result<> check_rfc3339(std::string_view text);

}  // namespace update
