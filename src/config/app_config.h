#pragma once
// The program's fixed configuration: who it is, where the service lives, how
// its own pages are protected, and where updates come from. Built once at
// start-up; read-only afterwards.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace config {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const SemVer&) const = default;
  std::string text() const;
};
// "MAJOR.MINOR.PATCH" with no pre-release or build part.
Result<SemVer> parse_semver(std::string_view text);

struct Updater {
  std::string endpoint;  // the release manifest
  std::string pubkey;    // Base64 of a minisign public-key file; VIMBLE_UPDATE_PUBKEY
  std::string arch;      // the processor of the build: "x86_64", "aarch64", "x86", "arm"; empty for another
  std::string bundle;    // how this copy was packaged: "deb", or "unknown" for a build from source
  // The package tool, run with the package's path appended. Test builds
  // may replace it (VIMBLE_UPDATE_INSTALLER, words split at blanks).
  std::vector<std::string> installer;
  bool installer_replaced = false;
};

// Test builds only: the auto-claim task's waits brought forward, so an
// end-to-end test need not sit through the real schedule. Release builds
// never read the variables and leave both unset (the task's own times).
struct ClaimTimes {
  std::optional<std::chrono::milliseconds> pass;         // VIMBLE_CLAIM_PASS_MS
  std::optional<std::chrono::milliseconds> first_drops;  // VIMBLE_CLAIM_FIRST_DROPS_MS
};

struct AppConfig {
  std::string product_name;  // "Vimble"
  SemVer version;            // 0.2.4
  std::string identifier;    // 22 characters, reverse-domain
  std::string authors;
  std::string description;
  std::string user_agent;  // "Vimble/0.2.4"
  std::string website;     // the product's web page, https, path "/vimble/"

  // The service. Overridable by environment variables so the program can be
  // pointed at a loopback fake (see the README).
  std::string api_base;      // VIMBLE_API_BASE: the REST API, ".../helix"
  std::string auth_base;     // VIMBLE_AUTH_BASE: "/oauth2/device" and "/oauth2/token" live here
  std::string web_origin;    // VIMBLE_WEB_ORIGIN: the service's web pages
  std::string image_origin;  // VIMBLE_IMAGE_ORIGIN: its image server
  // VIMBLE_EMOTE_SCRIPT: the chat extension's loader script, which brings
  // the emote add-ons into every chat view.
  std::string emote_script;
  std::string client_id;   // VIMBLE_CLIENT_ID: 30 lower-case letters and digits
  Updater updater;         // VIMBLE_UPDATE_ENDPOINT, VIMBLE_UPDATE_PUBKEY
  ClaimTimes claim_times;  // test builds: VIMBLE_CLAIM_PASS_MS, VIMBLE_CLAIM_FIRST_DROPS_MS

  // The content-security policy sent with every page of the program.
  std::string csp;

  // False while the client id is the built-in placeholder, which the
  // service refuses: such a build cannot sign in.
  bool client_id_set() const;
};

// The built-in client id of a build that was given none. It has the right
// form so that requests stay well-formed, but it names no application.
inline constexpr std::string_view kPlaceholderClientId = "vimble0placeholder0client0id00";

// Reads a variable from the environment; empty when unset.
using EnvReader = std::string (*)(const char* name);

// Builds the configuration: the constants, then the overrides from the
// environment. An override that is not a valid address (https, or http to a
// loopback host) or not a valid client id is refused with a text naming it.
Result<AppConfig> build(EnvReader env = nullptr);

// The configuration built at start-up. Only valid after install().
const AppConfig& get();
void install(AppConfig config);

bool is_valid_client_id(std::string_view id);

}  // namespace config
