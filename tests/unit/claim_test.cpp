// The auto-claim task on the fake shell and the fake clock: when it presses
// chests and scans the drops inventory, what it logs and announces, and the
// rules that keep a page from steering it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>

#include "app_test_util.h"
#include "claim/claim.h"
#include "config/app_config.h"
#include "main/setup.h"
#include "shell/events.h"
#include "viewer/viewer.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kOrigin = "https://www.twitch.tv";

app::Settings claim_settings(bool bonus, bool drops, bool signed_in) {
  app::Settings s;
  s.auto_bonus = bonus;
  s.auto_drops = drops;
  if (signed_in) s.auth = app::Auth{"at", "rt", "1000", "fakeuser", "FakeUser"};
  return s;
}

// The fake shell, whose script answers a test may hold back (a page that
// never answers) or let go of without answering (a view that went away).
class HoldingShell : public shell::FakeShell {
 public:
  std::atomic<bool> hold{false};

  void eval_in_world(const std::string& label, const std::string& world, const std::string& script,
                     std::function<void(Result<json>)> done) override {
    if (!on_main_thread()) return post([=, this] { eval_in_world(label, world, script, done); });
    if (!hold) return FakeShell::eval_in_world(label, world, script, std::move(done));
    FakeShell::eval_in_world(label, world, script, [this, done](Result<json> r) {
      std::lock_guard lock(mutex_);
      held_.push_back([done, r] { done(r); });
    });
  }
  // The held answers arrive now; or they are dropped unanswered.
  void release() {
    for (auto& answer : take()) answer();
  }
  void drop() { take(); }
  size_t held() {
    std::lock_guard lock(mutex_);
    return held_.size();
  }

 private:
  std::vector<std::function<void()>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(held_, {});
  }
  std::mutex mutex_;
  std::vector<std::function<void()>> held_;
};

// A task over an App and a viewer on the fake clock. Its methods run on a
// thread of their own while the test thread plays the main loop.
struct Rig {
  rt::FakeClock clock;
  HoldingShell shell;
  std::shared_ptr<app::App> app;
  std::mutex mutex;
  std::vector<std::string> lines;             // "TAG text"
  std::vector<rt::TimePoint> sign_in_checks;  // when a drops run began
  bool web_signed_in = true;
  std::unique_ptr<claim::Task> task;

  explicit Rig(app::Settings settings) {
    app::AppState state;
    state.settings = std::move(settings);
    app = std::make_shared<app::App>(std::filesystem::temp_directory_path(), *http::Client::create(), std::move(state),
                                     clock);
    shell.manage(app);
    auto slots_viewer = app::wire_viewer(shell, app);
    claim::Options options;
    options.clock = &clock;
    options.web_origin = kOrigin;
    options.web_signed_in = [this] {
      std::lock_guard lock(mutex);
      sign_in_checks.push_back(clock.now());
      return web_signed_in;
    };
    options.log = [this](std::string_view tag, std::string_view text) {
      std::lock_guard lock(mutex);
      lines.push_back(std::string(tag) + " " + std::string(text));
    };
    task = std::make_unique<claim::Task>(shell, app, app::claim_tabs(slots_viewer), options);
    EXPECT_TRUE(shell.create_window(testutil::window_spec("main")));
  }

  // A slot of the viewer, with its chat view when `chat`.
  void add_slot(uint32_t id, const std::string& login, bool chat = true) {
    {
      auto v = viewer::get(shell)->lock();
      viewer::Slot s;
      s.id = id;
      s.login = login;
      v->slots.push_back(s);
    }
    if (!chat) return;
    shell::WebViewSpec view;
    view.label = "c" + std::to_string(id);
    view.url = std::string(kOrigin) + "/popout/" + login + "/chat?darkpopout";
    EXPECT_TRUE(shell.create_webview("main", view));
  }

