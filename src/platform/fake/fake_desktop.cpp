/*
 * Plays a desktop by keeping its whole state in one State object, which the desktop and its trays
 * share and one mutex guards. Calls that can fail go through State::call first, which records them
 * and hands back a failure scripted with fail_next before anything else changes. The functions
 * that play the user or the tray host copy the handler while they hold the mutex and run it after
 * releasing it, so a handler may call back into the desktop or its trays.
 */
#include "platform/fake/fake_desktop.h"

#include <fmt/format.h>

namespace platform {
namespace {

// Keeps no menu or tooltip itself: id_ is the key of its record in State::trays, which create_tray
// makes before the tray and nothing here removes.
class FakeTray : public Tray {
 public:
  FakeTray(std::shared_ptr<FakeDesktop::State> state, std::string id) : state_(std::move(state)), id_(std::move(id)) {}

  Result<> set_menu(const std::vector<MenuItem>& items) override {
    std::lock_guard lock(state_->mutex);
    // A scripted failure leaves the menu and menu_sets as they were, though the call is still
    // recorded.
    if (auto r = state_->call("set_menu", "set_menu " + id_); !r) return r;
    auto& t = state_->trays[id_];
    t.menu = items;
    ++t.menu_sets;
    return {};
  }
  Result<> set_tooltip(const std::string& text) override {
    std::lock_guard lock(state_->mutex);
    if (auto r = state_->call("set_tooltip", fmt::format("set_tooltip {} {}", id_, text)); !r) return r;
    state_->trays[id_].tooltip = text;
    return {};
  }
  bool shown() const override {
    std::lock_guard lock(state_->mutex);
    return state_->trays[id_].shown;
  }

 private:
  std::shared_ptr<FakeDesktop::State> state_;
  std::string id_;
};

}  // namespace

// The caller must hold the mutex: it is not recursive, so locking it here as well could deadlock.
// A failure is used up by the call it hits: after fail_next("open_url", "x"), the first open_url
// returns x and the next goes on as usual.
Result<> FakeDesktop::State::call(const std::string& name, const std::string& line) {
  calls.push_back(line);
  auto it = failures.find(name);
  if (it == failures.end()) return {};
  // Moved out before the erase destroys it.
  std::string error = std::move(it->second);
  failures.erase(it);
  return fail(std::move(error));
}

FakeDesktop::FakeDesktop() : state_(std::make_shared<State>()) {}

std::vector<std::string> FakeDesktop::calls() {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

// Clears the records only; trays, clipboard, autostart, scripted failures and the pick answer
// stay.
void FakeDesktop::clear_records() {
  std::lock_guard lock(state_->mutex);
  state_->calls.clear();
  state_->urls.clear();
  state_->folders.clear();
  state_->picks.clear();
}

void FakeDesktop::fail_next(const std::string& call_name, std::string error) {
  std::lock_guard lock(state_->mutex);
  // One failure per name: a second one set before the call replaces the first.
  state_->failures[call_name] = std::move(error);
}

std::optional<FakeDesktop::TrayState> FakeDesktop::tray_state(const std::string& id) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->trays.find(id);
  if (it == state_->trays.end()) return std::nullopt;
  return it->second;
}

bool FakeDesktop::activate(const std::string& tray_id) {
  std::function<void()> handler;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->trays.find(tray_id);
    if (it == state_->trays.end()) return false;
    handler = it->second.handlers.on_activate;
  }
  if (handler) handler();
  return true;
}

bool FakeDesktop::choose(const std::string& tray_id, const std::string& item_id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->trays.find(tray_id);
    if (it == state_->trays.end()) return false;
    bool found = false;
    for (const auto& item : it->second.menu) {
      // Items that share an id still give one call of on_menu, as the loop just sets a flag.
      if (!item.separator && item.enabled && item.id == item_id) found = true;
    }
    if (!found) return false;
    handler = it->second.handlers.on_menu;
  }
  if (handler) handler(item_id);
  return true;
}

