#pragma once
// The auto-claim task: channel-points bonuses in the open chats and drops
// in a hidden inventory page.
//
// One task for the life of the process, on a thread of its own (it sleeps
// and waits for pages, and would hold a pool worker for good). Every pass
// reads the two switches and the stored sign-in again; the bonus half runs
// a page script in each slot's chat view, the drops half opens a hidden
// view on the inventory page now and then, lets a script press the claim
// buttons, and closes it again.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/guarded.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "shell/shell.h"

namespace app {
struct App;
}

namespace claim {

using namespace std::chrono_literals;

// Time between passes while a chat is open and the bonus half is on: a chest
// waits for a while, so a pass every ten seconds finds it soon without
// keeping the chat pages busy.
inline constexpr rt::Duration kPassInterval = 10s;
// After a claimed chest the channel is left alone for this long: the service
// shows the next one minutes later, and a chest clicked once is gone.
inline constexpr rt::Duration kBonusCooldown = 60s;
// The first drops run waits for the program to settle after start...
inline constexpr rt::Duration kFirstDrops = 60s;
// ...and then one runs every quarter of an hour, from the start of the last.
inline constexpr rt::Duration kDropsInterval = 900s;
// How long a page script may take to answer before the task moves on.
inline constexpr rt::Duration kEvalDeadline = 5s;
// The inventory page renders its list well after the document has loaded.
inline constexpr rt::Duration kDropsSettle = 6s;
// Checks whether the list is there, this many times, this far apart; after
// the last the page is scanned anyway.
inline constexpr int kReadyChecks = 3;
inline constexpr rt::Duration kReadyRetry = 4s;
// The clicked claims finish in the page before the view goes away.
inline constexpr rt::Duration kClaimsSettle = 2s;
// A drop name in the log, the event and the card: at most this many
// characters, so a page cannot flood either.
inline constexpr size_t kMaxNameChars = 100;
// At most this many names from one scan: an inventory holds a handful of
// claimable drops, and a page listing more is not believed beyond it.
inline constexpr size_t kMaxNamesPerScan = 50;
// A scan answer longer than this is no list of drop names; it is not decoded.
inline constexpr size_t kMaxScanAnswerBytes = 64 * 1024;

// The labels of the hidden drops view and of the offscreen window it lives in.
inline constexpr const char* kDropsLabel = "drops";
// The private script world the claim scripts run in: the page's own scripts
// cannot change the functions and objects they see there.
inline constexpr const char* kClaimWorld = "vimble-claim";

// The page scripts, by their path in the store of embedded scripts.
inline constexpr std::string_view kBonusScript = "claim/bonus.js";
inline constexpr std::string_view kDropsReadyScript = "claim/drops_ready.js";
inline constexpr std::string_view kDropsScanScript = "claim/drops_scan.js";
// The text of one of them; stops the process when the build lacks it.
const std::string& script(std::string_view path);

// What the task needs besides the shell; start() fills in the process's own.
struct Options {
  rt::TimeSource* clock = &rt::system_clock();
  // The service's web origin ("https://www.twitch.tv"); the inventory page
  // and the drops view's navigation filter are taken from it.
  std::string web_origin;
  // Whether the service's web pages are signed in (their shared sign-in
  // cookie). May wait briefly; false when it cannot tell.
  std::function<bool()> web_signed_in;
  // The log; vlog::write when empty.
  std::function<void(std::string_view tag, std::string_view text)> log;
  // The schedule: the real one, unless a test build shortened it.
  rt::Duration pass_interval = kPassInterval;
  rt::Duration first_drops = kFirstDrops;
};

// Whether the drops view may go to `url`: https (or http while the service's
// origin is itself loopback http, as in tests), a host of the service's
// domain and the origin's port, read by the one address parser
// (twitch/web_hosts.h).
bool drops_navigation_allowed(std::string_view url, std::string_view web_origin);

// Page text made fit for a log line and a notice: control and line-breaking
// characters (and bytes that are not UTF-8) removed, at most kMaxNameChars
// characters kept.
std::string clean_page_text(std::string_view text);

// The names of a scan answer: a JSON string holding the JSON text of an
// array of strings. Anything else gives none; names are cleaned, empty ones
// become "Drop", at most kMaxNamesPerScan are kept.
std::vector<std::string> scan_names(const json& answer);

// What the task asks of the viewer's tabs; start-up makes it over the
// viewer.
class Tabs {
 public:
  virtual ~Tabs() = default;
  // (slot id, login) of every slot in the viewer's order, second streams
  // included; a slot's chat view is "c{id}".
  virtual std::vector<std::pair<uint32_t, std::string>> slot_logins() = 0;
};

class Task {
 public:
  // `app` gives the settings that switch the halves on.
  Task(shell::Shell& shell, std::shared_ptr<app::App> app, std::shared_ptr<Tabs> tabs, Options options);

  // Runs a pass whenever next_pass says, forever; returns only once `stop`
  // is set (tests). A change of the state or of the tabs wakes it to ask
  // next_pass again.
  void run_loop(rt::Event* stop = nullptr);
  // When the pass after one at `last` is due: a pass interval later while
  // the bonus half is on and a chat is open; else at the next drops run
  // (no sooner than a pass interval) while drops are on; else none, and
  // the task sleeps until something changes. An idle program so keeps no
  // thread waking every few seconds for nothing.
  std::optional<rt::TimePoint> next_pass(rt::TimePoint last);
  // One pass: the bonus half when it is on, then the drops half.
  void pass();
  void bonus_pass();
  // One drops run, from the sign-in check to the announcements.
  void claim_drops();
  // Runs `script` in the view `label` in the claim world; its JSON value,
  // or none when the view is missing, the script failed or kEvalDeadline
  // passed.
  std::optional<json> eval_script(const std::string& label, const std::string& script);
  void close_drops_view();

 private:
  bool sleep(rt::Duration d);
  void log(std::string_view tag, std::string_view text);

  shell::Shell& shell_;
  std::shared_ptr<app::App> app_;
  std::shared_ptr<Tabs> tabs_;
  Options options_;
  rt::Event* stop_ = nullptr;
  std::map<std::string, rt::TimePoint> last_bonus_;  // login -> last claimed chest
  rt::TimePoint next_drops_;
  // Notified on every change of the state or the tabs (shared with the
  // shell's listeners, which stay for the whole run).
  std::shared_ptr<rt::WakeSignal> changed_ = std::make_shared<rt::WakeSignal>();
  // The drop names announced in this run of the program.
  platform::Guarded<std::vector<std::string>> announced_{"announced drops", {}};
};

// Spawns the auto-claim task once, detached, for the life of the process.
// `web_signed_in` tells whether the service's web pages are signed in (the
// viewer's web session answers it; this floor cannot ask the viewer).
void start(shell::Shell& shell, std::shared_ptr<app::App> app, std::shared_ptr<Tabs> tabs,
           std::function<bool()> web_signed_in);

}  // namespace claim