  // Runs `fn` on a thread; plays the main loop until it returns. With a
  // `step`, the clock moves on by it whenever the task only sleeps; without
  // one, time stands still and every answer comes.
  void drive(const std::function<void()>& fn, std::optional<rt::Duration> step = std::nullopt) {
    auto done = std::async(std::launch::async, fn);
    while (done.wait_for(1ms) != std::future_status::ready) {
      if (shell.run_posted() > 0) continue;
      if (step && clock.sleepers() > 0) clock.advance(*step);
    }
    done.get();
    shell.run_posted();
  }
  // A pass; a drops run in it sleeps, so the clock moves while it does.
  void pass(std::optional<rt::Duration> step = std::nullopt) {
    drive([this] { task->pass(); }, step);
  }

  std::vector<std::string> log_lines() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::vector<json> claimed() {
    std::vector<json> out;
    for (const auto& e : shell.emitted()) {
      if (e.event == events::kAutoClaimed) out.push_back(e.payload);
    }
    return out;
  }
  size_t count_calls(const std::string& prefix) {
    size_t n = 0;
    for (const auto& c : shell.calls()) n += c.starts_with(prefix);
    return n;
  }
};

const std::string& bonus_js() { return claim::script(claim::kBonusScript); }
const std::string& ready_js() { return claim::script(claim::kDropsReadyScript); }
const std::string& scan_js() { return claim::script(claim::kDropsScanScript); }

TEST(ClaimBonus, AChannelIsLeftAloneForAMinuteAfterItsChest) {
  struct Case {
    rt::Duration after;
    bool tried;
  };
  const Case cases[] = {{59s, false}, {59s + 999ms, false}, {60s, true}, {61s, true}};
  for (const auto& c : cases) {
    Rig rig(claim_settings(true, false, false));
    rig.add_slot(1, "revontuli");
    rig.shell.set_eval_answer([](const std::string&, const std::string&) { return json("claimed"); });
    rig.drive([&] { rig.task->bonus_pass(); });
    ASSERT_EQ(rig.log_lines(), std::vector<std::string>{"INFO bonus claimed: revontuli"});
    ASSERT_EQ(rig.claimed(), std::vector<json>{json::object({{"kind", "bonus"}, {"login", "revontuli"}})});
    rig.shell.clear_records();
    rig.clock.advance(c.after);
    rig.drive([&] { rig.task->bonus_pass(); });
    EXPECT_EQ(rig.count_calls("eval_in_world c1 "), c.tried ? 1u : 0u) << c.after.count();
    EXPECT_EQ(rig.log_lines().size(), c.tried ? 2u : 1u);
  }
}

TEST(ClaimBonus, EverySlotIsAskedInItsIsolatedWorldAndAnUnclaimedOneAgainNextPass) {
  Rig rig(claim_settings(true, false, false));
  rig.add_slot(1, "revontuli");
  rig.add_slot(2, "saunapeli");
  rig.add_slot(3, "lumisade", false);  // no chat view (yet): costs nothing
  rig.shell.set_eval_answer(
      [](const std::string& label, const std::string&) { return json(label == "c1" ? "claimed" : "none"); });
  rig.pass();
  std::vector<std::string> evals;
  for (const auto& c : rig.shell.calls()) {
    if (c.starts_with("eval")) evals.push_back(c);
  }
  EXPECT_EQ(evals, (std::vector<std::string>{"eval_in_world c1 vimble-claim " + bonus_js(),
                                             "eval_in_world c2 vimble-claim " + bonus_js()}));
  rig.shell.clear_records();
  rig.clock.advance(10s);
  rig.pass();
  EXPECT_EQ(rig.count_calls("eval_in_world c1 "), 0u);
  EXPECT_EQ(rig.count_calls("eval_in_world c2 "), 1u);
  EXPECT_EQ(rig.log_lines(), std::vector<std::string>{"INFO bonus claimed: revontuli"});
}

TEST(ClaimBonus, OffMeansNoScriptInAnyChat) {
  Rig rig(claim_settings(false, false, true));
  rig.add_slot(1, "revontuli");
  rig.pass();
  EXPECT_EQ(rig.count_calls("eval"), 0u);
}

