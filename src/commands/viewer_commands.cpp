// The viewer's commands: its state for the main page, opening a channel's
// tab and the watch-streak order.
#include "app/app.h"
#include "commands/dispatch.h"
#include "viewer/viewer.h"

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
