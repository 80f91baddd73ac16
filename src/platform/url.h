#pragma once
// Web addresses taken apart by a real parser, so that decisions about where
// an address leads look at its parsed host, never at its text.
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case; empty for addresses without one
  int port = -1;       // -1: the scheme's default
  std::string path, query, fragment;
  bool has_userinfo = false;
  // The port that applies: the explicit one, else the scheme's default.
  int effective_port() const;
};

// The parser's error text when `text` is not an absolute address.
Result<Url> parse_url(std::string_view text);

// Whether `url` is on `origin` (scheme://host[:port]): same scheme, host and
// port, no user part. Secure pages only, except a loopback origin served
// over plain http, which is how tests stand in for the service.
bool on_origin(std::string_view url, std::string_view origin);

}  // namespace platform