TEST(ClaimBonus, AnswersOtherThanClaimedClaimNothing) {
  const Result<json> answers[] = {json("none"),
                                  json("Claimed"),
                                  json(true),
                                  json(nullptr),
                                  fail("not JSON"),
                                  json(std::string(10 * 1024 * 1024, 'x')),
                                  json::object({{"a", "claimed"}})};
  for (const auto& answer : answers) {
    Rig rig(claim_settings(true, false, false));
    rig.add_slot(1, "revontuli");
    rig.shell.set_eval_answer([&](const std::string&, const std::string&) { return answer; });
    rig.drive([&] { rig.task->bonus_pass(); });
    EXPECT_EQ(rig.count_calls("eval_in_world c1 "), 1u);
    EXPECT_TRUE(rig.log_lines().empty());
    EXPECT_TRUE(rig.claimed().empty());
  }
}

TEST(ClaimBonus, APageThatNeverAnswersIsLeftAtTheDeadlineAndItsLateAnswerIgnored) {
  Rig rig(claim_settings(true, false, false));
  rig.add_slot(1, "revontuli");
  rig.add_slot(2, "saunapeli");
  rig.shell.set_eval_answer([](const std::string&, const std::string&) { return json("claimed"); });
  rig.shell.hold = true;
  auto done = std::async(std::launch::async, [&] { rig.task->bonus_pass(); });
  ASSERT_TRUE(testutil::eventually([&] {
    rig.shell.run_posted();
    return rig.shell.held() == 1;
  }));
  ASSERT_TRUE(rig.clock.wait_for_sleepers(1));
  rig.clock.advance(claim::kEvalDeadline - 1s);
  EXPECT_EQ(done.wait_for(0ms), std::future_status::timeout);
  rig.clock.advance(1s);
  // The pass moves on to c2; c1's late "claimed" then comes in and counts
  // for nothing.
  ASSERT_TRUE(testutil::eventually([&] {
    rig.shell.run_posted();
    return rig.shell.held() == 2;
  }));
  rig.shell.hold = false;
  rig.shell.release();
  done.get();
  EXPECT_EQ(rig.log_lines(), std::vector<std::string>{"INFO bonus claimed: saunapeli"});
}

TEST(ClaimBonus, AScriptLetGoWithoutAnAnswerEndsTheWaitAtOnce) {
  Rig rig(claim_settings(true, false, false));
  rig.add_slot(1, "revontuli");
  rig.shell.hold = true;
  auto done = std::async(std::launch::async, [&] { rig.task->bonus_pass(); });
  ASSERT_TRUE(testutil::eventually([&] {
    rig.shell.run_posted();
    return rig.shell.held() == 1;
  }));
  rig.shell.drop();
  // No clock step: a task waiting out its deadline would never come back.
  EXPECT_TRUE(testutil::eventually([&] { return done.wait_for(0ms) == std::future_status::ready; }));
  if (done.wait_for(0ms) != std::future_status::ready) rig.clock.advance(claim::kEvalDeadline);  // let it end
  done.get();
  EXPECT_TRUE(rig.log_lines().empty());
}

TEST(ClaimBonus, AChatViewClosedMidPassEndsTheWaitAtOnce) {
  // The shell answers a script of a view that went away with a failure; the
  // task takes it as no claim and does not wait out the deadline.
  Rig rig(claim_settings(true, false, false));
  rig.add_slot(1, "revontuli");
  rig.shell.set_eval_answer([&](const std::string&, const std::string&) -> Result<json> {
    (void)rig.shell.close_webview("c1");
    return fail("webview not found: c1");
  });
  rig.drive([&] { rig.task->bonus_pass(); });  // no clock step: a wait for the deadline would hang here
  EXPECT_TRUE(rig.log_lines().empty());
}

TEST(ClaimLoop, TheFirstPassComesTenSecondsAfterTheStartAndAStopEndsIt) {
  Rig rig(claim_settings(true, false, false));
  rig.add_slot(1, "revontuli");
  rt::Event stop;
  auto loop = std::async(std::launch::async, [&] { rig.task->run_loop(&stop); });
  ASSERT_TRUE(rig.clock.wait_for_sleepers(1));
  rig.clock.advance(claim::kPassInterval - 1s);
  ASSERT_TRUE(rig.clock.wait_for_sleepers(1));  // still in its first sleep
  rig.shell.run_posted();
  EXPECT_EQ(rig.count_calls("eval_in_world c1 "), 0u);
  rig.clock.advance(1s);
  EXPECT_TRUE(testutil::eventually([&] {
    rig.shell.run_posted();
    return rig.count_calls("eval_in_world c1 ") == 1;
  }));
  stop.set();
  while (loop.wait_for(1ms) != std::future_status::ready) rig.shell.run_posted();
}

