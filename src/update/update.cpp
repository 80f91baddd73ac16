#include "update/update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>

#include "app/app.h"
#include "app/settings.h"
#include "config/app_config.h"
#include "config/language.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/process.h"
#include "update/minisign.h"

namespace update {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<UpdSt> upd_st(shell::Shell& shell) { return shell.state<UpdSt>(); }

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// The running version as an address part: controls, DEL, '+' and every
// byte outside ASCII percent-encoded.
std::string encode_version(const std::string& v) {
  std::string out;
  for (unsigned char c : v) {
    if (c < 0x20 || c >= 0x7f || c == '+') {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string endpoint_url(const Updater& u) {
  std::string url = u.endpoint;
  const std::pair<std::string_view, std::string> values[] = {
      {"current_version", encode_version(u.current.text())},
      {"target", u.target.os},
      {"arch", u.target.arch},
      {"bundle_type", u.target.bundle},
  };
  for (const auto& [name, value] : values) {
    replace_all(url, fmt::format("{{{{{}}}}}", name), value);
    replace_all(url, fmt::format("%7B%7B{}%7D%7D", name), value);
  }
  return url;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

std::string user_agent() { return "vimble-updater/" VIMBLE_VERSION; }

// A Debian binary package: an ar archive whose first member is
// "debian-binary".
bool is_debian_package(std::string_view bytes) {
  return bytes.starts_with("!<arch>\n") && bytes.substr(8).starts_with("debian-binary");
}

// Where the package's folder is made: $TMPDIR when it names a folder by an
// absolute path, else /tmp. The package tool reads its argument as it
// comes: a relative path from its own working folder, and one that starts
// with "-" as an option.
fs::path temp_root() {
  std::string dir = platform::real_env("TMPDIR");
  std::error_code ec;
  if (dir.starts_with('/') && fs::is_directory(dir, ec)) return dir;
  return "/tmp";
}

// Writes the package into a new private folder; its absolute path.
Result<fs::path> write_package(const std::string& bytes, const Release& release, const std::string& arch) {
  std::string pattern = (temp_root() / "vimble-update-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return fail("failed to create temporary directory");
  fs::path file = fs::path(pattern) / fmt::format("vimble_{}_{}.deb", release.version.text(), arch);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail(fmt::format("failed to write the package: {}", std::strerror(errno)));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string why = std::strerror(errno);
      ::close(fd);
      std::error_code ec;
      fs::remove_all(pattern, ec);
      return fail(fmt::format("failed to write the package: {}", why));
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return fail("failed to write the package");
  // The package tool runs as another user: it needs to read the file.
  ::chmod(pattern.c_str(), 0755);
  return file;
}

// The command line of the new version: this start's, less what was done
// once already (the sample card, a channel opened from the command line);
// "--hidden" of a start with the session stays.
std::vector<std::string> new_version_args(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0 && (args[i] == "--test-popup" || args[i].starts_with("--open="))) continue;
    out.push_back(args[i]);
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The line of the tool's report that says what went wrong: its last error
// line ("E: ..." of apt, "dpkg: error ..."), else its last line.
std::string_view last_error_line(std::string_view output) {
  std::string_view last, last_error;
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = trim(output.substr(at, end - at));
    if (!line.empty()) {
      last = line;
      if (line.starts_with("E: ") || line.starts_with("Error") || line.find("error") != std::string_view::npos) {
        last_error = line;
      }
    }
    at = end + 1;
  }
  return last_error.empty() ? last : last_error;
}

// A line of the report kept short enough for a card, in bytes.
constexpr size_t kReasonChars = 240;

// Clears the install mark on every way out.
struct InstallMark {
  std::atomic<bool>& flag;
  ~InstallMark() { flag.store(false); }
};

}  // namespace

ojson UpdateInfo::to_json() const {
  return ojson{{"available", available}, {"current", current}, {"version", version}, {"notes", notes}};
}

bool installs_updates() {
  const auto& c = config::get();
  return c.updater.bundle != "unknown" || c.updater.installer_replaced;
}

std::string install_failure(int code, std::string_view output) {
  auto has = [&](std::string_view word) { return output.find(word) != std::string_view::npos; };
  // pkexec: 126 when the user dismissed the password prompt, 127 when it
  // was refused or could not start the tool.
  if (code == 126) {
    return config::tr("Salasanakysely peruttiin, joten päivitystä ei asennettu.",
                      "The password prompt was cancelled, so the update was not installed.");
  }
  if (has("No space left on device") || has("enough free space")) {
    return config::tr("Levytila ei riitä päivityksen asentamiseen. Vapauta tilaa ja yritä uudelleen.",
                      "There is not enough disk space to install the update. Free some space and try again.");
  }
  if (has("Not authorized") || has("not authorized") || has("Permission denied") || has("are you root?")) {
    return config::tr("Ei oikeutta asentaa päivitystä: siihen tarvitaan ylläpitäjän oikeudet.",
                      "No permission to install the update: it needs administrator rights.");
  }
  if (code == 127) {
    return config::tr("Pakettityökalua (pkexec ja apt-get) ei löytynyt, joten päivitystä ei voitu asentaa.",
                      "The package tool (pkexec and apt-get) was not found, so the update could not be installed.");
  }
  std::string_view line = last_error_line(output);
  if (line.size() > kReasonChars) {
    // Cut before a character, never inside one: the text travels as JSON.
    size_t cut = kReasonChars;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line = line.substr(0, cut);
  }
  std::string head = fmt::format(
      "{} {}", config::tr("Pakettityökalu päättyi koodiin", "The package tool ended with code"), code);
  return line.empty() ? head : fmt::format("{}: {}", head, line);
}

Result<Updater> updater() {
  const auto& c = config::get();
  if (c.updater.endpoint.empty()) return fail("Updater does not have any endpoints set.");
  if (c.updater.arch.empty()) {
    return fail("Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or `aarch64`.");
  }
  Updater u;
  u.endpoint = c.updater.endpoint;
  u.pubkey = c.updater.pubkey;
  u.target = Target{"linux", c.updater.arch, c.updater.bundle.empty() ? "unknown" : c.updater.bundle};
  u.current = Version{c.version.major, c.version.minor, c.version.patch, {}, {}};
  u.installer = c.updater.installer;
  u.installer_replaced = c.updater.installer_replaced;
  return u;
}

Result<std::optional<Release>> fetch_release(const Updater& u) {
  std::string url = endpoint_url(u);
  if (!http::is_allowed_base_url(url)) return fail(fmt::format("the update endpoint is not a valid address: {}", url));
  http::Options options;
  options.user_agent = user_agent();
  options.connect_timeout = u.limits.connect;
  options.timeout = u.limits.manifest;
  options.max_body = u.limits.manifest_bytes;
  options.max_https_redirects = u.limits.redirects;
  auto client = http::Client::create(options);
  if (!client) return fail(client.error());
  auto request = http::Request::get(url);
  request.headers.emplace_back("Accept", "application/json");
  auto response = (*client)->send(request);
  if (!response) return fail(response.error());
  return read_manifest(response->status, response->body, u.current, u.target, url.starts_with("http://"));
}

Result<std::string> download(const Updater& u, const Release& release) {
  http::Options options;
  options.user_agent = user_agent();
  options.connect_timeout = u.limits.connect;
  options.timeout = std::chrono::milliseconds(0);
  options.low_speed_bytes = u.limits.low_speed_bytes;
  options.low_speed_time = u.limits.low_speed_time;
  options.max_body = u.limits.package_bytes;
  options.max_https_redirects = u.limits.redirects;
  // The package is compressed already: asked for as it is, it is counted
  // against the cap as it arrives.
  options.compressed = false;
  auto client = http::Client::create(options);
  if (!client) return fail(client.error());
  auto request = http::Request::get(release.url);
  request.headers.emplace_back("Accept", "application/octet-stream");
  auto response = (*client)->send(request);
  if (!response) return fail(response.error());
  if (!response->ok()) {
    return fail(
        fmt::format("`Download request failed with status: {} {}`", response->status, reason_phrase(response->status)));
  }
  if (auto ok = verify_minisign(u.pubkey, release.signature, response->body, release.version); !ok) {
    return fail(ok.error());
  }
  return std::move(response->body);
}

Result<UpdateInfo> check(shell::Shell& shell) {
  auto u = updater();
  if (!u) return fail(u.error());
  std::string current = u->current.text();
  auto found = fetch_release(*u);
  if (!found) {
    vlog::write("WARN", "update check failed: " + found.error());
    return fail(found.error());
  }
  UpdateInfo info;
  info.current = current;
  if (*found) {
    info.available = true;
    info.version = (*found)->version.text();
    info.notes = (*found)->notes;
    vlog::write("INFO", fmt::format("update available: {} (current {})", info.version, current));
  } else {
    info.version = current;
  }
  auto st = upd_st(shell);
  {
    std::lock_guard lock(st->pending_mutex);
    st->pending = std::move(*found);
  }
  return info;
}

void start(shell::Shell& shell, OfferHandler on_offer) {
  rt::TimeSource& clock = upd_st(shell)->app->clock;
  rt::spawn_thread([&shell, &clock, on_offer = std::move(on_offer)] {
    rt::sleep_for(kFirstCheckDelay, clock);
    while (true) {
      auto info = check(shell);
      if (info && info->available) {
        {
          auto st = upd_st(shell);
          std::lock_guard lock(st->latest_mutex);
          st->latest = info->version;
        }
        if (on_offer) on_offer(info->version, info->notes);
      }
      rt::sleep_for(kCheckInterval, clock);
    }
  });
}

Result<> install(shell::Shell& shell) {
  auto st = upd_st(shell);
  if (st->installing.exchange(true)) {
    return fail(config::tr("Päivitystä asennetaan jo.", "An update is already being installed."));
  }
  InstallMark mark{st->installing};

  auto u = updater();
  if (!u) return fail(u.error());
  // A copy built from source was not installed by the package tool: a
  // package would put a second copy beside it.
  if (!installs_updates()) {
    return fail(config::tr("Tämä kopio on käännetty lähdekoodista: päivitä se samalla tavalla kuin asensit sen.",
                           "This copy was built from source: update it the way you installed it."));
  }

  std::optional<Release> release;
  {
    std::lock_guard lock(st->pending_mutex);
    release = std::move(st->pending);
    st->pending.reset();
  }
  if (!release) {
    auto found = fetch_release(*u);
    if (!found) return fail(found.error());
    if (!*found) return fail(config::tr("Uutta versiota ei löytynyt.", "No new version found."));
    release = std::move(*found);
  }

  auto package = download(*u, *release);
  if (!package) {
    vlog::write("ERR", "update download failed: " + package.error());
    return fail(package.error());
  }
  // Everything that can still fail before the package tool runs is checked
  // here, while the settings and the tabs are untouched.
  auto install_failed = [](const std::string& text) -> Result<> {
    vlog::write("ERR", "update install failed: " + text);
    return fail(text);
  };
  if (!is_debian_package(*package)) return install_failed("invalid updater binary format");
  auto file = write_package(*package, *release, u->target.arch);
  if (!file) return install_failed(file.error());
  struct RemoveFolder {
    fs::path folder;
    ~RemoveFolder() {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } cleanup{file->parent_path()};

  vlog::write("INFO", "prepare_for_update: saving settings and closing all webviews");
  const auto& app = st->app;
  app::save_settings(*app);

  // The package tool asks for administrator rights and waits for the user;
  // the program, its tabs included, stays as it is until it succeeds.
  std::vector<std::string> argv = u->installer;
  argv.push_back(file->string());
  auto ran = platform::run_process_output(argv);
  if (!ran) {
    vlog::write("ERR", "update install failed: " + ran.error());
    return fail(install_failure(127, ran.error()));
  }
  if (ran->code != 0) {
    // The whole report goes to the log; the user gets its gist.
    vlog::write("ERR", fmt::format("package tool ended with code {}; its output follows", ran->code));
    for (size_t at = 0; at < ran->output.size();) {
      size_t end = std::min(ran->output.find('\n', at), ran->output.size());
      vlog::write("ERR", "package tool: " + ran->output.substr(at, end - at));
      at = end + 1;
    }
    return install_failed(install_failure(ran->code, ran->output));
  }

  st->tabs->close_all();
  rt::sleep_for(kHandOverPause, app->clock);
  vlog::write("INFO", fmt::format("update installed: {}; restarting", release->version.text()));
  shell.restart(new_version_args(app->start_args));
  return {};
}

}  // namespace update
