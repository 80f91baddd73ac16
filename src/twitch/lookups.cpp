/*
 * Looks up users and live streams through helix_get and turns the answers into records. The
 * lookups by id split their list into groups with chunked, while the lookups of a single user take
 * the first item of the answer's "data". An error from the request layer is passed on unchanged;
 * an empty answer is no error in user_by_login, but me and resolve_user turn it into a text for
 * the user.
 */
#include "twitch/lookups.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/globals.h"

namespace twitch {

namespace {

// One request per group of at most 100 ids; all or nothing.
template <class T>
TwitchResult<std::vector<T>> chunked(const http::Client& client, const std::string& token, std::string_view path,
                                     const std::vector<std::string>& ids, http::Pairs (*pairs)(const std::vector<std::string>&),
                                     const http::Pairs& extra) {
  std::vector<T> out;
  // 250 ids make three requests, for the indexes 0 to 99, 100 to 199 and 200 to 249.
  for (size_t start = 0; start < ids.size(); start += kIdsPerRequest) {
    size_t end = std::min(ids.size(), start + kIdsPerRequest);
    http::Pairs query = pairs(std::vector<std::string>(ids.begin() + start, ids.begin() + end));
    query.insert(query.end(), extra.begin(), extra.end());
    auto answer = helix_get(client, token, path, query);
    if (!answer) return twitch_fail(std::move(answer.error()));
    append_data(*answer, out);
  }
  return out;
}

// The item is copied out, so it outlives the answer. None when "data" is missing, not an array or
// empty.
std::optional<json> first_item(const json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find("data");
  if (it == answer.end() || !it->is_array() || it->empty()) return std::nullopt;
  return it->front();
}

}  // namespace

TwitchResult<std::vector<TwitchUser>> users_by_id(const http::Client& client, const std::string& token,
                                                  const std::vector<std::string>& ids) {
  return chunked<TwitchUser>(client, token, "/users", ids, id_pairs, {});
}

TwitchResult<std::vector<LiveStream>> streams_by_user_id(const http::Client& client, const std::string& token,
                                                         const std::vector<std::string>& user_ids) {
  // Only one page is read per group, so "first" is set to the group size of 100; with a smaller
  // page, some live channels could go missing.
  return chunked<LiveStream>(client, token, "/streams", user_ids, user_id_pairs, {{"first", "100"}});
}

TwitchResult<std::optional<TwitchUser>> user_by_login(const http::Client& client, const std::string& token,
                                                      const std::string& login) {
  auto answer = helix_get(client, token, "/users", {{"login", login}});
  if (!answer) return twitch_fail(std::move(answer.error()));
  auto item = first_item(*answer);
  if (!item) return std::optional<TwitchUser>();
  return std::optional<TwitchUser>(TwitchUser::from_json(*item));
}

TwitchResult<TwitchUser> me(const http::Client& client, const std::string& token) {
  // Neither an id nor a login is sent, so the service answers for the owner of the token.
  auto answer = helix_get(client, token, "/users");
  if (!answer) return twitch_fail(std::move(answer.error()));
  auto item = first_item(*answer);
  if (!item) return twitch_fail(TwitchError::other(app::tr("Käyttäjätietoja ei saatu", "Could not get user info")));
  return TwitchUser::from_json(*item);
}

TwitchResult<TwitchUser> resolve_user(const http::Client& client, const std::string& token, const std::string& login) {
  auto user = user_by_login(client, token, login);
  if (!user) return twitch_fail(std::move(user.error()));
  // Two layers: `user` holds no value when the request failed, `*user` when no such login exists.
  if (!*user) {
    return twitch_fail(TwitchError::other(
        fmt::format(fmt::runtime(app::tr("Kanavaa {} ei löytynyt.", "Channel {} not found.")), login)));
  }
  return std::move(**user);
}

}  // namespace twitch
