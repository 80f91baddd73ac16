// The automatic tabs: the watch-streak order they follow, bringing them in
// line with the live state, and the copy of the slots the live poll reads.
#include <set>

#include "app/app.h"
#include "app/state.h"
#include "app/tray.h"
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

void set_streak_order(shell::Shell& shell, app::App& app, const std::vector<std::string>& ids) {
  app::change(shell, app, [&](app::AppState& st) {
    std::set<std::string> seen;
    std::vector<std::string> order;
    for (const std::string& id : ids) {
      auto p = st.settings.prefs.find(id);
      if (p == st.settings.prefs.end() || !p->second.auto_) continue;
      if (seen.insert(id).second) order.push_back(id);
    }
    st.settings.streak_order = std::move(order);
  });
  reconcile_auto_tabs_task(shell);
}

void reconcile_auto_tabs_task(shell::Shell&) {
  // Automatic tabs come with the viewer's stream views; nothing to do yet.
}

}  // namespace viewer
