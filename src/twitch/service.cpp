#include "twitch/service.h"

#include <fmt/format.h>

#include <algorithm>

#include "config/language.h"

namespace twitch {

Fetch helix_fetch(const http::Client& client, std::string token, LogFailures log) {
  return [&client, token = std::move(token), log](std::string_view path, const http::Pairs& query) {
    return helix_get(client, token, path, query, log);
  };
}

namespace {

template <class J>
J* data_array(J& answer) {
  if (!answer.is_object()) return nullptr;
  auto it = answer.find("data");
  return it != answer.end() && it->is_array() ? &*it : nullptr;
}

// The next page's cursor: "pagination"."cursor" when it is a string.
std::optional<std::string> cursor_of(const json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto p = answer.find("pagination");
  if (p == answer.end() || !p->is_object()) return std::nullopt;
  auto c = p->find("cursor");
  if (c == p->end() || !c->is_string()) return std::nullopt;
  return c->get<std::string>();
}

bool has_id(const FollowedChannel& c) { return !c.id.empty(); }
bool has_id(const LiveStream& s) { return !s.user_id.empty(); }

template <class T>
TwitchResult<std::vector<T>> paged(const Fetch& fetch, std::string_view path, const std::string& user_id,
                                   size_t limit) {
  std::vector<T> rows;
  std::optional<std::string> cursor;
  // The cap counts rows, not pages: the service may send short pages. Every
  // page that goes on adds a row, so at most limit + 1 pages are asked for.
  for (;;) {
    http::Pairs query{{"user_id", user_id}, {"first", std::to_string(kPageSize)}};
    if (cursor) query.emplace_back("after", *cursor);
    auto answer = fetch(path, query);
    if (!answer) return twitch_fail(std::move(answer.error()));
    const size_t before = rows.size();
    if (const json* data = data_array(*answer)) {
      for (const json& item : *data) {
        T row = T::from_json(item);
        if (has_id(row)) rows.push_back(std::move(row));
      }
    }
    cursor = cursor_of(*answer);
    // A page without rows and with a cursor would otherwise ask again and again.
    if (!cursor || rows.size() == before || rows.size() > limit) break;
  }
  return rows;
}

// One request per group of at most kPageSize values; all or nothing.
template <class T>
TwitchResult<std::vector<T>> chunked(const Fetch& fetch, std::string_view path, const std::vector<std::string>& values,
                                     http::Pairs (*pairs)(const std::vector<std::string>&), bool first) {
  std::vector<T> out;
  for (size_t start = 0; start < values.size(); start += kPageSize) {
    size_t end = std::min(values.size(), start + kPageSize);
    http::Pairs query = pairs(std::vector<std::string>(values.begin() + start, values.begin() + end));
    if (first) query.emplace_back("first", std::to_string(kPageSize));
    auto answer = fetch(path, query);
    if (!answer) return twitch_fail(std::move(answer.error()));
    append_data(*answer, out);
  }
  return out;
}

std::optional<json> first_item(const json& answer) {
  const json* data = data_array(answer);
  if (!data || data->empty()) return std::nullopt;
  return data->front();
}

}  // namespace

TwitchResult<TwitchUser> HelixService::me() {
  auto answer = fetch_("/users", {});
  if (!answer) return twitch_fail(std::move(answer.error()));
  auto item = first_item(*answer);
  if (!item) return twitch_fail(TwitchError::other(config::tr("Käyttäjätietoja ei saatu", "Could not get user info")));
  return TwitchUser::from_json(*item);
}

TwitchResult<std::vector<TwitchUser>> HelixService::users_by_id(const std::vector<std::string>& ids) {
  return chunked<TwitchUser>(fetch_, "/users", ids, id_pairs, false);
}

TwitchResult<std::optional<TwitchUser>> HelixService::user_by_login(const std::string& login) {
  auto answer = fetch_("/users", {{"login", login}});
  if (!answer) return twitch_fail(std::move(answer.error()));
  auto item = first_item(*answer);
  if (!item) return std::optional<TwitchUser>();
  return std::optional<TwitchUser>(TwitchUser::from_json(*item));
}

TwitchResult<std::vector<LiveStream>> HelixService::streams_by_user_id(const std::vector<std::string>& ids) {
  auto rows = chunked<LiveStream>(fetch_, "/streams", ids, user_id_pairs, true);
  if (rows) std::erase_if(*rows, [](const LiveStream& s) { return !has_id(s); });
  return rows;
}

TwitchResult<std::vector<LiveStream>> HelixService::streams_by_login(const std::vector<std::string>& logins) {
  return chunked<LiveStream>(fetch_, "/streams", logins, user_login_pairs, true);
}

TwitchResult<std::vector<FollowedChannel>> HelixService::followed_channels(const std::string& user_id, size_t limit) {
  return paged<FollowedChannel>(fetch_, "/channels/followed", user_id, limit);
}

TwitchResult<std::vector<LiveStream>> HelixService::followed_streams(const std::string& user_id, size_t limit) {
  return paged<LiveStream>(fetch_, "/streams/followed", user_id, limit);
}

TwitchResult<bool> HelixService::is_following(const std::string& user_id, const std::string& broadcaster_id) {
  auto answer = fetch_("/channels/followed", {{"user_id", user_id}, {"broadcaster_id", broadcaster_id}});
  if (!answer) return twitch_fail(std::move(answer.error()));
  const json* data = data_array(*answer);
  return data && !data->empty();
}

TwitchResult<TwitchUser> resolve_user(Service& service, const std::string& login) {
  auto user = service.user_by_login(login);
  if (!user) return twitch_fail(std::move(user.error()));
  if (!*user) {
    return twitch_fail(TwitchError::other(
        fmt::format(fmt::runtime(config::tr("Kanavaa {} ei löytynyt.", "Channel {} not found.")), login)));
  }
  return std::move(**user);
}

TwitchResult<std::unordered_map<std::string, std::string>> profile_images(Service& service,
                                                                          const std::vector<std::string>& ids) {
  auto users = service.users_by_id(ids);
  if (!users) return twitch_fail(std::move(users.error()));
  std::unordered_map<std::string, std::string> out;
  out.reserve(users->size());
  for (TwitchUser& user : *users) {
    if (user.id.empty()) continue;
    out.insert_or_assign(std::move(user.id), std::move(user.profile_image_url));
  }
  return out;
}

ServiceFor helix_service_for(TokenStore& store) {
  return [&store](const Credentials& creds) -> std::unique_ptr<Service> {
    return std::make_unique<HelixService>(store.http_client(), creds.access_token);
  };
}

}  // namespace twitch
