// What the live poll and the follow command need of the viewer.
#include <fmt/format.h>

#include "app/app.h"
#include "app/globals.h"
#include "viewer/viewer.h"

namespace viewer {

Snapshot snapshot(shell::Shell& shell) {
  Snapshot s;
  {
    auto v = get(shell)->lock();
    s.slots = v->slots;
    s.active = v->active;
  }
  auto visible = shell.is_visible("main");
  s.main_visible = visible && *visible;
  return s;
}

void reconcile_auto_tabs(shell::Shell&, app::App&) {
  // Automatic tabs come with the viewer's stream views; nothing to do yet.
}

namespace {

// Presses the follow button, or the unfollow button and then the dialog's
// confirming one, as soon as the page shows them; stops at once when the
// page already shows the wanted state.
constexpr const char* kFollowScript = R"JS(function (want) {
  if (window.__vimbleFollowTimer) clearInterval(window.__vimbleFollowTimer);
  var find = function (target) { return document.querySelector('[data-a-target="' + target + '"]'); };
  var confirmUnfollow = function () {
    var n = 0;
    var t = setInterval(function () {
      var b = find("modal-unfollow-button");
      if (b) { b.click(); clearInterval(t); } else if (++n >= 30) { clearInterval(t); }
    }, 150);
  };
  var tries = 0;
  window.__vimbleFollowTimer = setInterval(function () {
    var follow = find("follow-button"), unfollow = find("unfollow-button");
    var stop = function () { clearInterval(window.__vimbleFollowTimer); };
    if (want && unfollow && !follow) return stop();
    if (!want && follow && !unfollow) return stop();
    if (want && follow) { follow.click(); return stop(); }
    if (!want && unfollow) { unfollow.click(); stop(); return confirmUnfollow(); }
    if (++tries >= 40) stop();
  }, 250);
  return true;
})JS";

}  // namespace

Result<> follow_in_page(shell::Shell& shell, uint32_t id, bool want) {
  std::string label = fmt::format("s{}", id);
  if (!shell.has_webview(label)) return fail(app::tr("Streamia ei löydy", "Stream not found"));
  std::string script = std::string("(") + kFollowScript + ")(" + (want ? "true" : "false") + ")";
  shell.eval(label, script, [](Result<json>) {});
  return {};
}

}  // namespace viewer