bool FakeDesktop::set_tray_shown(const std::string& tray_id, bool shown) {
  std::function<void(bool)> handler;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->trays.find(tray_id);
    if (it == state_->trays.end()) return false;
    // No change, no call: a new tray starts shown, so passing true to it returns true without
    // on_shown.
    if (it->second.shown == shown) return true;
    it->second.shown = shown;
    handler = it->second.handlers.on_shown;
  }
  if (handler) handler(shown);
  return true;
}

std::vector<std::string> FakeDesktop::opened_urls() {
  std::lock_guard lock(state_->mutex);
  return state_->urls;
}

std::vector<std::filesystem::path> FakeDesktop::opened_folders() {
  std::lock_guard lock(state_->mutex);
  return state_->folders;
}

std::string FakeDesktop::clipboard() {
  std::lock_guard lock(state_->mutex);
  return state_->clipboard;
}

bool FakeDesktop::autostart() {
  std::lock_guard lock(state_->mutex);
  return state_->autostart;
}

void FakeDesktop::set_pick_answer(std::optional<std::filesystem::path> answer) {
  std::lock_guard lock(state_->mutex);
  state_->pick_answer = std::move(answer);
}

std::vector<FakeDesktop::PickRequest> FakeDesktop::pick_requests() {
  std::lock_guard lock(state_->mutex);
  return state_->picks;
}

Result<std::shared_ptr<Tray>> FakeDesktop::create_tray(const std::string& id, const Icon& icon,
                                                       const std::string& tooltip, TrayHandlers handlers) {
  std::lock_guard lock(state_->mutex);
  if (auto r = state_->call("create_tray", "create_tray " + id); !r) return fail(r.error());
  // Checked after call(), so a refused duplicate still shows in calls().
  if (state_->tray_objects.contains(id)) return fail(fmt::format("tray exists: {}", id));
  // Filled in the order of TrayState's fields, with an empty menu, menu_sets 0 and shown true;
  // reordering the struct means reordering this.
  state_->trays[id] = TrayState{icon, {}, tooltip, std::move(handlers), 0, true};
  auto tray = std::make_shared<FakeTray>(state_, id);
  state_->tray_objects[id] = tray;
  return tray;
}

std::shared_ptr<Tray> FakeDesktop::tray(const std::string& id) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->tray_objects.find(id);
  return it == state_->tray_objects.end() ? nullptr : it->second;
}

Result<> FakeDesktop::open_url(const std::string& url) {
  std::lock_guard lock(state_->mutex);
  if (auto r = state_->call("open_url", "open_url " + url); !r) return r;
  // Checked after the recording, so a refused address is in calls() but not in opened_urls().
  if (auto r = check_web_url(url); !r) return r;
  state_->urls.push_back(url);
  return {};
}

Result<> FakeDesktop::open_folder(const std::filesystem::path& folder) {
  std::lock_guard lock(state_->mutex);
  if (auto r = state_->call("open_folder", "open_folder " + folder.string()); !r) return r;
  state_->folders.push_back(folder);
  return {};
}

Result<> FakeDesktop::copy_text(const std::string& text) {
  std::lock_guard lock(state_->mutex);
  if (auto r = state_->call("copy_text", "copy_text " + text); !r) return r;
  state_->clipboard = text;
  return {};
}

std::optional<std::filesystem::path> FakeDesktop::pick_file(const std::string& title,
                                                            const std::vector<FileFilter>& filters) {
  std::lock_guard lock(state_->mutex);
  // Recorded directly, not through call(): the return type has no room for an error, so fail_next
  // does not affect it.
  state_->calls.push_back("pick_file " + title);
  state_->picks.push_back({title, filters});
  return state_->pick_answer;
}

Result<bool> FakeDesktop::autostart_enabled() {
  std::lock_guard lock(state_->mutex);
  if (auto r = state_->call("autostart_enabled", "autostart_enabled"); !r) return fail(r.error());
  return state_->autostart;
}

Result<> FakeDesktop::set_autostart(bool on) {
  std::lock_guard lock(state_->mutex);
  if (auto r = state_->call("set_autostart", on ? "set_autostart on" : "set_autostart off"); !r) return r;
  state_->autostart = on;
  return {};
}

}  // namespace platform
