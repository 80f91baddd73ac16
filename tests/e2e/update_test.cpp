// Self-update end to end: the real program against a loopback release
// server, with the package tool replaced by a script that records what it
// was given and puts a "new version" in place of the program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "config/app_config.h"
#include "e2e/launch.h"
#include "fake-service/fake_service.h"
#include "platform/process.h"
#include "support/automation_client.h"
#include "support/fake_env.h"
#include "support/http_server.h"
#include "support/minisign_tool.h"
#include "support/page_call.h"

namespace {

namespace fs = std::filesystem;
using e2e::invoke;
using e2e::Program;
using testsupport::Reply;
using namespace std::chrono_literals;

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

bool exists_soon(const fs::path& p, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  return Program::wait_until([&] { return fs::exists(p); }, limit);
}

TEST(Update, CardInstallRefusalsAndRestartIntoTheNewVersion) {
  char pattern[] = "/tmp/vimble-update-e2e-XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern));
  fs::path dir = pattern;
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir};
  testsupport::MinisignKey key(dir / "keys");
  if (!key.ok()) GTEST_SKIP() << "the minisign tool is not installed (scripts/deps.sh installs it)";

  // The program runs from a copy, so the "installation" can replace it.
  fs::path program = dir / "bin" / "vimble";
  fs::create_directories(program.parent_path());
  fs::copy_file(e2e::binary(), program);
  // The new version: a script that says it was started, and with what.
  write(dir / "new-vimble", "#!/bin/sh\necho \"$@\" > \"" + (dir / "new-started").string() + "\"\n");
  ::chmod((dir / "new-vimble").c_str(), 0755);
  // The package tool: keeps the package, then records its arguments (the
  // file the test waits for, so it appears whole and last), waits while
  // "hold" exists, then puts the new version in place as a package would
  // (a new file).
  fs::path installer = dir / "installer.sh";
  write(installer, "#!/bin/sh\nd=\"" + dir.string() + "\"\ncp \"$1\" \"$d/installed.deb\"\n" +
                       "echo \"$@\" > \"$d/installer-args.new\" && mv \"$d/installer-args.new\" "
                       "\"$d/installer-args\"\nwhile [ -e \"$d/hold\" ]; do sleep 0.05; done\n" +
                       "cp \"$d/new-vimble\" \"$d/bin/vimble.new\" && mv \"$d/bin/vimble.new\" \"$d/bin/vimble\"\n");
  ::chmod(installer.c_str(), 0755);

  fs::path package = dir / "vimble_0.2.5.deb";
  write(package, "!<arch>\ndebian-binary   1702000000  0     0     100644  4         `\n2.0\n");
  const std::string good = testsupport::slurp(package);
  const std::string signature = key.sign(package, "timestamp:1\tversion:0.2.5");
  ASSERT_FALSE(signature.empty());

  testsupport::HttpServer releases;
  std::mutex mutex;
  std::string served = good + "tampered";
  releases.route("GET", "/pkg.deb", [&](const auto&) {
    std::lock_guard lock(mutex);
    return Reply::text(200, served, "application/octet-stream");
  });
  ASSERT_TRUE(releases.start());
  json manifest = {{"version", "v0.2.5"},
                   {"notes", "EN: Faster start\nFI: Nopeampi käynnistys"},
                   {"url", releases.base_url() + "/pkg.deb"},
                   {"signature", signature}};
  releases.route("GET", "/vimble/latest.json", [manifest](const auto&) { return Reply::json(200, manifest); });

  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto env = e2e::fake_service_env(svc);
  env["VIMBLE_UPDATE_ENDPOINT"] = releases.base_url() + "/vimble/latest.json";
  env["VIMBLE_UPDATE_PUBKEY"] = key.pubkey();
  env["VIMBLE_UPDATE_INSTALLER"] = installer.string();
  auto launched = Program::launch({.args = {"--hidden"}, .program = program.string(), .env = env});
  ASSERT_TRUE(launched) << launched.error();
  Program& app = **launched;
  ASSERT_TRUE(app.wait_for("main-ui", e2e::kMainPageReady));

  // The first check, 30 s after start, raises the update card.
  auto card = app.wait_for("popup", "document.body && document.body.innerText.includes('0.2.5')", 60s);
  ASSERT_TRUE(card) << card.error();
  EXPECT_EQ(releases.requests_to("/vimble/latest.json").size(), 1u);

