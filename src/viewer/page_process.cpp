// A slot view whose page process ended shows nothing, and a reload inside
// the page cannot run any more: the slot's own page is loaded into it again.
// A page that ends its process on every load would have the engine start
// new processes without end, so past a few reloads a minute the view shows
// an error page instead and waits for the user's Reload.
#include <chrono>
#include <deque>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "app/app.h"
#include "app/globals.h"
#include "log/log.h"
#include "shell/events.h"
#include "viewer/inner.h"
#include "viewer/viewer.h"

namespace viewer {

namespace {

// Reloads of one view after its page process ended, within the span below.
constexpr size_t kProcessReloads = 3;
constexpr auto kProcessReloadSpan = std::chrono::minutes(1);

// Whether the view may load its page once more now; counts the reload.
// Handlers run on the main thread only, so nothing races this.
bool take_reload(Viewer& viewer, const std::string& label, rt::TimePoint now) {
  auto& times = viewer.process_reloads[label];
  while (!times.empty() && now - times.front() >= kProcessReloadSpan) times.pop_front();
  if (times.size() >= kProcessReloads) return false;
  times.push_back(now);
  return true;
}

// A page of its own, with no script and no request, so it cannot end its
// process again; the tab's Reload loads the channel again. Every byte but
// letters and digits is escaped, so the address is one the viewer's parser
// takes whole.
std::string error_page() {
  std::string html =
      std::string("<!doctype html><body style=\"background:#000;color:#ccc;font:16px sans-serif;margin:40px\">") +
      app::tr("Sivu lakkasi toimimasta. Lataa välilehti uudelleen.",
              "The page stopped working. Reload the tab to try again.");
  std::string url = "data:text/html;charset=utf-8,";
  for (char c : html) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    url += plain ? std::string(1, c) : fmt::format("%{:02X}", static_cast<unsigned char>(c));
  }
  return url;
}

}  // namespace

void on_page_process_ended(shell::Shell& shell, uint32_t id, bool stream) {
  auto login = slot_login(shell, id);
  if (!login) return;
  const std::string label = stream ? stream_label(id) : chat_label(id);
  auto viewer = get(shell);
  const auto& app = viewer->shared_app();
  rt::TimePoint now = app ? app->clock.now() : rt::system_clock().now();
  if (take_reload(*viewer, label, now)) {
    vlog::warn(fmt::format("web view {}: its page process ended; loading {}'s page again", label, *login));
    (void)shell.navigate(label, stream ? channel_page_url(*login) : chat_page_url(*login));
    return;
  }
  vlog::warn(fmt::format("web view {}: its page process ended {} times within a minute; showing an error page", label,
                         kProcessReloads + 1));
  (void)shell.navigate(label, error_page());
  shell.emit(events::kViewerError, fmt::format(fmt::runtime(app::tr("Kanavan {} sivu lakkasi toimimasta.",
                                                                    "The page of {} stopped working.")),
                                               *login));
}

}  // namespace viewer
