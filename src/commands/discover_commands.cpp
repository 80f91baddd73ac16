// Discover, the channel search, the channel page, clips and moderation.
#include "app/app.h"
#include "commands/dispatch.h"
#include "discover/discover.h"

namespace commands {

// Registers the page commands for browsing, channel search, clips and moderated channels, each a
// thin lambda that hands its decoded keys to one discover function and gives that function's
// outcome back to be answered. All but open_clip are spawned as tasks, so they can still be
// running after the invoke handler has returned; open_clip runs inside the handler's own call.
void add_discover_commands(Table& table) {
  table.add("discover_top_games", Runs::Task, [](const Context& x) { return discover::top_games(*x.app); });
  table.add("discover_categories", Runs::Task, {"query"},
            [](const Context& x, const std::string& query) { return discover::categories(*x.app, query); });
  // Keys and lambda parameters are paired by position, not by name: gameId fills game, and cursor
  // fills the last parameter. The optional ones may be missing or null, but fewest must be a
  // boolean, or the call is rejected before the handler runs.
  table.add("discover_streams", Runs::Task, {"gameId", "language", "fewest", "cursor"},
            [](const Context& x, std::optional<std::string> game, std::optional<std::string> language, bool fewest,
               std::optional<std::string> cursor) {
              return discover::streams(*x.app, discover::StreamQuery{game, language, fewest, cursor});
            });
  table.add(
      "discover_channels", Runs::Task, {"query", "gameId", "language"},
      [](const Context& x, const std::string& query, const std::optional<std::string>& game,
         const std::optional<std::string>& language) { return discover::channels(*x.app, query, game, language); });
  table.add("discover_images", Runs::Task, {"ids"},
            [](const Context& x, const std::vector<std::string>& ids) { return discover::images(*x.app, ids); });
  table.add("search_channels", Runs::Task, {"query"},
            [](const Context& x, const std::string& query) { return discover::search(*x.app, query); });
  table.add("channel_info", Runs::Task, {"login"},
            [](const Context& x, const std::string& login) { return discover::channel_info(*x.app, login); });
  table.add(
      "create_clip", Runs::Task, {"login", "title", "duration"},
      [](const Context& x, const std::string& login, const std::optional<std::string>& title,
         std::optional<double> duration) { return discover::create_clip(x.shell, *x.app, login, title, duration); });
  table.add("mod_channels", Runs::Task, [](const Context& x) { return discover::mod_channels(*x.app); });
  table.add("open_clip", Runs::Main, {"url"},
            [](const Context& x, const std::string& url) { return discover::open_clip(*x.desktop, url); });
}

}  // namespace commands
