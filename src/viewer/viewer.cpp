#include "viewer/viewer.h"

#include <algorithm>
#include <atomic>
#include <fmt/format.h>

#include "app/app.h"
#include "app/tabs.h"
#include "app/window.h"
#include "platform/runtime.h"
#include "shell/events.h"

namespace viewer {

namespace {

// The face the floors below the viewer call (app/tabs.h).
class ViewerTabs final : public app::Tabs {
 public:
  explicit ViewerTabs(shell::Shell& shell) : shell_(shell) {}
  Result<> open_channel(const std::string& login) override {
    return open_channel_tab(shell_, login, std::nullopt, std::nullopt);
  }
  void close_all() override { viewer::close_all(shell_); }
  void main_hidden() override { on_main_hidden(shell_); }
  void relayout() override { viewer::relayout(shell_); }
  bool window_event(const shell::WindowEvent& event) override {
    auto id = parse_pop_label(event.label);
    if (!id) return false;
    if (event.kind == shell::WindowEventKind::Resized) fit_popped(shell_, *id);
    if (event.kind == shell::WindowEventKind::CloseRequested) {
      popin(shell_, *id);
      return true;
    }
    return false;
  }
  Result<> open_login_window(const std::string& url) override { return open_twitch_login_window(shell_, url); }
  void close_login_window() override { close_twitch_login_window(shell_); }
  void reconcile_auto_tabs_task() override { viewer::reconcile_auto_tabs_task(shell_); }
  void reconcile_auto_tabs(app::App& app) override { viewer::reconcile_auto_tabs(shell_, app); }
  std::vector<std::string> raid_guest_logins() override {
    std::vector<std::string> logins;
    for (const Slot& s : snapshot(shell_).slots) {
      if (s.auto_kind == AutoKind::RaidGuest) logins.push_back(s.login);
    }
    return logins;
  }
  std::vector<std::pair<uint32_t, std::string>> slot_logins() override {
    std::vector<std::pair<uint32_t, std::string>> pairs;
    for (const Slot& s : snapshot(shell_).slots) pairs.emplace_back(s.id, s.login);
    return pairs;
  }
  Result<> follow_in_page(uint32_t id, bool want) override { return viewer::follow_in_page(shell_, id, want); }

 private:
  shell::Shell& shell_;
};

}  // namespace

void register_viewer(shell::Shell& shell) {
  shell.manage(std::make_shared<SharedViewer>("viewer"));
  shell.manage<app::Tabs>(std::make_shared<ViewerTabs>(shell));
}

std::shared_ptr<SharedViewer> get(shell::Shell& shell) { return shell.state<SharedViewer>(); }

json viewer_state(shell::Shell& shell, app::App& app) {
  json tabs = json::array();
  std::optional<uint32_t> active;
  {
    auto v = get(shell)->lock();
    for (const Slot& s : v->slots) tabs.push_back(tab_view_json(s));
    active = v->active;
  }
  bool missing = std::any_of(tabs.begin(), tabs.end(),
                             [](const json& t) { return t["image"].get<std::string>().empty(); });
  if (missing) {
    auto st = app.state.lock();
    for (json& t : tabs) {
      if (!t["image"].get<std::string>().empty()) continue;
      for (const app::Channel& c : st->followed) {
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
  shell.emit(events::kViewerState, nullptr);
}

void on_main_hidden(shell::Shell& shell) {
  // Manual tabs close with the main window; automatic ones keep playing.
  {
    auto v = get(shell)->lock();
    std::erase_if(v->slots, [](const Slot& s) { return s.auto_kind == AutoKind::Manual; });
    if (v->active &&
        std::none_of(v->slots.begin(), v->slots.end(), [&](const Slot& s) { return s.id == *v->active; })) {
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
  (void)shell.close_window(pop_label(id));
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
    for (const std::string& label : {stream_label(id), chat_label(id)}) {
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
    for (const app::Channel& c : st->followed) {
      if (c.login == login) {
        name = c.name;
        break;
      }
    }
  }
  if (!shell.has_window("main")) {
    std::string text = app::tr("Pääikkuna puuttuu", "Main window missing");
    shell.emit(events::kViewerError, text);
    return fail(text);
  }
  app::show_main_window(shell);
  // The stream and chat views are not built yet: say so rather than open an
  // empty tab that could not be closed.
  std::string text = fmt::format(fmt::runtime(app::tr("Streamien katselu ei ole vielä käytettävissä ({}).",
                                                      "Watching streams is not available yet ({}).")),
                                 name && !name->empty() ? *name : login);
  shell.emit(events::kViewerError, text);
  return fail(text);
}

void close_all(shell::Shell& shell) {
  std::vector<uint32_t> ids;
  {
    auto v = get(shell)->lock();
    for (const Slot& s : v->slots) ids.push_back(s.id);
    v->slots.clear();
    v->active.reset();
  }
  for (uint32_t id : ids) {
    for (const std::string& label : {stream_label(id), chat_label(id)}) {
      if (shell.has_webview(label)) (void)shell.close_webview(label);
    }
    std::string pop = pop_label(id);
    if (shell.has_window(pop)) (void)shell.close_window(pop);
  }
  relayout(shell);
}

}  // namespace viewer
