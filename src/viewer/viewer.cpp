#include "viewer/viewer.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fmt/format.h>
#include <set>

#include "app/app.h"
#include "app/tray.h"
#include "app/window.h"
#include "platform/runtime.h"

namespace viewer {

std::string_view auto_kind_text(AutoKind kind) {
  switch (kind) {
    case AutoKind::Streak: return "streak";
    case AutoKind::RaidGuest: return "raid_guest";
    case AutoKind::Manual: break;
  }
  return "manual";
}

void register_viewer(shell::Shell& shell) { shell.manage(std::make_shared<SharedViewer>("viewer")); }

std::shared_ptr<SharedViewer> get(shell::Shell& shell) { return shell.state<SharedViewer>(); }

json tab_view_json(const Slot& s) {
  json o = json::object();
  o["id"] = s.id;
  o["login"] = s.login;
  o["name"] = s.name;
  o["image"] = s.image;
  o["muted"] = s.muted;
  o["popped"] = s.popped;
  o["offline"] = s.offline;
  o["partner"] = s.partner ? json(*s.partner) : json(nullptr);
  o["child"] = s.child;
  o["layout"] = s.layout;
  o["audio_partner"] = s.audio_partner;
  o["chat_partner"] = s.chat_partner;
  o["audio_both"] = s.audio_both;
  o["chat_both"] = s.chat_both;
  o["mute_self"] = s.mute_self;
  o["swapped"] = s.swapped;
  o["auto_kind"] = std::string(auto_kind_text(s.auto_kind));
  o["raid_seq"] = s.raid_seq;
  o["adblock"] = s.adblock;
  return o;
}

json viewer_state(shell::Shell& shell, app::App& app) {
  json tabs = json::array();
  std::optional<uint32_t> active;
  {
    auto v = get(shell)->lock();
    for (const Slot& s : v->slots) tabs.push_back(tab_view_json(s));
    active = v->active;
  }
  bool missing = std::any_of(tabs.begin(), tabs.end(), [](const json& t) { return t["image"].get<std::string>().empty(); });
  if (missing) {
    auto st = app.state.lock();
    for (json& t : tabs) {
      if (!t["image"].get<std::string>().empty()) continue;
      for (const live::Channel& c : st->followed) {
        if (c.login == t["login"].get<std::string>()) {
          t["name"] = c.name;
          t["image"] = c.image;
          break;
        }
      }
    }
  }
  json out = json::object();
  out["tabs"] = std::move(tabs);
  out["active"] = active ? json(*active) : json(nullptr);
  out["max"] = app::UNLIMITED_TABS.load() ? json(nullptr) : json(10);
  return out;
}

void sync_streak_order(app::Settings& settings) {
  std::set<std::string> seen;
  std::vector<std::string> order;
  for (const std::string& id : settings.streak_order) {
    auto p = settings.prefs.find(id);
    if (p == settings.prefs.end() || !p->second.auto_) continue;
    if (seen.insert(id).second) order.push_back(id);
  }
  // The map is ordered, so the missing ones come in ascending text order.
  for (const auto& [id, pref] : settings.prefs) {
    if (pref.auto_ && !seen.count(id)) order.push_back(id);
  }
  settings.streak_order = std::move(order);
}

void set_streak_order(shell::Shell& shell, app::App& app, const std::vector<std::string>& ids) {
  {
    auto st = app.state.lock();
    std::set<std::string> seen;
    std::vector<std::string> order;
    for (const std::string& id : ids) {
      auto p = st->settings.prefs.find(id);
      if (p == st->settings.prefs.end() || !p->second.auto_) continue;
      if (seen.insert(id).second) order.push_back(id);
    }
    st->settings.streak_order = std::move(order);
  }
  app::save_settings(app);
  app::emit_state(shell);
  reconcile_auto_tabs_task(shell);
}

std::optional<uint32_t> parse_pop_label(std::string_view label) {
  if (!label.starts_with("pop")) return std::nullopt;
  std::string_view digits = label.substr(3);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint32_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

namespace {
std::atomic<bool> g_bttv{true}, g_7tv{true};
}

void apply_emote_addons(shell::Shell&, bool bttv, bool seventv, bool reapply) {
  g_bttv.store(bttv);
  g_7tv.store(seventv);
  (void)reapply;  // no chat views exist yet to reload
}
bool emote_bttv() { return g_bttv.load(); }
bool emote_7tv() { return g_7tv.load(); }

void relayout(shell::Shell& shell) {
  // No stream views are made yet: only the tab list can have changed.
  shell.emit("viewer-state", nullptr);
}

void on_main_hidden(shell::Shell& shell) {
  // Manual tabs close with the main window; automatic ones keep playing.
  {
    auto v = get(shell)->lock();
    std::erase_if(v->slots, [](const Slot& s) { return s.auto_kind == AutoKind::Manual; });
    if (v->active && std::none_of(v->slots.begin(), v->slots.end(), [&](const Slot& s) { return s.id == *v->active; })) {
      v->active = v->slots.empty() ? std::nullopt : std::optional<uint32_t>(v->slots.front().id);
    }
  }
  relayout(shell);
}

void popin(shell::Shell& shell, uint32_t id) {
  {
    auto v = get(shell)->lock();
    for (Slot& s : v->slots) {
      if (s.id == id) {
        s.popped = false;
        v->active = id;
      }
    }
  }
  (void)shell.close_window(fmt::format("pop{}", id));
  relayout(shell);
}

void fit_popped(shell::Shell&, uint32_t) {}

void reload_all_webviews(shell::Shell& shell) {
  std::vector<uint32_t> ids;
  {
    auto v = get(shell)->lock();
    for (const Slot& s : v->slots) ids.push_back(s.id);
  }
  for (uint32_t id : ids) {
    for (const char* prefix : {"s", "c"}) {
      std::string label = fmt::format("{}{}", prefix, id);
      if (shell.has_webview(label)) shell.eval(label, "location.reload()", [](Result<json>) {});
    }
  }
}

Result<> open_channel_tab(shell::Shell& shell, const std::string& login, std::optional<std::string> name,
                          std::optional<std::string> image) {
  (void)image;
  if (!name || name->empty()) {
    auto app = shell.state<app::App>();
    auto st = app->state.lock();
    for (const live::Channel& c : st->followed) {
      if (c.login == login) {
        name = c.name;
        break;
      }
    }
  }
  if (!shell.has_window("main")) {
    std::string text = app::tr("Pääikkuna puuttuu", "Main window missing");
    shell.emit("viewer-error", text);
    return fail(text);
  }
  app::show_main_window(shell);
  // The stream and chat views are not built yet: say so rather than open an
  // empty tab that could not be closed.
  std::string text = fmt::format(
      fmt::runtime(app::tr("Streamien katselu ei ole vielä käytettävissä ({}).", "Watching streams is not available yet ({}).")),
      name && !name->empty() ? *name : login);
  shell.emit("viewer-error", text);
  return fail(text);
}

void reconcile_auto_tabs_task(shell::Shell&) {
  // Automatic tabs come with the viewer's stream views; nothing to do yet.
}

}  // namespace viewer

namespace commands {

void add_viewer_commands(Table& table) {
  table.define("viewer_state", [](Call& c) -> Result<json> {
    auto app = c.shell.state<app::App>();
    return viewer::viewer_state(c.shell, *app);
  });
  table.define("open_channel", [](Call& c) -> Result<json> {
    auto login = c.args.text("login");
    if (!login) return fail(login.error());
    auto name = c.args.opt_text("name");
    if (!name) return fail(name.error());
    auto image = c.args.opt_text("image");
    if (!image) return fail(image.error());
    auto opened = viewer::open_channel_tab(c.shell, *login, *name, *image);
    if (!opened) return fail(opened.error());
    return json(nullptr);
  });
  table.define("set_streak_order", [](Call& c) -> Result<json> {
    auto ids = c.args.texts("ids");
    if (!ids) return fail(ids.error());
    auto app = c.shell.state<app::App>();
    viewer::set_streak_order(c.shell, *app, *ids);
    return json(nullptr);
  });
}

}  // namespace commands
