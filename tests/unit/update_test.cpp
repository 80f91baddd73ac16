// The update check, the daily task on the fake clock, check_update, and
// the installation against a loopback release server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "app_test_util.h"
#include "commands/dispatch.h"
#include "config/app_config.h"
#include "main/setup.h"
#include "support/http_server.h"
#include "support/minisign_tool.h"
#include "update/update.h"
#include "viewer/viewer.h"

namespace {

using testsupport::HttpServer;
using testsupport::Reply;
namespace fs = std::filesystem;

// A release server on loopback with a signed package, the configuration
// pointed at it, and an App with the shared update state.
class Update : public ::testing::Test {
 protected:
  // Members are initialised in the order of their declaration: the clock first, as the world is
  // built on it, then the world, as the keys are made in its folder.
  Update() : world(app::Settings{}, clock), key(world.dir.path() / "keys") {}

  void SetUp() override {
    if (!key.ok()) GTEST_SKIP() << "the minisign tool is not installed (scripts/deps.sh installs it)";
    // The server has to be running before configure(), which puts its address into the
    // configuration.
    ASSERT_TRUE(server.start());
    // Registers the state that check and install share and that pending() reads back.
    world.shell.manage(std::make_shared<update::UpdSt>(world.app, app::update_tabs(viewer::get(world.shell))));
    world.bridge();
    package_path = world.dir.path() / "vimble_0.2.5_amd64.deb";
    // Begins like a Debian package, which is as much as these tests need; the installer script
    // only copies the file and never unpacks it.
    testutil::write_text(package_path, "!<arch>\ndebian-binary   1702000000  0     0     100644  4         `\n2.0\n");
    serve_package(testutil::read_text(package_path));
    // This script takes the place of the package tool. It writes installer-args before it waits on
    // the file "hold", so a test can see that it has started and still keep it running.
    installer = world.dir.path() / "installer.sh";
    // Records what it was given; writes the file "say" to its error output;
    // its exit code is the file "code", 0 by default.
    testutil::write_text(installer,
                         "#!/bin/sh\nd=$(dirname \"$0\")\necho \"$@\" > \"$d/installer-args\"\n"
                         "cp \"$1\" \"$d/installed.deb\"\n"
                         "while [ -e \"$d/hold\" ]; do sleep 0.02; done\n"
                         "[ -e \"$d/say\" ] && cat \"$d/say\" >&2\n"
                         "exit $(cat \"$d/code\" 2>/dev/null || echo 0)\n");
    ::chmod(installer.c_str(), 0755);
    // Comes last because it needs the server's address, the public key and the path of the
    // installer.
    configure();
  }
  // The configuration and the language flag belong to the whole process, so both are put back for
  // the tests that follow. The server is stopped first, while the members its handlers may use
  // still exist.
  ~Update() override {
    server.stop();
    config::install(*config::build([](const char*) { return std::string(); }));
    app::LANG_EN.store(false);
  }

  // Call it again after changing `installer`, since the path is copied into the configuration.
  // With false the installer is left out, and the kind of build decides whether an installation is
  // possible.
  void configure(bool replace_installer = true) {
    std::map<std::string, std::string> env = {
        {"VIMBLE_UPDATE_ENDPOINT", server.base_url() + "/vimble/latest.json"},
        {"VIMBLE_UPDATE_PUBKEY", key.pubkey()},
    };
    if (replace_installer) env["VIMBLE_UPDATE_INSTALLER"] = installer.string();
    // Being static, the map can be read by the lambda below without a capture and stays alive
    // after this call. Each call replaces it whole, so no setting is left over from the one
    // before.
    static std::map<std::string, std::string> current;
    current = env;
    auto c = config::build([](const char* name) {
      auto it = current.find(name);
      return it == current.end() ? std::string() : it->second;
    });
    // A failed ASSERT only leaves configure(), not the test that called it.
    ASSERT_TRUE(c) << c.error();
    config::install(*c);
  }

