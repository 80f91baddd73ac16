// The notification window's commands and the notification sounds.
#include <exception>

#include "app/app.h"
#include "commands/dispatch.h"
#include "live/popup.h"
#include "live/sounds.h"
#include "platform/desktop.h"

namespace commands {

void add_notify_commands(Table& table) {
  table.define("test_notification", [](Call& c) -> Result<json> {
    auto id = c.args.opt_text("id");
    if (!id) return fail(id.error());
    auto sound = c.args.opt_text("sound");
    if (!sound) return fail(sound.error());
    live::test_notification(*c.shell.state<app::App>(), c.shell, *id, *sound);
    return json(nullptr);
  });
  table.define("pick_sound_file", [](Call& c) -> Result<json> {
    // Runs as a task: the dialog blocks this worker, never the main thread.
    auto desktop = c.shell.state<platform::Desktop>();
    try {
      auto spec = live::pick_sound_dialog(*desktop);
      return spec ? json(*spec) : json(nullptr);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  });
  table.define("popup_take", [](Call& c) -> Result<json> { return live::popup_take(*c.shell.state<app::App>()); });
  table.define("popup_layout", [](Call& c) -> Result<json> {
    auto height = c.args.number("height");
    if (!height) return fail(height.error());
    live::popup_layout(c.shell, *height);
    return json(nullptr);
  });
}

}  // namespace commands
