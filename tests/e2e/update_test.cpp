// Self-update end to end: the real program against a loopback release
// server, with the package tool replaced by a script that records what it
// was given and puts a "new version" in place of the program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "e2e/launch.h"
#include "fake-service/fake_service.h"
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

}  // namespace