  // The handler keeps its own copy of the bytes, so changing the file later does not change what
  // is served.
  void serve_package(std::string bytes) {
    server.route("GET", "/pkg.deb",
                 [bytes](const auto&) { return Reply::text(200, bytes, "application/octet-stream"); });
  }
  // The manifest announcing `version`, its package signed with `trusted`.
  void offer(const std::string& version, const std::string& trusted = "") {
    // Serves and signs the file as it is at this moment, so the two match. A test that wants a
    // mismatch has to replace the served bytes after calling offer().
    serve_package(testutil::read_text(package_path));
    // Without an explicit comment the signature names the announced version: offer("0.2.5") signs
    // "version:0.2.5".
    std::string sig = key.sign(package_path, trusted.empty() ? "version:" + version : trusted);
    // The platform key uses the configured architecture, so the test does not depend on the
    // machine. It names no bundle, so packaged builds and source builds both find it through the
    // fallback.
    json m = {
        {"version", version},
        {"notes", "EN: faster\nFI: nopeampi"},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms",
         {{"linux-" + config::get().updater.arch, {{"url", server.base_url() + "/pkg.deb"}, {"signature", sig}}}}}};
    server.route("GET", "/vimble/latest.json", [m](const auto&) { return Reply::json(200, m); });
  }
  void answer_manifest(int status) {
    server.route("GET", "/vimble/latest.json", [status](const auto&) { return Reply::empty(status); });
  }
  // Takes the lock because checks and installations can run on other threads, and returns the
  // version as text so that nothing refers to the state after the lock is gone.
  std::optional<std::string> pending() {
    auto st = world.shell.state<update::UpdSt>();
    std::lock_guard lock(st->pending_mutex);
    if (!st->pending) return std::nullopt;
    return st->pending->version.text();
  }
  // The file appears when the program saves its settings before an update, so its absence shows
  // that this step was not reached.
  bool settings_written() { return fs::exists(world.dir.path() / "settings.json"); }
  // `mark` is the length of the log taken earlier; only what was written after it is returned.
  std::string log_since(size_t mark) { return testutil::log_text().substr(mark); }
  // Runs the installation, moving the fake clock past its pause.
  Result<> install() {
    // Optional, because the result is filled in by the thread. `done` is set after it, so the loop
    // cannot end before there is a result.
    std::optional<Result<>> r;
    std::atomic<bool> done{false};
    std::thread t([&] {
      r = update::install(world.shell);
      done = true;
    });
    while (!done) {
      // The installation sleeps on the fake clock, which stands still unless someone moves it;
      // without this the loop would never end. Time is moved only while somebody sleeps.
      if (clock.sleepers() > 0) clock.advance(std::chrono::seconds(1));
      // A short real pause, so that the waiting loop does not take a whole processor core.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    t.join();
    return *r;
  }

  // Declared before the world so that it is destroyed after it.
  rt::FakeClock clock;
  testutil::World world;
  testsupport::MinisignKey key;
  HttpServer server;
  fs::path package_path, installer;
};

TEST_F(Update, CheckAnswersAndKeepsTheOffer) {
  offer("0.2.5");
  size_t mark = testutil::log_text().size();
  auto info = update::check(world.shell);
  ASSERT_TRUE(info) << info.error();
  // Comparing the text and not the parsed value also fixes the order of the members.
  EXPECT_EQ(info->to_json().dump(),
            R"({"available":true,"current":"0.2.4","version":"0.2.5","notes":"EN: faster\nFI: nopeampi"})");
  EXPECT_NE(log_since(mark).find("[INFO] update available: 0.2.5 (current 0.2.4)"), std::string::npos);
  EXPECT_EQ(pending(), "0.2.5");

  // A failed check keeps the earlier offer, and says so in the log.
  for (int status : {404, 500}) {
    answer_manifest(status);
    mark = testutil::log_text().size();
    auto failed = update::check(world.shell);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Could not fetch a valid release JSON from the remote");
    EXPECT_NE(log_since(mark).find("[WARN] update check failed: Could not fetch a valid release JSON from the remote"),
              std::string::npos);
    EXPECT_EQ(pending(), "0.2.5");
  }

  // 204 and an equal version offer nothing, empty the pending update and log nothing.
  for (int round = 0; round < 2; ++round) {
    // Each round begins with a real offer, so that there is something pending for the second check
    // to empty.
    offer("0.2.5");
    ASSERT_TRUE(update::check(world.shell));
    // Round 0 answers 204, round 1 announces the version already running; both have to look the
    // same to the caller.
    if (round == 0) answer_manifest(204);
    else offer("0.2.4");
    mark = testutil::log_text().size();
    auto none = update::check(world.shell);
    ASSERT_TRUE(none) << none.error();
    // Without an offer, `version` repeats the current version and `notes` is empty.
    EXPECT_EQ(none->to_json().dump(), R"({"available":false,"current":"0.2.4","version":"0.2.4","notes":""})");
    EXPECT_EQ(pending(), std::nullopt);
    EXPECT_EQ(log_since(mark).find("update"), std::string::npos) << log_since(mark);
  }
}

TEST_F(Update, CheckUpdateCommandAnswersTheInfoOrRejectsWithTheText) {
  offer("0.3.0");
  auto ok = world.shell.invoke("check_update", json::object(), "main", "main-ui");
  // The command answers later, so the test waits for the answer before it looks at the value.
  ASSERT_TRUE(testutil::eventually([&] { return ok->answered; }));
  EXPECT_TRUE(ok->ok);
  EXPECT_EQ(
      ok->value,
      json::parse(R"({"available":true,"current":"0.2.4","version":"0.3.0","notes":"EN: faster\nFI: nopeampi"})"));
  answer_manifest(500);
  auto bad = world.shell.invoke("check_update", json::object(), "main", "main-ui");
  ASSERT_TRUE(testutil::eventually([&] { return bad->answered; }));
  EXPECT_FALSE(bad->ok);
  // The rejection carries the bare error text, not an object.
  EXPECT_EQ(bad->value, "Could not fetch a valid release JSON from the remote");
}

TEST_F(Update, TheManifestRequestHasATimeLimit) {
  // One stalled server must not hold the daily check for good.
  server.route("GET", "/vimble/latest.json", [](const auto&) {
    // The delay of 30 seconds is far above the limit of 300 ms set below, so the answer cannot win
    // the race.
    Reply r = Reply::json(200, {{"version", "0.2.5"}});
    r.delay = std::chrono::seconds(30);
    return r;
  });
  auto u = update::updater();
  ASSERT_TRUE(u);
  // Changes only this updater object; updater() hands out the default limits again, as the last
  // line of the test shows.
  u->limits.manifest = std::chrono::milliseconds(300);
  // Measured on the real clock, because the network limit runs in real time and the fake clock has
  // no part in it.
  const auto began = std::chrono::steady_clock::now();
  auto r = update::fetch_release(*u);
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
  // Ended by the updater's own limit, not by the HTTP client's default of
  // twenty seconds (which words its end the same way).
  EXPECT_LT(took, std::chrono::seconds(10));
  // A huge answer is cut off instead of filling memory.
  server.route("GET", "/vimble/latest.json", [](const auto&) {
    // Well-formed JSON of a little over 2 MiB, about twice the limit of 1048576 bytes, so its size
    // is the only reason to refuse it.
    return Reply::text(200, "{\"notes\":\"" + std::string(2 * 1024 * 1024, 'x') + "\"}", "application/json");
  });
  auto huge = update::fetch_release(*update::updater());
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().find("larger than 1048576 bytes"), std::string::npos) << huge.error();
  // The configured limits are the intended ones.
  update::Limits limits;
  EXPECT_EQ(limits.connect, std::chrono::seconds(15));
  EXPECT_EQ(limits.manifest, std::chrono::seconds(60));
  EXPECT_EQ(limits.package_bytes, size_t{512} * 1024 * 1024);
  EXPECT_EQ(update::updater()->limits.manifest, std::chrono::seconds(60));
}

