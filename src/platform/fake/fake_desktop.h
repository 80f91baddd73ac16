#pragma once
// Desktop services without a desktop, for unit tests: trays are plain
// records, opened addresses and the clipboard are remembered, the file
// chooser gives a scripted answer, and every call is recorded as a line of
// text. Handlers run on the thread of the test that triggers them.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace platform {

class FakeDesktop : public Desktop {
 public:
  struct TrayState {
    Icon icon;
    std::vector<MenuItem> menu;
    std::string tooltip;
    TrayHandlers handlers;
    int menu_sets = 0;  // how often set_menu succeeded
    bool shown = true;  // a tray host shows it (see set_tray_shown)
  };
  struct PickRequest {
    std::string title;
    std::vector<FileFilter> filters;
  };

  FakeDesktop();

  // --- what a test reads and drives -------------------------------------
  // e.g. "create_tray main", "set_menu main", "set_tooltip main Vimble",
  // "open_url https://x", "open_folder /d", "copy_text hi", "pick_file Title",
  // "autostart_enabled", "set_autostart on".
  std::vector<std::string> calls();
  void clear_records();
  // The next call of that name (as in calls(), e.g. "set_menu") fails with `error`.
  void fail_next(const std::string& call_name, std::string error);
  std::optional<TrayState> tray_state(const std::string& id);
  // A left click on the tray icon; false when there is no such tray.
  bool activate(const std::string& tray_id);
  // A click on a menu item as the tray host sends it: only items that are
  // in the current menu, enabled and not separators reach on_menu. False
  // when nothing was delivered.
  bool choose(const std::string& tray_id, const std::string& item_id);
  // A tray host comes (true) or goes (false), as the desktop tells it; the
  // tray's on_shown hears of a change. Trays start shown.
  bool set_tray_shown(const std::string& tray_id, bool shown);
  std::vector<std::string> opened_urls();
  std::vector<std::filesystem::path> opened_folders();
  std::string clipboard();
  bool autostart();
  // What pick_file answers from now on (none: the user cancels).
  void set_pick_answer(std::optional<std::filesystem::path> answer);
  std::vector<PickRequest> pick_requests();

  // --- Desktop ---------------------------------------------------------------
  Result<std::shared_ptr<Tray>> create_tray(const std::string& id, const Icon& icon, const std::string& tooltip,
                                            TrayHandlers handlers) override;
  std::shared_ptr<Tray> tray(const std::string& id) override;
  Result<> open_url(const std::string& url) override;
  Result<> open_folder(const std::filesystem::path& folder) override;
  Result<> copy_text(const std::string& text) override;
  std::optional<std::filesystem::path> pick_file(const std::string& title,
                                                 const std::vector<FileFilter>& filters) override;
  Result<bool> autostart_enabled() override;
  Result<> set_autostart(bool on) override;

  // Shared with the trays, which may outlive the desktop in a test.
  struct State {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::map<std::string, std::string> failures;
    std::map<std::string, TrayState> trays;
    std::map<std::string, std::shared_ptr<Tray>> tray_objects;
    std::vector<std::string> urls;
    std::vector<std::filesystem::path> folders;
    std::string clipboard;
    bool autostart = false;
    std::optional<std::filesystem::path> pick_answer;
    std::vector<PickRequest> picks;
    // Records the call and answers the failure scripted for it, if any.
    Result<> call(const std::string& name, const std::string& line);
  };

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform
