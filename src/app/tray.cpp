/*
 * Turns the live streams held in the App state into the tray icon's menu and tooltip, and turns
 * clicks on that menu into actions. A state event posts a rebuild to the shell, which copies what
 * it needs under the App lock, builds the menu from the copy and hands it to the tray. Clicks come
 * back as item ids, so the ids written while building must match those the menu handler compares.
 */
#include "app/tray.h"

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>

#include "app/actions.h"
#include "app/app.h"
#include "app/tabs.h"
#include "app/window.h"
#include "platform/runtime.h"
#include "shell/events.h"

namespace app {

void follow_state_in_tray(shell::Shell& shell, const std::shared_ptr<App>& app) {
  // The listener stays with the shell, so it holds the App weakly; a rebuild that runs after the
  // App is gone does nothing.
  std::weak_ptr<App> weak = app;
  shell.listen(events::kState, [&shell, weak](const json&) {
    shell.post([weak] {
      if (auto app = weak.lock()) update_tray_on_main(*app);
    });
  });
}

TrayMenu tray_menu(std::vector<TrayEntry> entries, bool signed_in, bool english) {
  auto text = [english](const char* fi, const char* en) { return std::string(english ? en : fi); };
  // A missing viewer count sorts as 0, and ties keep their incoming order. An enabled channel with
  // 5 viewers comes before a disabled one with 900.
  std::stable_sort(entries.begin(), entries.end(), [](const TrayEntry& a, const TrayEntry& b) {
    if (a.enabled != b.enabled) return a.enabled;
    return a.stream.viewer_count.value_or(0) > b.stream.viewer_count.value_or(0);
  });
  TrayMenu menu;
  size_t n = entries.size();
  if (!signed_in) {
    menu.items.push_back({"noop", text("Ei kirjautunut", "Not logged in"), false, false});
  } else if (n > 0) {
    // The count covers every live entry, not just the listed ones: with 30 live it says 30 above
    // 25 rows. The id "noop" matches no branch of on_tray_menu_event.
    menu.items.push_back({"noop", fmt::format("{} ({})", text("Livenä nyt", "Live now"), n), false, false});
    for (size_t i = 0; i < n && i < kTrayMaxEntries; ++i) {
      const auto& s = entries[i].stream;
      // The desktop escapes the label for its menu protocol; "&" needs no
      // doubling there.
      std::string label = std::string(entries[i].enabled ? "🔔" : "●") + "  " + s.user_name;
      if (!s.game_name.empty()) label += "  ·  " + s.game_name;
      menu.items.push_back({"live:" + s.user_login, label, true, false});
    }
  } else {
    menu.items.push_back({"noop", text("Kukaan ei ole livenä", "Nobody is live"), false, false});
  }
  menu.items.push_back({"", "", true, true});
  menu.items.push_back({"open", text("Avaa Vimble", "Open Vimble"), true, false});
  menu.items.push_back({"refresh", text("Päivitä nyt", "Refresh now"), true, false});
  menu.items.push_back({"quit", text("Lopeta", "Quit"), true, false});
  menu.tooltip = n > 0 ? fmt::format("Vimble – {} {}", n, text("livenä", "live")) : "Vimble";
  return menu;
}

Result<> update_tray(App& app) {
  std::vector<TrayEntry> entries;
  bool signed_in = false;
  {
    // The streams are copied inside this block, so the lock is released before the menu is built
    // and the tray is called.
    auto st = app.state.lock();
    entries.reserve(st->live.size());
    for (const auto& [id, stream] : st->live) {
      auto pref = st->settings.prefs.find(id);
      entries.push_back({pref != st->settings.prefs.end() && pref->second.enabled, stream});
    }
    signed_in = st->settings.auth.has_value();
  }
  TrayMenu menu = tray_menu(std::move(entries), signed_in, LANG_EN.load());
  if (!app.desktop) return {};
  auto tray = app.desktop->tray("main");
  if (!tray) return {};
  // When the menu cannot be set, the tooltip is left as it was.
  if (auto r = tray->set_menu(menu.items); !r) return r;
  return tray->set_tooltip(menu.tooltip);
}

void update_tray_on_main(App& app) {
  if (auto r = update_tray(app); !r) {
    std::fprintf(stderr, "tray: %s\n", r.error().c_str());
    std::fflush(stderr);
  }
}

platform::TrayHandlers tray_handlers(shell::Shell& shell, const std::shared_ptr<App>& app) {
  std::weak_ptr<App> weak = app;
  platform::TrayHandlers h;
  // `shell` is captured by reference and must outlive these handlers.
  h.on_activate = [&shell, weak] {
    if (auto app = weak.lock()) on_tray_icon_event(shell, *app);
  };
  h.on_menu = [&shell, weak](const std::string& id) {
    if (auto app = weak.lock()) on_tray_menu_event(shell, app, id);
  };
  h.on_shown = [&shell, weak](bool shown) {
    if (auto app = weak.lock()) on_tray_shown(shell, *app, shown);
  };
  return h;
}

void on_tray_icon_event(shell::Shell& shell, App& app) { show_main_window(shell, app); }

void on_tray_menu_event(shell::Shell& shell, const std::shared_ptr<App>& app, const std::string& id) {
  if (id == "open") {
    show_main_window(shell, *app);
  } else if (id == "refresh") {
    app->poll_wake.notify();
  } else if (id == "quit") {
    quit(shell, *app);
  } else if (id.starts_with("live:")) {
    // Drops the five characters of "live:", so "live:abc" opens "abc".
    std::string login = id.substr(5);
    // The task holds the App strongly, keeping it alive until the channel call returns.
    rt::spawn([app, login] { (void)tabs(*app).open_channel(login); });
  }
}

}  // namespace app