  fs::path data = app.profile()->root();  // the data folder is somewhere under it
  auto settings_file = [&]() -> std::optional<fs::path> {
    for (const auto& e : fs::recursive_directory_iterator(data)) {
      if (e.path().filename() == "settings.json") return e.path();
    }
    return std::nullopt;
  };
  auto stamp = [&]() -> std::string {
    auto f = settings_file();
    if (!f) return "none";
    return std::to_string(fs::last_write_time(*f).time_since_epoch().count());
  };
  auto log_text = [&] {
    for (const auto& e : fs::recursive_directory_iterator(data)) {
      if (e.path().filename() == "vimble.log") return testsupport::slurp(e.path());
    }
    return std::string();
  };

  // A tampered package: refused with the text, nothing saved, still running.
  const std::string before = stamp();
  json tampered = invoke(app, "install_update");
  ASSERT_TRUE(tampered.contains("error")) << tampered.dump();
  EXPECT_EQ(tampered["error"], "The signature verification failed");
  EXPECT_NE(log_text().find("[ERR] update download failed: The signature verification failed"), std::string::npos);
  EXPECT_EQ(log_text().find("prepare_for_update"), std::string::npos);
  EXPECT_EQ(stamp(), before);
  EXPECT_FALSE(fs::exists(dir / "installer-args"));
  EXPECT_TRUE(invoke(app, "ui_lang").is_string());  // the program answers

  // The good package: the install runs (held in the package tool) and a
  // second one meanwhile is refused.
  {
    std::lock_guard lock(mutex);
    served = good;
  }
  write(dir / "hold", "");
  ASSERT_TRUE(app.eval("main-ui",
                       "window.__install = vimble.invoke('install_update', {}).then("
                       "(v) => ({value: v}), (e) => ({error: e})); true"));
  ASSERT_TRUE(exists_soon(dir / "installer-args"));
  json second = invoke(app, "install_update");
  EXPECT_EQ(second, json({{"error", "An update is already being installed."}}));
  EXPECT_EQ(testsupport::slurp(dir / "installed.deb"), good);
  EXPECT_NE(testsupport::slurp(dir / "installer-args").find("vimble_0.2.5_"), std::string::npos);
  EXPECT_NE(log_text().find("[INFO] prepare_for_update: saving settings and closing all webviews"), std::string::npos);
  EXPECT_NE(stamp(), before);

  // Let the package tool finish: the program starts the new version with
  // its own arguments.
  fs::remove(dir / "hold");
  ASSERT_TRUE(exists_soon(dir / "new-started")) << app.err();
  EXPECT_TRUE(Program::wait_until([&] { return testsupport::slurp(dir / "new-started") == "--hidden\n"; }));
}

// A release made by the release script, as the maker publishes it: a real
// package for version 0.2.5, signed with a key made here, and its manifest,
// served from loopback. Empty when a tool it needs is missing.
struct PublishedRelease {
  fs::path dir;
  std::unique_ptr<testsupport::MinisignKey> key;
  testsupport::HttpServer server;
  std::string skip;

  explicit PublishedRelease(const fs::path& d) : dir(d) {
    key = std::make_unique<testsupport::MinisignKey>(dir / "keys");
    if (!key->ok()) {
      skip = "the minisign tool is not installed (scripts/deps.sh installs it)";
      return;
    }
    fs::path root = dir / "pkgroot";
    fs::create_directories(root / "DEBIAN");
    std::string arch;
    if (auto a = platform::run_process_output({"dpkg", "--print-architecture"}); a && a->code == 0) {
      arch = a->output.substr(0, a->output.find('\n'));
    }
    write(root / "DEBIAN" / "control", "Package: vimble\nVersion: 0.2.5\nArchitecture: " + arch +
                                           "\nMaintainer: Test <t@example.org>\nDescription: test\n");
    fs::path deb = dir / ("vimble_0.2.5_" + arch + ".deb");
    auto built = platform::run_process_output(
        {"dpkg-deb", "--build", "--root-owner-group", root.string(), deb.string()});
    if (!built || built->code != 0) {
      skip = "dpkg-deb cannot build a package here";
      return;
    }
    if (!server.start()) return;
    std::string url = server.base_url() + "/" + deb.filename().string();
    auto released = platform::run_process_output(
        {std::string(VIMBLE_SOURCE_DIR) + "/scripts/release", deb.string(), "--key", key->secret_key_file(), "--url",
         url, "--notes", "EN: Faster start\nFI: Nopeampi käynnistys", "--out", (dir / "latest.json").string()});
    if (!released || released->code != 0) {
      skip = "scripts/release failed: " + (released ? released->output : released.error());
      return;
    }
    std::string package = testsupport::slurp(deb), manifest = testsupport::slurp(dir / "latest.json");
    server.route("GET", "/" + deb.filename().string(),
                 [package](const auto&) { return Reply::text(200, package, "application/octet-stream"); });
    server.route("GET", "/vimble/latest.json",
                 [manifest](const auto&) { return Reply::text(200, manifest, "application/json"); });
  }
  std::map<std::string, std::string> env(const fake::FakeService& svc) const {
    auto e = e2e::fake_service_env(svc);
    e["VIMBLE_UPDATE_ENDPOINT"] = server.base_url() + "/vimble/latest.json";
    e["VIMBLE_UPDATE_PUBKEY"] = key->pubkey();
    return e;
  }
};

