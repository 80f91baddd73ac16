// The viewer's commands: each reads its page keys (a missing or ill-typed
// one is refused before the body runs) and runs the viewer's body.
#include "app/app.h"
#include "commands/dispatch.h"
#include "viewer/viewer.h"

namespace commands {

namespace {

// A body on one slot id that cannot fail.
void on_id(Table& table, std::string_view name, void (*body)(shell::Shell&, uint32_t)) {
  table.define(name, [body](Call& c) -> Result<json> {
    auto id = c.args.id("id");
    if (!id) return fail(id.error());
    body(c.shell, *id);
    return json(nullptr);
  });
}

// A body on one slot id that answers null or a text.
void on_id_or_text(Table& table, std::string_view name, Result<> (*body)(shell::Shell&, uint32_t)) {
  table.define(name, [body](Call& c) -> Result<json> {
    auto id = c.args.id("id");
    if (!id) return fail(id.error());
    if (auto r = body(c.shell, *id); !r) return fail(r.error());
    return json(nullptr);
  });
}

// The name and image of a login: the channel list's when it has the login,
// else the page's (the login when no name was given).
std::pair<std::string, std::string> listed_name_image(app::App& app, const std::string& login,
                                                      const std::optional<std::string>& name,
                                                      const std::optional<std::string>& image) {
  auto st = app.state.lock();
  for (const app::Channel& ch : st->followed) {
    if (ch.login == login) return {ch.name, ch.image};
  }
  return {name.value_or(login), image.value_or("")};
}

}  // namespace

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
  on_id(table, "viewer_close", viewer::close);
  on_id(table, "viewer_close_slot", viewer::close_slot);
  on_id(table, "viewer_activate", viewer::activate);
  on_id(table, "viewer_mute", viewer::toggle_mute);
  on_id(table, "viewer_reload_tab", viewer::reload_tab);
  on_id(table, "viewer_remove_partner", viewer::remove_partner);
  on_id(table, "viewer_self_mute", viewer::toggle_self_mute);
  on_id(table, "viewer_popin", viewer::popin);
  on_id_or_text(table, "viewer_swap", viewer::toggle_swap);
  on_id_or_text(table, "viewer_popout", viewer::popout);
  table.define("viewer_layout", [](Call& c) -> Result<json> {
    auto video = c.args.rect("video");
    if (!video) return fail(video.error());
    auto chat = c.args.opt_rect("chat");
    if (!chat) return fail(chat.error());
    viewer::set_layout(c.shell, *video, *chat);
    return json(nullptr);
  });
  table.define("viewer_cover", [](Call& c) -> Result<json> {
    auto on = c.args.boolean("on");
    if (!on) return fail(on.error());
    viewer::set_cover(c.shell, *on);
    return json(nullptr);
  });
  table.define("viewer_offline", [](Call& c) -> Result<json> {
    auto id = c.args.id("id");
    if (!id) return fail(id.error());
    auto offline = c.args.boolean("offline");
    if (!offline) return fail(offline.error());
    viewer::set_offline(c.shell, *id, *offline);
    return json(nullptr);
  });
  table.define("viewer_play", [](Call& c) -> Result<json> {
    auto id = c.args.id("id");
    if (!id) return fail(id.error());
    auto url = c.args.opt_text("url");
    if (!url) return fail(url.error());
    if (auto r = viewer::play(c.shell, *id, *url); !r) return fail(r.error());
    return json(nullptr);
  });
  table.define("viewer_reorder", [](Call& c) -> Result<json> {
    auto ids = c.args.ids("ids");
    if (!ids) return fail(ids.error());
    viewer::reorder(c.shell, *ids);
    return json(nullptr);
  });
  table.define("viewer_add_partner", [](Call& c) -> Result<json> {
    auto id = c.args.id("id");
    if (!id) return fail(id.error());
    auto login = c.args.text("login");
    if (!login) return fail(login.error());
    auto name = c.args.opt_text("name");
    if (!name) return fail(name.error());
    auto image = c.args.opt_text("image");
    if (!image) return fail(image.error());
    auto app = c.shell.state<app::App>();
    auto [use_name, use_image] = listed_name_image(*app, *login, *name, *image);
    bool audio_both = false, chat_both = false;
    {
      auto st = app->state.lock();
      audio_both = st->settings.multi_audio_both;
      chat_both = st->settings.multi_chat_both;
    }
    auto added = viewer::add_partner(c.shell, *id, *login, use_name, use_image, audio_both, chat_both);
    if (!added) return fail(added.error());
    return json(nullptr);
  });
  table.define("viewer_multi", [](Call& c) -> Result<json> {
    auto id = c.args.id("id");
    if (!id) return fail(id.error());
    viewer::MultiChoice choice;
    auto layout = c.args.opt_text("layout");
    if (!layout) return fail(layout.error());
    choice.layout = *layout;
    for (auto [key, field] :
         {std::pair{"audioPartner", &choice.audio_partner}, std::pair{"chatPartner", &choice.chat_partner},
          std::pair{"audioBoth", &choice.audio_both}, std::pair{"chatBoth", &choice.chat_both}}) {
      auto flag = c.args.opt_boolean(key);
      if (!flag) return fail(flag.error());
      *field = *flag;
    }
    viewer::set_multi(c.shell, *id, choice);
    return json(nullptr);
  });
  table.define("viewer_reload", [](Call& c) -> Result<json> {
    viewer::reload_all_webviews(c.shell);
    return json(nullptr);
  });
}

}  // namespace commands