TEST_F(Update, ThePackageHasASizeCapAndFollowsOnlyHttpsRedirects) {
  offer("0.2.5");
  auto u = update::updater();
  ASSERT_TRUE(u);
  // Fetched once and used for all the downloads below, so each of them differs only in the limits
  // and in what the server answers.
  auto release = update::fetch_release(*u);
  ASSERT_TRUE(release && *release);
  // Less than the package's own header, so even this small package goes over the cap.
  u->limits.package_bytes = 16;
  auto big = update::download(*u, **release);
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().find("larger than 16 bytes"), std::string::npos) << big.error();
  // Asked for as it is: a compressed answer is never unpacked, so the cap
  // counts what the server sent (the client's own test shows a packed one).
  auto asked = server.requests_to("/pkg.deb");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().header("Accept-Encoding"), "identity");

  // A server that stops sending ends the download instead of holding it.
  server.route("GET", "/pkg.deb", [](const auto&) {
    Reply r = Reply::text(200, "!<arch>\n", "application/octet-stream");
    r.delay = std::chrono::seconds(30);
    return r;
  });
  // Raised again to 1 MiB, so that the next download cannot fail because of its size.
  u->limits.package_bytes = 1 << 20;
  // One second without enough data ends the transfer, long before the server's delay of 30 seconds
  // is over.
  u->limits.low_speed_time = std::chrono::seconds(1);
  auto stalled = update::download(*u, **release);
  ASSERT_FALSE(stalled);
  EXPECT_NE(stalled.error().find("stalled"), std::string::npos) << stalled.error();

  // A redirect to plain http is not followed.
  server.route("GET", "/pkg.deb", [this](const auto&) {
    // The target is on the same loopback server. The http package address from the manifest is
    // allowed there, but a redirect to http is not.
    Reply r = Reply::empty(302);
    r.headers.emplace_back("Location", server.base_url() + "/elsewhere.deb");
    return r;
  });
  u->limits.package_bytes = 1 << 20;
  auto redirected = update::download(*u, **release);
  ASSERT_FALSE(redirected);
  // The absence of a request shows that the redirect was not followed at all, rather than followed
  // and then refused.
  EXPECT_TRUE(server.requests_to("/elsewhere.deb").empty());
}

