#pragma once
// Discover, the channel search, the channel page, clips and moderated
// channels: the bodies of their page commands. Each reaches the service
// through twitch::with_service on the App's sign-in, so an expired token is
// renewed once (shared with every other caller that met the same 401) and
// the call runs once more. Every function here waits on the network: call
// it on a worker with no lock held. `service_for` is for tests; empty, the
// service's REST API.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/desktop.h"
#include "platform/json.h"
#include "platform/result.h"
#include "shell/shell.h"
#include "twitch/service.h"

namespace discover {

// Pages read at most by a "fewest viewers" listing (100 streams each).
inline constexpr size_t kFewestPages = 40;
// Hits of the side bar's search.
inline constexpr size_t kSearchHits = 12;
// Ids whose profile images one call looks up.
inline constexpr size_t kImageIds = 100;

// discover_top_games: the Category rows of the most watched categories.
Result<json> top_games(app::App& app, const twitch::ServiceFor& service_for = {});
// discover_categories: categories by name; a blank query answers [] at once.
Result<json> categories(app::App& app, const std::string& query, const twitch::ServiceFor& service_for = {});

// The arguments of discover_streams.
struct StreamQuery {
  std::optional<std::string> game_id;
  std::optional<std::string> language;
  bool fewest = false;
  std::optional<std::string> cursor;
};
// discover_streams: {"cursor", "items"}. Most viewers: one page with the
// profile images filled in. Fewest: up to 40 pages sorted by viewers
// ascending, no images, cursor null; a listing that a newer discover_streams
// call has replaced stops between pages with a text of its own.
Result<json> streams(app::App& app, const StreamQuery& query, const twitch::ServiceFor& service_for = {});
// The text of a listing that a newer one replaced.
std::string replaced_text();

// discover_channels: channels by name under the game and language filters,
// live ones first; a blank query answers [] at once.
Result<json> channels(app::App& app, const std::string& query, const std::optional<std::string>& game_id,
                      const std::optional<std::string>& language, const twitch::ServiceFor& service_for = {});

// discover_images: id -> profile image address of the first 100 ids.
Result<json> images(app::App& app, const std::vector<std::string>& ids, const twitch::ServiceFor& service_for = {});

// search_channels: the hits (Card::hit_json), live first and most watched first; a
// blank query answers [] at once.
Result<json> search(app::App& app, const std::string& query, const twitch::ServiceFor& service_for = {});

// channel_info: the channel's page. The five parts after the lookup run
// together and are all finished before it answers; a failed part is null
// (the clips: []).
Result<json> channel_info(app::App& app, const std::string& login, const twitch::ServiceFor& service_for = {});

// create_clip: makes a clip of a live channel and queues its card in the
// notification window. Fails with "NEED_SCOPE" when the sign-in may not
// make clips. A request that got no answer is never sent again.
Result<> create_clip(shell::Shell& shell, app::App& app, const std::string& login,
                     const std::optional<std::string>& title, const std::optional<double>& duration,
                     const twitch::ServiceFor& service_for = {});
// open_clip: a clip page or a page of the service's web host, in the
// browser; "bad url" for anything else.
Result<> open_clip(platform::Desktop& desktop, const std::string& url);

// mod_channels: {"logins", "needScope"}.
Result<json> mod_channels(app::App& app, const twitch::ServiceFor& service_for = {});

}  // namespace discover