TEST(ClaimLoop, APassComesOnlyWhenItHasWork) {
  struct Case {
    bool bonus, drops, chat;
    std::optional<rt::Duration> after_start;  // when the pass after one at the start is due
  };
  // Chests while a chat is open; drops from their first run on (a minute
  // after the start); nothing at all with neither.
  const Case cases[] = {
      {true, false, true, claim::kPassInterval}, {true, true, true, claim::kPassInterval},
      {false, true, true, claim::kFirstDrops},   {true, true, false, claim::kFirstDrops},
      {true, false, false, std::nullopt},        {false, false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    Rig rig(claim_settings(c.bonus, c.drops, true));
    if (c.chat) rig.add_slot(1, "revontuli");
    const auto start = rig.clock.now();
    auto due = rig.task->next_pass(start);
    ASSERT_EQ(due.has_value(), c.after_start.has_value()) << c.bonus << c.drops << c.chat;
    if (due) {
      EXPECT_EQ(*due - start, *c.after_start) << c.bonus << c.drops << c.chat;
    }
  }
  // Drops without a stored sign-in have no work either.
  Rig rig(claim_settings(false, true, false));
  EXPECT_FALSE(rig.task->next_pass(rig.clock.now()));
}

TEST(ClaimLoop, WithNothingToDoItSleepsUntilATabOpens) {
  Rig rig(claim_settings(true, false, false));
  rt::Event stop;
  auto loop = std::async(std::launch::async, [&] { rig.task->run_loop(&stop); });
  // Time for the loop to reach its wait, which has no end: it has no work.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rig.clock.sleepers(), 0u);
  // The tab's chat view opens, and the viewer tells of it: the loop wakes,
  // and the first pass comes one pass interval later.
  rig.add_slot(1, "revontuli");
  rig.shell.publish(events::kViewerState, nullptr);
  ASSERT_TRUE(rig.clock.wait_for_sleepers(1));
  rig.clock.advance(claim::kPassInterval);
  EXPECT_TRUE(testutil::eventually([&] {
    rig.shell.run_posted();
    return rig.count_calls("eval_in_world c1 ") == 1;
  }));
  stop.set();
  while (loop.wait_for(1ms) != std::future_status::ready) rig.shell.run_posted();
}

TEST(ClaimDrops, RunsAMinuteAfterStartThenEveryQuarterHour) {
  Rig rig(claim_settings(false, true, true));
  rig.web_signed_in = false;  // each run ends at its first step, which marks it
  const auto start = rig.clock.now();
  for (int pass = 1; pass <= 200; ++pass) {
    rig.clock.advance(10s);
    rig.pass();
  }
  std::vector<rt::Duration> runs;
  for (auto t : rig.sign_in_checks) runs.push_back(t - start);
  EXPECT_EQ(runs, (std::vector<rt::Duration>{60s, 960s, 1860s}));
  EXPECT_EQ(rig.count_calls("create_window drops"), 0u);
}

TEST(ClaimDrops, TheNextRunIsTimedFromTheStartOfTheLast) {
  Rig rig(claim_settings(false, true, true));
  rig.shell.set_eval_answer([&](const std::string&, const std::string& script) -> Result<json> {
    if (script == ready_js()) return json("ready");
    return json("[]");
  });
  rig.clock.advance(60s);
  const auto first = rig.clock.now();
  rig.pass(1s);
  ASSERT_EQ(rig.sign_in_checks.size(), 1u);
  ASSERT_GT(rig.clock.now(), first) << "a run takes time of its own";
  rig.clock.advance(first + claim::kDropsInterval - 1s - rig.clock.now());
  rig.pass(1s);
  EXPECT_EQ(rig.sign_in_checks.size(), 1u);
  rig.clock.advance(1s);
  rig.pass(1s);
  EXPECT_EQ(rig.sign_in_checks.size(), 2u) << "a quarter of an hour after the last run began";
}

TEST(ClaimDrops, OffOrSignedOutMeansNoViewAndClosesOneLeftOpen) {
  struct Case {
    bool drops, stored_sign_in, web_sign_in;
  };
  // Off, or no stored sign-in: a view left open goes too. No web sign-in:
  // the run ends before it makes one.
  const Case cases[] = {{false, true, true}, {true, false, true}, {true, true, false}};
  for (const auto& c : cases) {
    Rig rig(claim_settings(false, c.drops, c.stored_sign_in));
    rig.web_signed_in = c.web_sign_in;
    if (c.web_sign_in) {
      ASSERT_TRUE(rig.shell.create_window(testutil::window_spec("drops")));
      rig.shell.clear_records();
    }
    rig.clock.advance(60s);
    rig.pass();
    EXPECT_EQ(rig.count_calls("create_window drops"), 0u);
    EXPECT_FALSE(rig.shell.has_window("drops"));
    EXPECT_FALSE(rig.shell.has_webview("drops"));
  }
}

TEST(ClaimDrops, ARunOpensTheHiddenViewClaimsLogsEachAnnouncesOnceAndCloses) {
  Rig rig(claim_settings(false, true, true));
  int ready_checks = 0;
  rig.shell.set_eval_answer([&](const std::string& label, const std::string& script) -> Result<json> {
    EXPECT_EQ(label, "drops");
    auto views = rig.shell.webviews();
    auto windows = rig.shell.windows();
    EXPECT_TRUE(views.at("drops").muted);
    EXPECT_TRUE(windows.at("drops").spec.offscreen);
    EXPECT_EQ(windows.at("drops").spec.inner_size, (shell::Size{1, 1}));
    if (script == ready_js()) return json(++ready_checks < 2 ? "wait" : "ready");
    if (script == scan_js()) return json(R"(["Sword", "Sword", ""])");
    return fail("unexpected script");
  });
  rig.clock.advance(60s);
  rig.pass(1s);
  EXPECT_EQ(rig.count_calls("create_webview drops drops https://www.twitch.tv/drops/inventory"), 1u);
  EXPECT_EQ(ready_checks, 2);
  EXPECT_EQ(rig.count_calls("eval_in_world drops vimble-claim " + scan_js()), 1u);
  EXPECT_EQ(rig.count_calls("close_window drops"), 1u);
  EXPECT_FALSE(rig.shell.has_window("drops"));
  EXPECT_EQ(rig.log_lines(), (std::vector<std::string>{"INFO drop claimed: Sword", "INFO drop claimed: Sword",
                                                       "INFO drop claimed: Drop"}));
  EXPECT_EQ(rig.claimed(), (std::vector<json>{json::object({{"kind", "drop"}, {"name", "Sword"}}),
                                              json::object({{"kind", "drop"}, {"name", "Drop"}})}));
  // The next run finds the same drop again: logged, not announced again.
  rig.shell.clear_records();
  rig.clock.advance(claim::kDropsInterval);
  rig.pass(1s);
  EXPECT_EQ(rig.log_lines().size(), 6u);
  EXPECT_TRUE(rig.claimed().empty());
}

TEST(ClaimDrops, APageNeverReadyIsScannedAfterThreeChecks) {
  Rig rig(claim_settings(false, true, true));
  rig.shell.set_eval_answer([&](const std::string&, const std::string& script) -> Result<json> {
    if (script == ready_js()) return json("wait");
    return json("[]");
  });
  rig.clock.advance(60s);
  rig.pass(1s);
  EXPECT_EQ(rig.count_calls("eval_in_world drops vimble-claim " + ready_js()), 3u);
  EXPECT_EQ(rig.count_calls("eval_in_world drops vimble-claim " + scan_js()), 1u);
  EXPECT_FALSE(rig.shell.has_window("drops"));
  EXPECT_TRUE(rig.log_lines().empty());
}

TEST(ClaimDrops, AViewThatCannotBeMadeIsLogged) {
  Rig rig(claim_settings(false, true, true));
  rig.shell.fail_next("create_webview", "no engine");
  rig.clock.advance(60s);
  rig.pass();
  EXPECT_EQ(rig.log_lines(), std::vector<std::string>{"WARN drops webview create failed: no engine"});
  EXPECT_FALSE(rig.shell.has_window("drops"));
}

TEST(ClaimDrops, PageTextReachesTheLogWithoutControlsAndCapped) {
  Rig rig(claim_settings(false, true, true));
  std::string forged = "Sword\n2026-01-01T00:00:00Z [ERROR] forged\r\x1b[2J<b>x</b>";
  std::string flood(5000, 'y');
  rig.shell.set_eval_answer([&](const std::string&, const std::string& script) -> Result<json> {
    if (script == ready_js()) return json("ready");
    return json(json::array({forged, flood}).dump());
  });
  rig.clock.advance(60s);
  rig.pass(1s);
  auto lines = rig.log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "INFO drop claimed: Sword2026-01-01T00:00:00Z [ERROR] forged[2J<b>x</b>");
  EXPECT_EQ(lines[1], "INFO drop claimed: " + std::string(claim::kMaxNameChars, 'y'));
  EXPECT_EQ(rig.claimed().at(0)["name"], "Sword2026-01-01T00:00:00Z [ERROR] forged[2J<b>x</b>");
}