TEST_F(Update, TheTaskChecksAfterThirtySecondsAndThenDaily) {
  offer("0.2.5");
  // The task never ends: its clock and world outlive the test.
  auto* task_clock = new rt::FakeClock;
  auto* task_world = new testutil::World(app::Settings{}, *task_clock);
  // The task's world is separate from the fixture's, so it needs an update state of its own.
  task_world->shell.manage(
      std::make_shared<update::UpdSt>(task_world->app, app::update_tabs(viewer::get(task_world->shell))));
  // Shared pointers captured by value: the callback lives as long as the task, so it must not
  // refer to the test's local variables.
  auto cards = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  update::start(task_world->shell, [cards, mutex](const std::string& version, const std::string& notes) {
    std::lock_guard lock(*mutex);
    cards->push_back(version + " " + notes);
  });
  auto count = [&] {
    std::lock_guard lock(*mutex);
    return cards->size();
  };
  // The clock is moved only once the task is asleep, so the thirty seconds are counted from a
  // known point.
  ASSERT_TRUE(task_clock->wait_for_sleepers(1));
  // One second short of the first check; the next advance completes the thirty.
  task_clock->advance(std::chrono::seconds(29));
  ASSERT_TRUE(task_clock->wait_for_sleepers(1));  // still asleep
  EXPECT_TRUE(server.requests_to("/vimble/latest.json").empty());
  task_clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(testutil::eventually([&] { return count() == 1; }));
  EXPECT_EQ((*cards)[0], "0.2.5 EN: faster\nFI: nopeampi");
  // A day after the end of the check the same offer raises the card again.
  ASSERT_TRUE(task_clock->wait_for_sleepers(1));
  // One second short of a day (86400 - 1). The task must still be asleep and the server must have
  // seen one request only.
  task_clock->advance(std::chrono::seconds(86399));
  ASSERT_TRUE(task_clock->wait_for_sleepers(1));
  EXPECT_EQ(server.requests_to("/vimble/latest.json").size(), 1u);
  task_clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(testutil::eventually([&] { return count() == 2; }));
  EXPECT_EQ(server.requests_to("/vimble/latest.json").size(), 2u);
  ASSERT_TRUE(task_clock->wait_for_sleepers(1));  // asleep again before the server goes
}

