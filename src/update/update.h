#pragma once
// Self-update: the check for a newer release (30 s after start, then
// daily, and at the user's request), and the installation of a signed
// package with the restart into the new version.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "platform/runtime.h"
#include "shell/shell.h"
#include "update/manifest.h"

namespace app {
struct App;
}

namespace update {

// What an installation asks of the viewer's tabs; start-up makes it over
// the viewer.
class Tabs {
 public:
  virtual ~Tabs() = default;
  // Closes every slot with its views and windows before the hand-over.
  virtual void close_all() = 0;
};

// The update state, shared through the shell; one lock per field. Start-up
// makes it with the App and the tabs it works on.
struct UpdSt {
  UpdSt(std::shared_ptr<app::App> app, std::shared_ptr<Tabs> tabs) : app(std::move(app)), tabs(std::move(tabs)) {}
  const std::shared_ptr<app::App> app;
  const std::shared_ptr<Tabs> tabs;
  std::mutex pending_mutex;
  std::optional<Release> pending;  // the update found by the last check, ready to install
  std::mutex latest_mutex;
  std::optional<std::string> latest;  // the newest version announced
  // Set while an installation runs: a second one is refused, so two
  // package tools never run at once.
  std::atomic<bool> installing{false};
};

// The answer of a check.
struct UpdateInfo {
  bool available = false;
  std::string current;  // the running version
  std::string version;  // the offered one; the running one when none
  std::string notes;
  // The four keys in this order. The page's answer, as every answer of the
  // bridge, carries them sorted.
  ojson to_json() const;
};

// Limits of the updater's transfers. A stalled or endless server must not
// hold the daily check or a worker for good, nor fill memory.
struct Limits {
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds manifest{60000};  // the whole manifest request
  size_t manifest_bytes = 1024 * 1024;        // a manifest is a few hundred bytes
  // The package has no overall limit (slow lines are fine), but a transfer
  // under 1 KiB/s for a minute has stalled.
  long low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{60};
  size_t package_bytes = size_t{512} * 1024 * 1024;  // far above a real package
  long redirects = 5;                                // followed to https only
};

// What the updater works with, from the configuration.
struct Updater {
  Limits limits;
  std::string endpoint;
  std::string pubkey;
  Target target;
  Version current;
  std::vector<std::string> installer;
  bool installer_replaced = false;
};

inline constexpr std::chrono::seconds kFirstCheckDelay{30};
inline constexpr std::chrono::seconds kCheckInterval{86400};
// A moment for the pages to settle after the tabs closed, before the hand-over.
inline constexpr std::chrono::milliseconds kHandOverPause{300};

// Builds the updater from the configuration, or the updater's error text.
Result<Updater> updater();
// The updater's check: asks the endpoint for the manifest. Nothing when no
// newer release is offered.
Result<std::optional<Release>> fetch_release(const Updater& u);
// Downloads the package and verifies its signature and signed version.
Result<std::string> download(const Updater& u, const Release& release);

// Runs the check, logs it and keeps its offer in UpdSt.
Result<UpdateInfo> check(shell::Shell& shell);

// What the task does with a release on offer: raise the card.
using OfferHandler = std::function<void(const std::string& version, const std::string& notes)>;
// Starts the update task on a thread of its own (first check 30 s after
// start, then a day after the end of each check, on the App's clock).
void start(shell::Shell& shell, OfferHandler on_offer);

// Whether this copy installs updates itself. A copy built from source was
// not installed by the package tool (a package would put a second copy
// beside it): it is told of releases and updated the way it was installed.
bool installs_updates();

// The user's words, in the user's language, for a package tool that ended
// with `code` after writing `output`: a cancelled password prompt, a
// missing tool, no permission, a full disk, else the tool's last error line.
std::string install_failure(int code, std::string_view output);

// Installs the pending (or a freshly found) update, then restarts into it.
// Every failure is a ready text; the program keeps running.
Result<> install(shell::Shell& shell);

}  // namespace update