TEST(ClaimDrops, ScanAnswersThatAreNotAListOfNamesClaimNothing) {
  const json answers[] = {json(nullptr),
                          json("not json"),
                          json("{\"a\":1}"),
                          json("[1,2]"),
                          json("[\"Sword\", 2]"),  // one item that is not a name spoils the answer
                          json::array({"Sword"}),  // the list itself, not its text
                          json("[\"" + std::string(claim::kMaxScanAnswerBytes, 'z') + "\"]")};
  for (const auto& a : answers) EXPECT_TRUE(claim::scan_names(a).empty()) << a.dump().substr(0, 40);
  json many = json::array();
  for (int i = 0; i < 500; ++i) many.push_back("D" + std::to_string(i));
  EXPECT_EQ(claim::scan_names(json(many.dump())).size(), claim::kMaxNamesPerScan);
}

TEST(ClaimText, ControlsSeparatorsAndOverridesGoAndTheLengthIsCapped) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Sword of Dawn", "Sword of Dawn"},
      {"a\nb\rc\td\x7f"
       "e",
       "abcde"},
      {"\xc2\x85next\xe2\x80\xa8line\xe2\x80\xa9", "nextline"},  // NEL, LS, PS
      {"\xe2\x80\xae"
       "evil\xe2\x81\xa6",
       "evil"},                                                            // RLO, LRI
      {"M\xc3\xb6kki \xf0\x9f\x8e\x81", "M\xc3\xb6kki \xf0\x9f\x8e\x81"},  // kept whole
      {"bad\xff\xc3(byte", "bad(byte"},
      {std::string(300, 'x'), std::string(claim::kMaxNameChars, 'x')},
      {std::string(300, '\x01') + "ok", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(claim::clean_page_text(c.in), c.out) << c.in;
  std::string wide;
  for (int i = 0; i < 150; ++i) wide += "\xc3\xa4";  // two bytes each
  EXPECT_EQ(claim::clean_page_text(wide).size(), 2 * claim::kMaxNameChars);
}

