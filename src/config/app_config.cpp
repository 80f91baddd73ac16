#include "config/app_config.h"

#include <charconv>
#include <cstdlib>
#include <fmt/format.h>
#include <memory>

#include "platform/http.h"

namespace config {

std::string SemVer::text() const { return fmt::format("{}.{}.{}", major, minor, patch); }

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return fail(fmt::format("not a version: {}", text));
      ++p;
    }
    // No leading zeros and no sign, as semantic versions require.
    if (p == end || *p < '0' || *p > '9' || (*p == '0' && p + 1 != end && p[1] >= '0' && p[1] <= '9')) {
      return fail(fmt::format("not a version: {}", text));
    }
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc()) return fail(fmt::format("not a version: {}", text));
    p = next;
  }
  if (p != end) return fail(fmt::format("not a version: {}", text));
  return v;
}

bool AppConfig::client_id_set() const { return client_id != kPlaceholderClientId; }

bool is_valid_client_id(std::string_view id) {
  if (id.size() != 30) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

namespace {

std::string real_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string strip_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The origin part (scheme, host, port) of an address.
std::string origin_of(const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  auto path = url.find('/', scheme_end + 3);
  return path == std::string::npos ? url : url.substr(0, path);
}

std::unique_ptr<AppConfig>& slot() {
  static std::unique_ptr<AppConfig> config;
  return config;
}

}  // namespace

Result<AppConfig> build(EnvReader env) {
  if (!env) env = real_env;
  auto version = parse_semver(VIMBLE_VERSION);
  if (!version) return fail(version.error());

  AppConfig c;
  c.product_name = "Vimble";
  c.version = *version;
  c.identifier = "com.morvikstead.vimble";
  c.authors = "Morvikstead";
  c.description = "Twitch desktop client for Linux with live notifications, multistream, chat and auto-claim";
  c.user_agent = "Vimble/" + c.version.text();
  c.website = "https://morvikstead.fi/vimble/";
  c.api_base = "https://api.twitch.tv/helix";
  c.auth_base = "https://id.twitch.tv";
  c.web_origin = "https://www.twitch.tv";
  c.image_origin = "https://static-cdn.jtvnw.net";
  c.emote_script = "https://cdn.frankerfacez.com/script/script.min.js";
  // Each build that talks to the real service is given its own
  // (VIMBLE_CLIENT_ID when it is configured); the environment variable of
  // the same name overrides it at start.
#ifdef VIMBLE_CLIENT_ID
  c.client_id = VIMBLE_CLIENT_ID;
#else
  c.client_id = std::string(kPlaceholderClientId);
#endif
  c.updater.endpoint = "https://updates.morvikstead.fi/vimble/latest.json";
  // Fixed when the program is built (VIMBLE_UPDATE_PUBKEY in CMake): the key
  // decides which packages this copy installs as root.
  c.updater.pubkey = VIMBLE_UPDATE_PUBKEY;
#if defined(__x86_64__)
  c.updater.arch = "x86_64";
#elif defined(__aarch64__)
  c.updater.arch = "aarch64";
#elif defined(__i386__)
  c.updater.arch = "x86";
#elif defined(__arm__)
  c.updater.arch = "arm";
#endif
#ifdef VIMBLE_BUNDLE
  c.updater.bundle = VIMBLE_BUNDLE;
#else
  c.updater.bundle = "unknown";
#endif
  // The desktop's way to ask for administrator rights, and the system's
  // package tool, which also brings in the package's dependencies.
  c.updater.installer = {"pkexec", "apt-get", "install", "-y"};

  struct Override {
    const char* variable;
    std::string* field;
  };
  const Override urls[] = {
      {"VIMBLE_API_BASE", &c.api_base},         {"VIMBLE_AUTH_BASE", &c.auth_base},
      {"VIMBLE_WEB_ORIGIN", &c.web_origin},     {"VIMBLE_IMAGE_ORIGIN", &c.image_origin},
      {"VIMBLE_EMOTE_SCRIPT", &c.emote_script}, {"VIMBLE_UPDATE_ENDPOINT", &c.updater.endpoint},
  };
  for (const auto& o : urls) {
    std::string value = env(o.variable);
    if (value.empty()) continue;
    if (!http::is_allowed_base_url(value)) {
      return fail(fmt::format("{}: not an https address (plain http only for loopback): {}", o.variable, value));
    }
    *o.field = value;
  }
  c.api_base = strip_slash(c.api_base);
  c.auth_base = strip_slash(c.auth_base);
  c.web_origin = origin_of(strip_slash(c.web_origin));
  c.image_origin = origin_of(strip_slash(c.image_origin));

#ifdef VIMBLE_UPDATE_TEST_HOOKS
  // A test's own key: Base64 of a minisign public-key file. A user's copy
  // never reads it, so nothing that can set the program's environment can
  // choose the packages it trusts.
  if (std::string pubkey = env("VIMBLE_UPDATE_PUBKEY"); !pubkey.empty()) c.updater.pubkey = pubkey;
  if (std::string installer = env("VIMBLE_UPDATE_INSTALLER"); !installer.empty()) {
    c.updater.installer.clear();
    size_t at = 0;
    while (at < installer.size()) {
      size_t start = installer.find_first_not_of(' ', at);
      if (start == std::string::npos) break;
      size_t end = installer.find(' ', start);
      c.updater.installer.push_back(installer.substr(start, end == std::string::npos ? end : end - start));
      at = end == std::string::npos ? installer.size() : end;
    }
    c.updater.installer_replaced = !c.updater.installer.empty();
  }
#endif
#ifdef VIMBLE_CLAIM_TEST_HOOKS
  struct Wait {
    const char* variable;
    std::optional<std::chrono::milliseconds>* field;
    bool may_be_zero;  // a pass interval of zero would spin without rest
  };
  const Wait waits[] = {
      {"VIMBLE_CLAIM_PASS_MS", &c.claim_times.pass, false},
      {"VIMBLE_CLAIM_FIRST_DROPS_MS", &c.claim_times.first_drops, true},
  };
  for (const auto& w : waits) {
    std::string value = env(w.variable);
    if (value.empty()) continue;
    uint32_t ms = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
    if (ec != std::errc() || end != value.data() + value.size() || (ms == 0 && !w.may_be_zero)) {
      return fail(fmt::format("{}: not a number of milliseconds: {}", w.variable, value));
    }
    *w.field = std::chrono::milliseconds(ms);
  }
#endif

  std::string client_id = env("VIMBLE_CLIENT_ID");
  if (!client_id.empty()) {
    if (!is_valid_client_id(client_id)) {
      return fail("VIMBLE_CLIENT_ID: not 30 lower-case letters and digits");
    }
    c.client_id = client_id;
  }

  // Scripts come only from the program's own files (default-src 'self');
  // inline styles are allowed, so style-src carries no nonce or hash, which
  // would make browsers ignore 'unsafe-inline'.
  c.csp = fmt::format("default-src 'self'; img-src 'self' {} data:; style-src 'self' 'unsafe-inline'", c.image_origin);
  return c;
}

const AppConfig& get() {
  auto& c = slot();
  if (!c) {
    // Tests and tools that never installed one get the built-in values.
    auto built = build([](const char*) { return std::string(); });
    c = std::make_unique<AppConfig>(std::move(*built));
  }
  return *c;
}

void install(AppConfig config) { slot() = std::make_unique<AppConfig>(std::move(config)); }

}  // namespace config