TEST_F(Update, InstallRunsThePackageToolWithTheVerifiedPackageAndRestarts) {
  // Only --hidden may come through the restart; the test popup and the channel to open belong to
  // the first start.
  world.app->start_args = {"/usr/bin/vimble", "--test-popup", "--hidden", "--open=somechan"};
  offer("0.2.5");
  // Fills the pending update, which the installation is then expected to use.
  ASSERT_TRUE(update::check(world.shell));
  // Forgets the request made by the check, so that any request found later must come from the
  // installation.
  server.clear_requests();
  size_t mark = testutil::log_text().size();
  auto done = install();
  ASSERT_TRUE(done) << done.error();
  // The pending update was used: the endpoint was not asked again.
  EXPECT_TRUE(server.requests_to("/vimble/latest.json").empty());
  EXPECT_EQ(testutil::read_text(world.dir.path() / "installed.deb"), testutil::read_text(package_path));
  // The file name is put together from the version and the architecture; it is neither the pkg.deb
  // of the address nor the name of the local file.
  EXPECT_NE(testutil::read_text(world.dir.path() / "installer-args").find("vimble_0.2.5_x86_64.deb"),
            std::string::npos);
  EXPECT_NE(log_since(mark).find("[INFO] prepare_for_update: saving settings and closing all webviews"),
            std::string::npos);
  EXPECT_TRUE(settings_written());
  world.shell.run_posted();  // the restart is posted to the main loop
  EXPECT_TRUE(world.shell.restarted());
  EXPECT_EQ(world.shell.restart_args(), (std::vector<std::string>{"/usr/bin/vimble", "--hidden"}));
  // A finished installation uses up the offer.
  EXPECT_EQ(pending(), std::nullopt);
}

