#pragma once
// What live tracking asks of the viewer's tabs. The viewer is a sibling on
// this floor, so start-up makes this face over it and registers it with
// the shell; live code reaches the tabs only through it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"
#include "shell/shell.h"

namespace app {
struct App;
}

namespace live {

class Tabs {
 public:
  virtual ~Tabs() = default;
  // Brings the automatic tabs in line with the live state: on a worker, or
  // now (no lock held).
  virtual void reconcile_auto_tabs_task() = 0;
  virtual void reconcile_auto_tabs(app::App& app) = 0;
  // The logins of the raid-guest tabs, in the viewer's order.
  virtual std::vector<std::string> raid_guest_logins() = 0;
  // Starts the script that presses the follow (want) or unfollow button in
  // slot `id`'s stream page; does not wait for it.
  virtual Result<> follow_in_page(uint32_t id, bool want) = 0;
};

// The face start-up registered; none registered is a programming error.
inline std::shared_ptr<Tabs> tabs(shell::Shell& shell) { return shell.state<Tabs>(); }

}  // namespace live
