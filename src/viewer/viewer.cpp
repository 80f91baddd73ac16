#include "viewer/viewer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "app/app.h"
#include "app/globals.h"
#include "app/window.h"
#include "platform/runtime.h"
#include "shell/events.h"
#include "viewer/inner.h"
#include "viewer/layout.h"
#include "viewer/navigation.h"
#include "viewer/page_scripts.h"

namespace viewer {

app::App& Viewer::app() const {
  if (!app_) shell::Shell::fatal("the viewer was made without the App");
  return *app_;
}

Viewer::TabSettings Viewer::tab_settings() const {
  auto read = [](const app::Settings& s) {
    return TabSettings{s.unlimited_tabs, s.adblock, app::clamp_volume_boost(s.volume_boost)};
  };
  if (!app_) return read(app::Settings{});
  return read(app_->state.lock()->settings);
}

std::optional<size_t> Viewer::tab_limit() const {
  if (tab_settings().unlimited_tabs) return std::nullopt;
  return kTabLimit;
}

std::shared_ptr<Viewer> register_viewer(shell::Shell& shell, std::shared_ptr<app::App> app) {
  auto viewer = std::make_shared<Viewer>(shell, std::move(app));
  shell.manage(viewer);
  shell.set_cookies_changed_handler([&shell] { on_cookies_changed(shell); });
  return viewer;
}

std::shared_ptr<Viewer> get(shell::Shell& shell) { return shell.state<Viewer>(); }

json viewer_state(shell::Shell& shell, app::App& app) {
  json tabs = json::array();
  std::optional<uint32_t> active;
  const std::shared_ptr<Viewer> viewer = get(shell);
  const std::optional<size_t> limit = viewer->tab_limit();
  {
    auto v = viewer->lock();
    for (const Slot& s : v->slots) tabs.push_back(tab_view_json(s));
    active = v->active;
  }
  bool missing = std::any_of(tabs.begin(), tabs.end(),
                             [](const json& t) { return t["image"].get<std::string>().empty(); });
  if (missing) {
    auto st = app.state.lock();
    for (json& t : tabs) {
      if (!t["image"].get<std::string>().empty()) continue;
      if (const app::Channel* c = st->channel_by_login(t["login"].get<std::string>())) {
        t["name"] = c->name;
        t["image"] = c->image;
      }
    }
  }
  json out = json::object();
  out["tabs"] = std::move(tabs);
  out["active"] = active ? json(*active) : json(nullptr);
  out["max"] = limit ? json(*limit) : json(nullptr);
  return out;
}

namespace {

std::vector<std::string> chat_scripts_of(const Viewer::EmoteChoice& c) {
  return {chat_init_script(*hosts(), c.bttv, c.seventv)};
}

}  // namespace

void apply_emote_addons(shell::Shell& shell, bool bttv, bool seventv, bool reapply) {
  auto viewer = get(shell);
  std::lock_guard lock(viewer->emote_mutex);
  viewer->emote = {bttv, seventv, viewer->emote.generation + 1};
  std::vector<uint32_t> ids;
  {
    auto v = viewer->lock();
    for (const Slot& s : v->slots) ids.push_back(s.id);
  }
  // Every open chat page's next document carries the new choice, whatever
  // reloads it (the re-apply below, the user, the page itself), so none
  // writes the old choice back into the store the chat pages share.
  const std::vector<std::string> scripts = chat_scripts_of(viewer->emote);
  for (uint32_t id : ids) (void)shell.set_init_scripts(chat_label(id), scripts);
  (void)shell.set_init_scripts(chat_settings_view(), scripts);
  if (!reapply) return;
  // Open chats take the new add-ons with the chat script run again; views
  // made from now on carry them in their scripts. It runs in the program's
  // world, as every script of ours in a service page does: the engine's own
  // evaluation in the page's world would lend the page a user gesture and
  // run the page's replacements of what the script calls.
  std::string script = emote_reapply_script(*hosts(), bttv, seventv);
  for (uint32_t id : ids) shell.eval_in_world(chat_label(id), std::string(kScriptWorld), script, nullptr);
}

ChatScripts chat_init_scripts(shell::Shell& shell) {
  auto viewer = get(shell);
  std::lock_guard lock(viewer->emote_mutex);
  return {chat_scripts_of(viewer->emote), viewer->emote.generation};
}

void catch_up_chat(shell::Shell& shell, const std::string& label, uint64_t generation) {
  auto viewer = get(shell);
  std::lock_guard lock(viewer->emote_mutex);
  if (generation == viewer->emote.generation) return;
  // The choice changed while the view was being made: the change may have
  // missed it, and its first page carries the old choice.
  (void)shell.set_init_scripts(label, chat_scripts_of(viewer->emote));
  shell.eval_in_world(label, std::string(kScriptWorld), "location.reload();\nvoid 0;", nullptr);
}

bool emote_bttv(shell::Shell& shell) {
  auto viewer = get(shell);
  std::lock_guard lock(viewer->emote_mutex);
  return viewer->emote.bttv;
}
bool emote_7tv(shell::Shell& shell) {
  auto viewer = get(shell);
  std::lock_guard lock(viewer->emote_mutex);
  return viewer->emote.seventv;
}

namespace {

// Where a stream view off the stage waits, CSS px: shown (mapped) but far
// beyond the window's edge, at the lowest quality's size. A hidden view is
// throttled by the engine: its timers tick once a second, its animation
// frames stop and a muted video pauses, so the service's watch-time beacon
// stops too. A parked view keeps running.
// Any window ends before this many px; the shell keeps the view just past
// the edge.
constexpr double kBeyondAnyWindow = 100000;
constexpr Rect kParked{kBeyondAnyWindow, kBeyondAnyWindow, 320, 180};

}  // namespace

shell::ViewBounds view_bounds(const Rect& r) {
  const Rect box = at_least_one(r);
  return {box.left, box.top, box.width, box.height};
}

std::optional<shell::ViewBounds> popped_window_rect(shell::Shell& shell, const std::string& window) {
  auto size = shell.inner_size(window);
  auto scale = shell.scale_factor(window);
  if (!size || !scale || !(*scale > 0)) return std::nullopt;
  return shell::ViewBounds{0, 0, size->width / *scale, size->height / *scale};
}

namespace {

// One placement of every view from the viewer's state, on the main thread.
void place_views(shell::Shell& shell) {
  auto visible = shell.has_window("main") ? shell.is_visible("main") : Result<bool>(false);
  const bool hidden = !visible || !*visible;
  auto labels = shell.webview_labels();
  std::set<std::string> views(labels.begin(), labels.end());
  std::vector<uint32_t> popped_ids;
  {
    auto v = get(shell)->lock();
    for (const Slot& s : v->slots) {
      if (s.popped) popped_ids.push_back(s.id);
    }
  }
  std::map<uint32_t, std::optional<shell::ViewBounds>> popped_boxes;
  for (uint32_t id : popped_ids) popped_boxes[id] = popped_window_rect(shell, pop_label(id));
  const double gain = static_cast<double>(get(shell)->tab_settings().volume_boost) / 100.0;

  {
    auto v = get(shell)->lock();
    const Slot* a = nullptr;
    const Slot* b = nullptr;
    for (const Slot& s : v->slots) {
      if (v->active && s.id == *v->active) {
        a = &s;
        break;
      }
    }
    if (a && a->partner) {
      for (const Slot& s : v->slots) {
        if (s.id == *a->partner) b = &s;
      }
    }
    std::optional<TabBoxes> boxes;
    if (a && v->video) boxes = tab_boxes(*v->video, b != nullptr, a->layout, a->swapped);
    TabAudio audio = a ? tab_audio(*a, b, hidden) : TabAudio{};

    for (Slot& s : v->slots) {
      const std::string label = stream_label(s.id);
      if (!views.count(label)) continue;
      bool in_a = &s == a && !v->cover && boxes && (b || !a->offline);
      bool in_b = &s == b && !v->cover && boxes;
      std::optional<bool> button;
      if (s.popped) {
        if (auto box = popped_boxes[s.id]) (void)shell.set_webview_bounds(label, *box);
        (void)shell.show_webview(label, true);
        (void)shell.set_muted(label, s.muted);
      } else if (in_a || in_b) {
        (void)shell.set_webview_bounds(label, view_bounds(in_a ? boxes->first : *boxes->second));
        (void)shell.show_webview(label, true);
        (void)shell.set_muted(label, in_a ? audio.first_muted : audio.second_muted);
        button = in_a ? audio.first_button : audio.second_button;
      } else {
        (void)shell.set_webview_bounds(label, view_bounds(kParked));
        (void)shell.show_webview(label, true);
        (void)shell.set_muted(label, true);
      }
      (void)shell.set_memory_level(label, shell::MemoryLevel::Normal);
      bool ours = &s == a || &s == b;
      bool bg = !s.popped && !ours;
      bool close_btn = !s.popped && ours && b != nullptr;
      // Fire and forget: the page gives nothing back to read. A page is
      // told its state only when it changed for it.
      std::string script = page_state_script(bg, gain, close_btn, button);
      if (script != s.page_state) {
        shell.eval_in_world(label, std::string(kScriptWorld), script, nullptr);
        s.page_state = std::move(script);
      }
    }

    if (a && b && !v->cover && a->layout == "pip") {
      const std::string small = stream_label(a->swapped ? a->id : b->id);
      if (views.count(small)) (void)shell.raise_webview(small);
    }

    ChatBoxes chats;
    if (a && v->chat && !v->cover) {
      chats = chat_boxes(*v->chat, b != nullptr, a->chat_both, a->chat_partner, a->swapped);
    }
    for (const Slot& s : v->slots) {
      const std::string label = chat_label(s.id);
      if (!views.count(label)) continue;
      std::optional<Rect> box;
      if (&s == a) box = chats.first;
      if (&s == b) box = chats.second;
      if (box) {
        (void)shell.set_webview_bounds(label, view_bounds(*box));
        (void)shell.show_webview(label, true);
        (void)shell.set_memory_level(label, shell::MemoryLevel::Normal);
      } else {
        (void)shell.show_webview(label, false);
        (void)shell.set_memory_level(label, shell::MemoryLevel::Low);
      }
    }
  }
  shell.publish(events::kViewerState, nullptr);
}

}  // namespace

void relayout(shell::Shell& shell) {
  if (shell.on_main_thread()) return place_views(shell);
  // From a worker the pass goes to the main thread, behind what this worker
  // posted before (a window shown, a view closed), and asks it nothing while
  // waiting. Requests that come before the main thread gets to them make one
  // placement: the latest one posted runs it, and it sees everything the
  // earlier ones were asked for. Each request still tells the pages.
  uint64_t request = ++get(shell)->lock()->relayout_requests;
  shell.post([&shell, request] {
    const bool latest = get(shell)->lock()->relayout_requests == request;
    if (latest) return place_views(shell);
    shell.publish(events::kViewerState, nullptr);
  });
}

void fit_popped(shell::Shell& shell, uint32_t id) {
  const std::string label = stream_label(id);
  const std::string window = pop_label(id);
  if (!shell.has_webview(label) || !shell.has_window(window)) return;
  if (auto box = popped_window_rect(shell, window)) (void)shell.set_webview_bounds(label, *box);
}

void reload_all_webviews(shell::Shell& shell) {
  std::vector<uint32_t> ids;
  {
    auto v = get(shell)->lock();
    for (const Slot& s : v->slots) ids.push_back(s.id);
  }
  for (uint32_t id : ids) {
    for (const std::string& label : {stream_label(id), chat_label(id)}) {
      if (shell.has_webview(label))
        shell.eval_in_world(label, std::string(kScriptWorld), "location.reload();\nvoid 0;", nullptr);
    }
  }
}

}  // namespace viewer