TEST_F(Update, EveryFailureBeforeThePackageToolLeavesTheProgramAsItWas) {
  // The error texts depend on the language, and the cases below expect the English ones.
  app::LANG_EN.store(true);
  // `arrange` runs right before its own installation, so the order matters: "another kind of
  // package" overwrites the package file for good, and the only case after it never gets as far as
  // a package. An empty `log` means that the log is not compared.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string text, log;
  } cases[] = {
      {"a tampered package",
       [&] {
         offer("0.2.5");
         serve_package(testutil::read_text(package_path) + "x");
       },
       "The signature verification failed", "[ERR] update download failed: The signature verification failed"},
      {"another version signed", [&] { offer("0.2.5", "version:0.2.3"); }, "The update was signed for version 0.2.3",
       "[ERR] update download failed: The update was signed"},
      {"no version signed", [&] { offer("0.2.5", "timestamp:1"); }, "The signature's trusted comment names no version",
       "[ERR] update download failed: "},
      {"a package that is gone",
       [&] {
         offer("0.2.5");
         server.route("GET", "/pkg.deb", [](const auto&) { return Reply::empty(404); });
       },
       "`Download request failed with status: 404 Not Found`", "[ERR] update download failed: `Download"},
      {"another kind of package",
       [&] {
         testutil::write_text(package_path, "MZ not a debian package");
         offer("0.2.5");
       },
       "invalid updater binary format", "[ERR] update install failed: invalid updater binary format"},
      {"nothing newer", [&] { offer("0.2.4"); }, "No new version found.", ""},
  };
  for (const auto& c : cases) {
    c.arrange();
    size_t mark = testutil::log_text().size();
    // No case runs a check first, so the installation has to ask the endpoint itself.
    auto r = install();
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().starts_with(c.text)) << c.what << ": " << r.error();
    if (!c.log.empty()) {
      EXPECT_NE(log_since(mark).find(c.log), std::string::npos) << c.what;
    }
    // Saving the settings and closing the webviews may begin only once a fit package is at hand,
    // so neither the log line nor the settings file may be there.
    EXPECT_EQ(log_since(mark).find("prepare_for_update"), std::string::npos) << c.what;
    EXPECT_FALSE(settings_written()) << c.what;
    EXPECT_FALSE(fs::exists(world.dir.path() / "installer-args")) << c.what;
    // A restart would be posted to the main loop, so the queue is run before looking for one.
    world.shell.run_posted();
    EXPECT_FALSE(world.shell.restarted()) << c.what;
  }
}

TEST_F(Update, AFailedPackageToolSaysWhyInPlainWordsAndLogsItsReport) {
  // What pkexec and apt-get end with and write, and the user's words for it.
  struct Case {
    // The code alone does not decide the words. 126 means a cancelled prompt even without a
    // report, but 127 is a missing tool or a missing right depending on the report, and 100 is
    // told apart by its text as well.
    int code;
    // Written to the tool's error output. When no known cause is found, the line starting with
    // "E:" is shown: "Reading package lists..." and "Done" are passed over. With an empty report
    // only the code is left to show.
    std::string says;
    bool english;
    std::string shown;
  } cases[] = {
      {126, "Error executing command as another user: Request dismissed\n", true,
       "The password prompt was cancelled, so the update was not installed."},
      {126, "", false, "Salasanakysely peruttiin, joten päivitystä ei asennettu."},
      {127, "Cannot run program apt-get: No such file or directory\n", true,
       "The package tool (pkexec and apt-get) was not found, so the update could not be installed."},
      {127, "Error executing command as another user: Not authorized\n", true,
       "No permission to install the update: it needs administrator rights."},
      {100, "E: Could not open lock file /var/lib/dpkg/lock-frontend - open (13: Permission denied)\n", false,
       "Ei oikeutta asentaa päivitystä: siihen tarvitaan ylläpitäjän oikeudet."},
      {100, "Get:1 /tmp/v.deb vimble\nE: You don't have enough free space in /var/cache/apt/archives/.\n", true,
       "There is not enough disk space to install the update. Free some space and try again."},
      {100, "Reading package lists...\nE: Unable to correct problems, you have held broken packages.\nDone\n", true,
       "The package tool ended with code 100: E: Unable to correct problems, you have held broken packages."},
      {3, "", false, "Pakettityökalu päättyi koodiin 3"},
  };
  // The user's tabs stay open while the package tool asks for rights, and
  // after it gives up.
  ASSERT_TRUE(world.shell.create_window(testutil::window_spec("main")));
  // This tab takes the slot "s1", which is looked for again after each failure.
  ASSERT_TRUE(viewer::open_tab(world.shell, "somechannel", "Somechannel", "", false));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    // The script reads both files on every run, so each case overwrites what the case before it
    // left.
    testutil::write_text(world.dir.path() / "code", std::to_string(c.code) + "\n");
    testutil::write_text(world.dir.path() / "say", c.says);
    app::LANG_EN.store(c.english);
    offer("0.2.5");
    size_t mark = testutil::log_text().size();
    auto r = install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.shown);
    std::string log = log_since(mark);
    EXPECT_NE(log.find("[ERR] update install failed: " + c.shown), std::string::npos) << log;
    // The tool's whole report is in the log, line by line.
    for (size_t at = 0; at < c.says.size();) {
      // Every report in the table that is not empty ends in a newline, and this walk relies on it.
      // A new case must do the same: without it `end` is npos, end + 1 wraps to 0 and the loop
      // starts over.
      size_t end = c.says.find('\n', at);
      EXPECT_NE(log.find("[ERR] package tool: " + c.says.substr(at, end - at)), std::string::npos) << log;
      at = end + 1;
    }
    world.shell.run_posted();
    EXPECT_FALSE(world.shell.restarted());
    // The tab must still be in its slot and its webview still open, so a failed package tool costs
    // the user nothing that was on the screen.
    EXPECT_EQ(viewer::snapshot(world.shell).slots.size(), 1u);
    EXPECT_TRUE(world.shell.webviews().count("s1"));
  }
  testutil::settle_tasks();
}