TEST(ClaimNavigation, OnlyTheServicesHostsOverHttps) {
  struct Case {
    const char* origin;
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {kOrigin, "https://www.twitch.tv/drops/inventory", true},
      {kOrigin, "https://twitch.tv/", true},
      {kOrigin, "https://id.twitch.tv/login?x=1", true},
      {kOrigin, "HTTPS://WWW.Twitch.TV:443/drops", true},
      {kOrigin, "https://www.twitch.tv./drops", false},  // a trailing dot is another name to the parser
      {kOrigin, "https://www.twitch.tv:8443/drops", false},
      {kOrigin, "https://twitch.tv:444/", false},
      {kOrigin, "http://www.twitch.tv/drops/inventory", false},
      {kOrigin, "https://eviltwitch.tv/", false},
      {kOrigin, "https://twitch.tv.evil.com/", false},
      {kOrigin, "https://www.twitch.tv@evil.com/", false},
      {kOrigin, "https://evil.com/#@www.twitch.tv", false},
      {kOrigin, "https://evil.com\\@www.twitch.tv/", false},
      {kOrigin, "https://evil.com/?u=https://www.twitch.tv", false},
      {kOrigin, "javascript:location='https://www.twitch.tv'", false},
      {kOrigin, "about:blank", false},
      {kOrigin, "data:text/html,hi", false},
      {kOrigin, "", false},
      {"https://x.tv", "https://evilx.tv/", false},
      {"https://x.tv", "https://x.tv@evil.com/", false},
      {"https://x.tv", "https://drops.x.tv/", true},
      {"http://127.0.0.1:4321", "http://127.0.0.1:4321/drops/inventory", true},
      {"http://127.0.0.1:4321", "https://127.0.0.1/", false},  // another port
      {"http://127.0.0.1:4321", "http://127.0.0.1:4322/drops/inventory", false},
      {"http://127.0.0.1:4321", "http://localhost:4321/", false},
      {"http://127.0.0.1:4321", "http://127.0.0.2:4321/", false},
      {"http://127.0.0.1:4321", "http://x.127.0.0.1/", false},
      {"http://127.0.0.1:4321", "http://127.0.0.1@evil.com/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(claim::drops_navigation_allowed(c.url, c.origin), c.allowed) << c.origin << " -> " << c.url;
  }
}

TEST(ClaimDrops, TheViewsNavigationFilterIsTheHostRule) {
  Rig rig(claim_settings(false, true, true));
  std::function<bool(const shell::Navigation&)> filter;
  rig.shell.set_eval_answer([&](const std::string&, const std::string&) -> Result<json> {
    filter = rig.shell.webviews().at("drops").spec.on_navigation;
    return json("[]");
  });
  rig.clock.advance(60s);
  rig.pass(1s);
  ASSERT_TRUE(filter);
  EXPECT_TRUE(filter({"https://www.twitch.tv/drops/inventory"}));
  EXPECT_FALSE(filter({"https://www.twitch.tv@evil.com/"}));
}

}  // namespace

