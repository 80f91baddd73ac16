/*
 * Builds the REST reads on loops of two shapes: one follows cursors through a user's lists, the
 * other cuts the caller's ids or logins into groups of kPageSize. A failed fetch ends a read at
 * once with that error, and the rows gathered so far are dropped. In the paged, profile image and
 * single lookups, a missing or mistyped "data" is no failure of the request and counts as no rows.
 * Nothing is kept between calls, so client, token and failure logging are settled by the Fetch
 * handed in.
 */
#include "live/reads.h"

#include <algorithm>
#include <optional>

#include "app/globals.h"

namespace live {

// The client is held by reference and must outlive the returned Fetch. The token is the closure's
// own, so a renewed token needs a new Fetch.
Fetch helix_fetch(const http::Client& client, std::string token, twitch::LogFailures log) {
  return [&client, token = std::move(token), log](std::string_view path, const http::Pairs& query) {
    return twitch::helix_get(client, token, path, query, log);
  };
}

namespace {

// J is deduced as json or const json, so a caller with a mutable answer may move strings out of
// it. The pointer leads into `answer` and is good only while that lives.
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

// One name for both row types lets the templates below test a row without knowing which it is.
bool has_id(const twitch::FollowedChannel& c) { return !c.id.empty(); }
bool has_id(const twitch::LiveStream& s) { return !s.user_id.empty(); }

template <class T>
TwitchResult<std::vector<T>> paged(const Fetch& fetch, std::string_view path, const std::string& user_id, size_t limit) {
  std::vector<T> rows;
  std::optional<std::string> cursor;
  // The cap counts rows, not pages: the service may send short pages. Every
  // page that goes on adds a row, so at most limit + 1 pages are asked for.
  for (;;) {
    http::Pairs query{{"user_id", user_id}, {"first", std::to_string(kPageSize)}};
    if (cursor) query.emplace_back("after", *cursor);
    auto answer = fetch(path, query);
    if (!answer) return twitch::twitch_fail(std::move(answer.error()));
    // Compared after the page is read, so a page whose rows were all dropped for a missing id
    // counts as a page without rows.
    const size_t before = rows.size();
    if (const json* data = data_array(*answer)) {
      for (const json& item : *data) {
        T row = T::from_json(item);
        if (has_id(row)) rows.push_back(std::move(row));
      }
    }
    // The limit is no exact cut: with full pages and a limit of 5000, page 50 brings exactly 5000
    // rows, page 51 is still asked for, and 5100 rows are returned.
    cursor = cursor_of(*answer);
    // A page without rows and with a cursor would otherwise ask again and again.
    if (!cursor || rows.size() == before || rows.size() > limit) break;
  }
  return rows;
}

// Looks up `values` group by group: 250 values make requests of 100, 100 and 50, and no values
// make none. `pairs` turns a group into query pairs. No cursor is followed here, so `first` asks
// for a page large enough for a full group.
template <class T>
TwitchResult<std::vector<T>> chunked(const Fetch& fetch, std::string_view path, const std::vector<std::string>& values,
                                     http::Pairs (*pairs)(const std::vector<std::string>&), bool first) {
  std::vector<T> out;
  for (size_t start = 0; start < values.size(); start += kPageSize) {
    size_t end = std::min(values.size(), start + kPageSize);
    http::Pairs query = pairs(std::vector<std::string>(values.begin() + start, values.begin() + end));
    if (first) query.emplace_back("first", std::to_string(kPageSize));
    auto answer = fetch(path, query);
    if (!answer) return twitch::twitch_fail(std::move(answer.error()));
    twitch::append_data(*answer, out);
  }
  return out;
}

template <class T>
void drop_without_id(std::vector<T>& rows) {
  std::erase_if(rows, [](const T& r) { return !has_id(r); });
}

}  // namespace

TwitchResult<std::vector<twitch::FollowedChannel>> followed_channels(const Fetch& fetch, const std::string& user_id,
                                                                     size_t limit) {
  return paged<twitch::FollowedChannel>(fetch, "/channels/followed", user_id, limit);
}

TwitchResult<std::vector<twitch::LiveStream>> followed_streams(const Fetch& fetch, const std::string& user_id,
                                                               size_t limit) {
  return paged<twitch::LiveStream>(fetch, "/streams/followed", user_id, limit);
}

TwitchResult<std::unordered_map<std::string, std::string>> profile_images(const Fetch& fetch,
                                                                          const std::vector<std::string>& ids) {
  std::unordered_map<std::string, std::string> out;
  out.reserve(ids.size());
  for (size_t start = 0; start < ids.size(); start += kPageSize) {
    size_t end = std::min(ids.size(), start + kPageSize);
    auto answer = fetch("/users", twitch::id_pairs(std::vector<std::string>(ids.begin() + start, ids.begin() + end)));
    if (!answer) return twitch::twitch_fail(std::move(answer.error()));
    json* data = data_array(*answer);
    // Only this group goes without images; the later groups are still asked for.
    if (!data) continue;
    for (json& item : *data) {
      if (!item.is_object()) continue;
      auto id = item.find("id");
      if (id == item.end() || !id->is_string()) continue;
      auto url = item.find("profile_image_url");
      // A user without a usable address still gets an entry, with an empty string. The strings are
      // moved out of the answer, which is not read again.
      std::string image = url != item.end() && url->is_string() ? std::move(url->get_ref<std::string&>()) : std::string();
      out.insert_or_assign(std::move(id->get_ref<std::string&>()), std::move(image));
    }
  }
  return out;
}

TwitchResult<std::vector<twitch::LiveStream>> streams_by_user_id(const Fetch& fetch,
                                                                 const std::vector<std::string>& ids) {
  auto rows = chunked<twitch::LiveStream>(fetch, "/streams", ids, twitch::user_id_pairs, true);
  if (rows) drop_without_id(*rows);
  return rows;
}

// Unlike the lookup by user id, this one does not filter out rows that lack a user id.
TwitchResult<std::vector<twitch::LiveStream>> streams_by_login(const Fetch& fetch,
                                                               const std::vector<std::string>& logins) {
  return chunked<twitch::LiveStream>(fetch, "/streams", logins, twitch::user_login_pairs, true);
}

TwitchResult<twitch::TwitchUser> me(const Fetch& fetch) {
  auto answer = fetch("/users", {});
  if (!answer) return twitch::twitch_fail(std::move(answer.error()));
  const json* data = data_array(*answer);
  // An answer without a user becomes an error here, which also keeps front() from being called on
  // an empty array.
  if (!data || data->empty()) {
    return twitch::twitch_fail(
        twitch::TwitchError::other(app::tr("Käyttäjätietoja ei saatu", "Could not get user info")));
  }
  return twitch::TwitchUser::from_json(data->front());
}

TwitchResult<bool> is_following(const Fetch& fetch, const std::string& user_id, const std::string& broadcaster_id) {
  auto answer = fetch("/channels/followed", {{"user_id", user_id}, {"broadcaster_id", broadcaster_id}});
  if (!answer) return twitch::twitch_fail(std::move(answer.error()));
  const json* data = data_array(*answer);
  // The result holds two answers: whether the request worked, and the bool inside it. Testing the
  // result alone does not tell whether the user follows the channel.
  return data && !data->empty();
}

}  // namespace live