TEST_F(Update, APackageToolThatCannotStartIsNamedMissing) {
  // The package tool of a system without it.
  installer = world.dir.path() / "no-such-tool";
  // The path was copied into the configuration during SetUp, so it has to be built again to take
  // effect.
  configure();
  offer("0.2.5");
  app::LANG_EN.store(true);
  auto r = install();
  ASSERT_FALSE(r);
  // The same words as for a tool that ends with code 127: to the user, both mean that it is not
  // there.
  EXPECT_EQ(r.error(), "The package tool (pkexec and apt-get) was not found, so the update could not be installed.");
}

TEST_F(Update, OneInstallationAtATime) {
  // Keeps the script in its waiting loop until the file is removed.
  testutil::write_text(world.dir.path() / "hold", "");
  offer("0.2.5");
  std::optional<Result<>> first;
  std::thread t([&] { first = install(); });
  // Once this file exists the package tool is running, so the first installation is certainly
  // under way when the second one is tried.
  ASSERT_TRUE(testutil::eventually([&] { return fs::exists(world.dir.path() / "installer-args"); }));
  app::LANG_EN.store(true);
  // The refusal comes at once; one that waits for the first package tool
  // is let go after ten seconds of real time (a guard, not a measure).
  auto second_call = std::async(std::launch::async, [&] { return install(); });
  // Kept for later instead of being asserted here, because the first installation must be released
  // and its thread joined whatever the outcome.
  bool answered_at_once = second_call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Lets the script finish; without this the join below would never return.
  fs::remove(world.dir.path() / "hold");
  auto second = second_call.get();
  // Joined before the assertions that can leave the test, since destroying a thread that is still
  // joinable ends the whole process.
  t.join();
  EXPECT_TRUE(answered_at_once);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "An update is already being installed.");
  ASSERT_TRUE(first && *first) << (first && !*first ? first->error() : "");
}

TEST_F(Update, ACopyBuiltFromSourceSaysHowToUpdateIt) {
  // With an installer configured even a source build would install, so the override has to go for
  // the refusal to show.
  configure(false);
  // The bundle is a property of the build under test, so in a packaged build there is nothing to
  // refuse.
  if (config::get().updater.bundle != "unknown") GTEST_SKIP() << "a packaged build";
  offer("0.2.5");
  app::LANG_EN.store(true);
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "This copy was built from source: update it the way you installed it.");
  // The refusal comes before the download, so no package is fetched that could not be used.
  EXPECT_TRUE(server.requests_to("/pkg.deb").empty());
  // The pages hide "Update now" in such a copy.
  auto installable = world.shell.invoke("update_installable", json::object(), "popup", "popup");
  // The posted work is run on every poll, as the test has no main loop of its own to do it.
  ASSERT_TRUE(testutil::eventually([&] {
    world.shell.run_posted();
    return installable->answered;
  }));
  EXPECT_EQ(installable->value, json(false));
}

}  // namespace
