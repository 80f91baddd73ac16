// The notification window's commands and the notification sounds.
#include <exception>

#include "app/app.h"
#include "commands/dispatch.h"
#include "live/popup.h"
#include "live/sounds.h"
#include "platform/desktop.h"

namespace commands {

void add_notify_commands(Table& table) {
  table.add("test_notification", Runs::Main, {"id", "sound"},
            [](const Context& x, const std::optional<std::string>& id, const std::optional<std::string>& sound) {
              live::test_notification(*x.app, x.shell, id, sound);
            });
  // Runs as a task: the dialog blocks this worker, never the main thread.
  table.add("pick_sound_file", Runs::Task, [](const Context& x) -> Result<json> {
    try {
      auto spec = live::pick_sound_dialog(*x.desktop);
      return spec ? json(*spec) : json(nullptr);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  });
  table.add("popup_take", Runs::Main, [](const Context& x) { return live::popup_take(*x.app); });
  table.add("popup_layout", Runs::Main, {"height"},
            [](const Context& x, double height) { live::popup_layout(x.shell, height); });
}

}  // namespace commands
