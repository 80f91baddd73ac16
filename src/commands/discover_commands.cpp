// Discover, the channel search, the channel page, clips and moderation.
#include "app/app.h"
#include "commands/dispatch.h"
#include "discover/discover.h"

namespace commands {

namespace {
app::App& app_of(Call& c) { return *c.shell.state<app::App>(); }

Result<json> null_on_success(Result<> r) {
  if (!r) return fail(r.error());
  return json(nullptr);
}
}  // namespace

void add_discover_commands(Table& table) {
  table.define("discover_top_games", [](Call& c) -> Result<json> { return discover::top_games(app_of(c)); });
  table.define("discover_categories", [](Call& c) -> Result<json> {
    auto query = c.args.text("query");
    if (!query) return fail(query.error());
    return discover::categories(app_of(c), *query);
  });
  table.define("discover_streams", [](Call& c) -> Result<json> {
    auto game = c.args.opt_text("gameId");
    if (!game) return fail(game.error());
    auto language = c.args.opt_text("language");
    if (!language) return fail(language.error());
    auto fewest = c.args.boolean("fewest");
    if (!fewest) return fail(fewest.error());
    auto cursor = c.args.opt_text("cursor");
    if (!cursor) return fail(cursor.error());
    return discover::streams(app_of(c), discover::StreamQuery{*game, *language, *fewest, *cursor});
  });
  table.define("discover_channels", [](Call& c) -> Result<json> {
    auto query = c.args.text("query");
    if (!query) return fail(query.error());
    auto game = c.args.opt_text("gameId");
    if (!game) return fail(game.error());
    auto language = c.args.opt_text("language");
    if (!language) return fail(language.error());
    return discover::channels(app_of(c), *query, *game, *language);
  });
  table.define("discover_images", [](Call& c) -> Result<json> {
    auto ids = c.args.texts("ids");
    if (!ids) return fail(ids.error());
    return discover::images(app_of(c), *ids);
  });
  table.define("search_channels", [](Call& c) -> Result<json> {
    auto query = c.args.text("query");
    if (!query) return fail(query.error());
    return discover::search(app_of(c), *query);
  });
  table.define("channel_info", [](Call& c) -> Result<json> {
    auto login = c.args.text("login");
    if (!login) return fail(login.error());
    return discover::channel_info(app_of(c), *login);
  });
  table.define("create_clip", [](Call& c) -> Result<json> {
    auto login = c.args.text("login");
    if (!login) return fail(login.error());
    auto title = c.args.opt_text("title");
    if (!title) return fail(title.error());
    auto duration = c.args.opt_number("duration");
    if (!duration) return fail(duration.error());
    return null_on_success(discover::create_clip(c.shell, app_of(c), *login, *title, *duration));
  });
  table.define("open_clip", [](Call& c) -> Result<json> {
    auto url = c.args.text("url");
    if (!url) return fail(url.error());
    return null_on_success(discover::open_clip(*c.shell.state<platform::Desktop>(), *url));
  });
  table.define("mod_channels", [](Call& c) -> Result<json> { return discover::mod_channels(app_of(c)); });
}

}  // namespace commands