struct TempDir {
  fs::path path;
  TempDir() {
    char pattern[] = "/tmp/vimble-update-e2e-XXXXXX";
    if (::mkdtemp(pattern)) path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The card in the notification window, once the first check raised it.
const char* const kUpdateCard = "document.querySelector('.kind-update') !== null";

TEST(Update, ACopyBuiltFromSourceLearnsOfAPublishedReleaseAndIsToldHowToUpdate) {
  if (config::get().updater.bundle != "unknown") GTEST_SKIP() << "a packaged build";
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  PublishedRelease release(tmp.path);
  if (!release.skip.empty()) GTEST_SKIP() << release.skip;
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto launched = Program::launch({.args = {"--hidden"}, .env = release.env(svc)});
  ASSERT_TRUE(launched) << launched.error();
  Program& app = **launched;
  ASSERT_TRUE(app.wait_for("main-ui", e2e::kMainPageReady));
  ASSERT_TRUE(app.wait_for("popup", kUpdateCard, 90s));
  auto shown = app.wait_for("popup",
                            "(() => { const c = document.querySelector('.kind-update');"
                            " const how = c.querySelector('.how');"
                            " return c.innerText.includes('0.2.5') && how && !how.hidden"
                            " && !c.querySelector('.act.primary') ? how.textContent : false; })()",
                            60s);
  ASSERT_TRUE(shown) << shown.error();
  // The settings' check finds it too.
  json info = invoke(app, "check_update");
  EXPECT_EQ(info.value("available", false), true) << info.dump();
}

TEST(Update, AFailingPackageToolShowsItsPlainReasonOnTheCard) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  PublishedRelease release(tmp.path);
  if (!release.skip.empty()) GTEST_SKIP() << release.skip;
  // The stand-in package tool writes the file "say" to its error output and
  // ends with the code in the file "code", as pkexec and apt-get do.
  fs::path tool = tmp.path / "tool.sh";
  write(tool, "#!/bin/sh\nd=\"" + tmp.path.string() + "\"\ncat \"$d/say\" >&2\nexit $(cat \"$d/code\")\n");
  ::chmod(tool.c_str(), 0755);
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto env = release.env(svc);
  env["VIMBLE_UPDATE_INSTALLER"] = tool.string();
  auto launched = Program::launch({.args = {"--hidden"}, .env = env});
  ASSERT_TRUE(launched) << launched.error();
  Program& app = **launched;
  ASSERT_TRUE(app.wait_for("main-ui", e2e::kMainPageReady));
  ASSERT_TRUE(app.wait_for("popup", kUpdateCard, 90s));
  const bool english = invoke(app, "ui_lang") == "en";

  struct Case {
    int code;
    std::string says;
    std::string reason_fi, reason_en;
  } cases[] = {
      {126, "Error executing command as another user: Request dismissed\n",
       "Salasanakysely peruttiin, joten päivitystä ei asennettu.",
       "The password prompt was cancelled, so the update was not installed."},
      {127, "Cannot run program apt-get: No such file or directory\n",
       "Pakettityökalua (pkexec ja apt-get) ei löytynyt, joten päivitystä ei voitu asentaa.",
       "The package tool (pkexec and apt-get) was not found, so the update could not be installed."},
      {100, "Reading package lists...\nE: Sub-process /usr/bin/dpkg returned an error code (1)\n",
       "Pakettityökalu päättyi koodiin 100: E: Sub-process /usr/bin/dpkg returned an error code (1)",
       "The package tool ended with code 100: E: Sub-process /usr/bin/dpkg returned an error code (1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    write(tmp.path / "code", std::to_string(c.code) + "\n");
    write(tmp.path / "say", c.says);
    ASSERT_TRUE(app.eval("popup", "document.querySelector('.kind-update .act.primary').click(); true"));
    json want = english ? c.reason_en : c.reason_fi;
    auto reason = app.wait_for("popup",
                               "(() => { const w = document.querySelector('.kind-update .why');"
                               " return !!w && !w.hidden && w.textContent === " +
                                   want.dump() + "; })()",
                               60s);
    EXPECT_TRUE(reason) << reason.error() << "\n"
                        << app.eval("popup", "document.querySelector('.kind-update').innerText").value_or("");
  }
}

}  // namespace