namespace {

// The variables that shorten the task's waits: read only by test builds,
// as whole numbers of milliseconds; anything else stops the start.
TEST(ClaimSchedule, OnlyTestBuildsReadTheShortenedWaits) {
  static std::map<std::string, std::string> env;
  auto build = [](std::map<std::string, std::string> vars) {
    env = std::move(vars);
    return config::build([](const char* name) {
      auto it = env.find(name);
      return it == env.end() ? std::string() : it->second;
    });
  };
  auto none = build({});
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->claim_times.pass);
  EXPECT_FALSE(none->claim_times.first_drops);
  auto set = build({{"VIMBLE_CLAIM_PASS_MS", "2000"}, {"VIMBLE_CLAIM_FIRST_DROPS_MS", "0"}});
  ASSERT_TRUE(set) << set.error();
#ifdef VIMBLE_CLAIM_TEST_HOOKS
  EXPECT_EQ(set->claim_times.pass, std::chrono::milliseconds(2000));
  EXPECT_EQ(set->claim_times.first_drops, std::chrono::milliseconds(0));
  for (const char* bad : {"-1", "2s", "1e3", " 5", "99999999999"}) {
    auto refused = build({{"VIMBLE_CLAIM_FIRST_DROPS_MS", bad}});
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), fmt::format("VIMBLE_CLAIM_FIRST_DROPS_MS: not a number of milliseconds: {}", bad));
  }
  // Passes with no rest between them would keep a core busy.
  auto spinning = build({{"VIMBLE_CLAIM_PASS_MS", "0"}});
  ASSERT_FALSE(spinning);
  EXPECT_EQ(spinning.error(), "VIMBLE_CLAIM_PASS_MS: not a number of milliseconds: 0");
#else
  EXPECT_FALSE(set->claim_times.pass);
  EXPECT_FALSE(set->claim_times.first_drops);
#endif
}

}  // namespace
