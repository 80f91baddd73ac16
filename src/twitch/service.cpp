/*
 * Sends Twitch REST requests and turns the JSON answers into typed records. A plain GET goes
 * through fetch_, and the rows under "data" are read by each type's from_json; a body of another
 * shape reads as no rows, not as an error. Lists are gathered by following cursors, by splitting
 * long inputs into groups, or as one capped page. Clip creation and the moderation list use
 * send_raw instead, because they decide by status and message text.
 */
#include "twitch/service.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "config/app_config.h"
#include "config/language.h"
#include "platform/text.h"

namespace twitch {

// The client is held by reference and must outlive the returned function, which owns its copy of
// the token.
Fetch helix_fetch(const http::Client& client, std::string token, LogFailures log) {
  return [&client, token = std::move(token), log](std::string_view path, const http::Pairs& query) {
    return helix_get(client, token, path, query, log);
  };
}

namespace {

// The pointer leads into the answer, so the answer must stay alive and unchanged while the rows
// are read. J may be const json, which makes the rows const too.
template <class J>
J* data_array(J& answer) {
  if (!answer.is_object()) return nullptr;
  auto it = answer.find("data");
  return it != answer.end() && it->is_array() ? &*it : nullptr;
}

// The next page's cursor: "pagination"."cursor" when it is a non-empty
// text. Every walk over pages ends on an empty or missing cursor: sent back
// as "after=", an empty one would ask for the first page again.
std::optional<std::string> next_cursor(const json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto p = answer.find("pagination");
  if (p == answer.end() || !p->is_object()) return std::nullopt;
  auto c = p->find("cursor");
  if (c == p->end() || !c->is_string() || c->get_ref<const std::string&>().empty()) return std::nullopt;
  return c->get<std::string>();
}

// paged picks the overload by its row type, so a new record type read that way needs its own.
bool has_id(const FollowedChannel& c) { return !c.id.empty(); }
bool has_id(const LiveStream& s) { return !s.user_id.empty(); }

// The limit is tested after a whole page is added, so the result can pass it. With a limit of 2000
// and full pages, the twentieth page gives 2000 rows, which still goes on, and the twenty-first
// ends the walk with 2100.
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
        // A dropped row is no progress either: a page holding only such rows ends the walk.
        if (has_id(row)) rows.push_back(std::move(row));
      }
    }
    cursor = next_cursor(*answer);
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
  // 250 values give three requests, for the values 0 to 99, 100 to 199 and 200 to 249; an empty
  // list sends none.
  for (size_t start = 0; start < values.size(); start += kPageSize) {
    size_t end = std::min(values.size(), start + kPageSize);
    http::Pairs query = pairs(std::vector<std::string>(values.begin() + start, values.begin() + end));
    // Without "first" the service's smaller default page could leave out live channels of a full
    // group.
    if (first) query.emplace_back("first", std::to_string(kPageSize));
    auto answer = fetch(path, query);
    if (!answer) return twitch_fail(std::move(answer.error()));
    if (const json* data = data_array(*answer)) {
      for (const json& item : *data) out.push_back(T::from_json(item));
    }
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
  // An empty answer is an error here, while user_by_login takes it as a normal result.
  if (!item) return twitch_fail(TwitchError::other(config::tr("Käyttäjätietoja ei saatu", "Could not get user info")));
  return TwitchUser::from_json(*item);
}

TwitchResult<std::vector<TwitchUser>> HelixService::users_by_id(const std::vector<std::string>& ids) {
  return chunked<TwitchUser>(fetch_, "/users", ids, id_pairs, false);
}

TwitchResult<std::optional<TwitchUser>> HelixService::user_by_login(const std::string& login) {
  // The service refuses the whole request for a text that is no login name
  // ("@name", "name?x=1"): such a text names nobody, and nothing is sent.
  if (!checked_login(login)) return std::optional<TwitchUser>();
  auto answer = fetch_("/users", {{"login", login}});
  if (!answer) return twitch_fail(std::move(answer.error()));
  auto item = first_item(*answer);
  // An error means that the lookup failed; an empty optional means that it worked and found
  // nobody. resolve_user relies on the difference.
  if (!item) return std::optional<TwitchUser>();
  return std::optional<TwitchUser>(TwitchUser::from_json(*item));
}

TwitchResult<std::vector<LiveStream>> HelixService::streams_by_user_id(const std::vector<std::string>& ids) {
  auto rows = chunked<LiveStream>(fetch_, "/streams", ids, user_id_pairs, true);
  // chunked keeps rows without an id, so they are removed here; an error skips this step and is
  // returned as it is.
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
  // Naming the broadcaster narrows the list to that one channel, so one row means yes and no
  // paging is needed.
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
    // Users without an id would all share the key "" and overwrite each other.
    if (user.id.empty()) continue;
    out.insert_or_assign(std::move(user.id), std::move(user.profile_image_url));
  }
  return out;
}

namespace {

// Characters of a service's message that go into a text at most.
constexpr size_t kMessageChars = 300;

// The rows of a page, at most as many as were asked for ("first"): a page
// longer than that is not taken on trust, as every row may cost a card, a
// lookup or a request more.
template <class T>
std::vector<T> rows_of(const json& answer, size_t asked) {
  std::vector<T> out;
  if (const json* data = data_array(answer)) {
    out.reserve(std::min(data->size(), asked));
    for (const json& item : *data) {
      // Tested before the push: with 20 asked for and 25 sent, the first 20 are kept in order.
      if (out.size() == asked) break;
      out.push_back(T::from_json(item));
    }
  }
  return out;
}

// GET `path` with `query` and "first" = `first`: the rows of the answer.
template <class T>
TwitchResult<std::vector<T>> first_rows(const Fetch& fetch, std::string_view path, http::Pairs query, size_t first) {
  query.emplace_back("first", std::to_string(first));
  auto answer = fetch(path, query);
  if (!answer) return twitch_fail(std::move(answer.error()));
  return rows_of<T>(*answer, first);
}

// The body's top-level "message" when it is a text; "" otherwise (also for
// a body that is not JSON).
std::string message_of(const http::Response& response) {
  return text_field(response.json_body().value_or(json()), "message");
}

// The comparison is by exact bytes, so both the text and the word must be in lower case.
bool mentions(const std::string& lower, std::string_view word) { return lower.find(word) != std::string::npos; }

}  // namespace

// Only bytes that begin a character are counted, so the cut falls in front of a whole one. A text
// of exactly 300 characters comes back unchanged; at the start of the 301st the first 300 are kept
// and "…" is added. The cleaning comes first because the count relies on well-formed UTF-8.
std::string service_message(std::string_view text) {
  std::string clean = sanitize_utf8(text);
  size_t chars = 0, at = 0;
  for (; at < clean.size(); ++at) {
    if ((static_cast<unsigned char>(clean[at]) & 0xC0) == 0x80) continue;  // inside a character
    if (chars++ == kMessageChars) return clean.substr(0, at) + "…";
  }
  return clean;
}

http::Pairs clip_query(const std::string& broadcaster_id, const std::optional<std::string>& title,
                       const std::optional<double>& duration) {
  http::Pairs query{{"broadcaster_id", broadcaster_id}};
  if (title) {
    std::string trimmed = platform::trim_space(*title);
    if (!trimmed.empty()) {
      size_t chars = 0, at = 0;
      for (; at < trimmed.size(); ++at) {
        // UTF-8 continuation bytes are skipped, so "ä" counts once though it takes two bytes. A
        // short title runs the loop to its end and is kept whole.
        if ((static_cast<unsigned char>(trimmed[at]) & 0xC0) == 0x80) continue;
        if (chars++ == kClipTitleChars) break;
      }
      query.emplace_back("title", trimmed.substr(0, at));
    }
  }
  if (duration) {
    // NaN needs its own case: comparisons with it are false, so clamp would hand it back.
    // Otherwise 2 is sent as "5.0", 12.34 as "12.3" and 90 as "60.0".
    double seconds = std::isnan(*duration) ? kClipMinSeconds : std::clamp(*duration, kClipMinSeconds, kClipMaxSeconds);
    // fmt writes numbers without the locale: a decimal point, never a comma.
    query.emplace_back("duration", fmt::format("{:.1f}", seconds));
  }
  return query;
}

TwitchResult<http::Response> HelixService::send_raw(const std::string& method, std::string_view path,
                                                    const http::Pairs& query) {
  // A service built from a bare Fetch has no client, so clip creation gives a Failed answer and
  // the moderation list an error, without a request.
  if (!client_) return twitch_fail(TwitchError::other(network_error_text("no client")));
  http::Request request = http::Request::get(config::get().api_base + std::string(path), query);
  request.method = method;
  request.bearer = token_;
  request.headers.emplace_back("Client-Id", config::get().client_id);
  auto response = client_->send(request);
  if (!response) return twitch_fail(TwitchError::other(network_error_text(response.error())));
  return std::move(*response);
}

TwitchResult<std::vector<Category>> HelixService::top_games() {
  return first_rows<Category>(fetch_, "/games/top", {}, kTopGames);
}

TwitchResult<std::vector<Category>> HelixService::search_categories(const std::string& query) {
  return first_rows<Category>(fetch_, "/search/categories", {{"query", query}}, kCategoryHits);
}

TwitchResult<StreamPage> HelixService::stream_page(const std::optional<std::string>& game_id,
                                                   const std::optional<std::string>& language,
                                                   const std::optional<std::string>& cursor) {
  http::Pairs query{{"first", std::to_string(kPageSize)}};
  if (game_id) query.emplace_back("game_id", *game_id);
  if (language) query.emplace_back("language", *language);
  if (cursor) query.emplace_back("after", *cursor);
  auto answer = fetch_("/streams", query);
  if (!answer) return twitch_fail(std::move(answer.error()));
  StreamPage page;
  page.streams = rows_of<LiveStream>(*answer, kPageSize);
  // The caller passes this back as `cursor` to get the following page; one call asks for one page
  // only.
  page.cursor = next_cursor(*answer);
  return page;
}

TwitchResult<std::vector<ChannelMatch>> HelixService::search_channels(const std::string& query, size_t first) {
  // The service gives at most a page of 100 however many are asked for.
  return first_rows<ChannelMatch>(fetch_, "/search/channels", {{"query", query}}, std::min(first, kPageSize));
}

TwitchResult<std::vector<Clip>> HelixService::recent_clips(const std::string& broadcaster_id) {
  return first_rows<Clip>(fetch_, "/clips", {{"broadcaster_id", broadcaster_id}}, kRecentClips);
}

TwitchResult<uint64_t> HelixService::follower_total(const std::string& broadcaster_id) {
  auto answer = fetch_("/channels/followers", {{"broadcaster_id", broadcaster_id}, {"first", "1"}});
  if (!answer) return twitch_fail(std::move(answer.error()));
  if (!answer->is_object()) return uint64_t{0};
  auto it = answer->find("total");
  // A result of 0 stands for a missing or unreadable total as well as for no followers.
  return it == answer->end() ? uint64_t{0} : count_of(*it).value_or(0);
}

TwitchResult<std::optional<std::string>> HelixService::last_live(const std::string& user_id) {
  // The service lists videos newest first, so one archived row is enough to date the last
  // broadcast.
  auto answer = fetch_("/videos", {{"user_id", user_id}, {"type", "archive"}, {"first", "1"}});
  if (!answer) return twitch_fail(std::move(answer.error()));
  auto item = first_item(*answer);
  if (!item) return std::optional<std::string>();
  return std::optional<std::string>(text_field(*item, "created_at"));
}

TwitchResult<ClipAnswer> HelixService::create_clip(
    const std::string& broadcaster_id, const std::optional<std::string>& title, const std::optional<double>& duration) {
  ClipAnswer out;
  auto response = send_raw("POST", "/clips", clip_query(broadcaster_id, title, duration));
  if (!response) {
    // A request without an answer becomes a Failed ClipAnswer, not an error. refused_options stays
    // false, because the clip may have been made all the same.
    out.text = response.error().text;
    return out;
  }
  const long status = response->status;
  const std::string message = message_of(*response);
  const std::string lower = platform::lower_text(message);
  // Has to come before the plain 401, which returns Expired and so makes the retry rule renew the
  // token: a renewed token does not gain a scope.
  if (status == 401 && mentions(lower, "scope")) {
    out.kind = ClipAnswer::Kind::NeedScope;
  } else if (status == 404) {
    out.kind = ClipAnswer::Kind::NotLive;
  } else if (status == 401) {
    return twitch_fail(TwitchError::expired());
  } else if (mentions(lower, "offline") || mentions(lower, "not live")) {
    // Reached for any status not handled above, so a 400 whose message says "offline" is NotLive
    // rather than Failed.
    out.kind = ClipAnswer::Kind::NotLive;
  } else if (response->ok()) {
    out.kind = ClipAnswer::Kind::Created;
    json body = response->json_body().value_or(json());
    if (auto item = first_item(body)) {
      out.id = text_field(*item, "id");
      out.edit_url = text_field(*item, "edit_url");
    }
  } else {
    // A 400 saying "Invalid duration" sets this; the same words with a 503 do not.
    out.refused_options = status >= 400 && status < 500 && (mentions(lower, "title") || mentions(lower, "duration"));
    out.text = fmt::format(fmt::runtime(config::tr("Klippi epäonnistui: {}", "Clip failed: {}")),
                           message.empty() ? std::string("?") : service_message(message));
  }
  return out;
}

// An empty list means that no moderated channels were reported, none that the token lacks the
// scope. Unlike in paged, a page without rows does not end the walk while a cursor follows; the
// page count bounds it.
TwitchResult<std::optional<std::vector<std::string>>> HelixService::moderated_channels(const std::string& user_id) {
  std::vector<std::string> logins;
  std::optional<std::string> cursor;
  // At 100 rows a page, twenty pages cover 2000 channels; what was read by then is returned even
  // if another cursor came.
  for (size_t pages = 0; pages < kModerationPages; ++pages) {
    http::Pairs query{{"user_id", user_id}, {"first", std::to_string(kPageSize)}};
    if (cursor) query.emplace_back("after", *cursor);
    auto response = send_raw("GET", "/moderation/channels", query);
    if (!response) return twitch_fail(std::move(response.error()));
    if (response->status == 401) {
      if (mentions(platform::lower_text(message_of(*response)), "scope")) {
        return std::optional<std::vector<std::string>>();
      }
      return twitch_fail(TwitchError::expired());
    }
    if (!response->ok()) {
      return twitch_fail(TwitchError::other(fmt::format("Twitch /moderation/channels: HTTP {}", response->status)));
    }
    json body = response->json_body().value_or(json());
    if (const json* data = data_array(body)) {
      for (const json& item : *data) logins.push_back(platform::lower_text(text_field(item, "broadcaster_login")));
    }
    cursor = next_cursor(body);
    if (!cursor) break;
  }
  return std::optional<std::vector<std::string>>(std::move(logins));
}

// The store is held by reference and must outlive the returned function. with_service calls that
// function on each attempt, so a retry gets a service with the renewed token.
ServiceFor helix_service_for(TokenStore& store) {
  return [&store](const Credentials& creds) -> std::unique_ptr<Service> {
    return std::make_unique<HelixService>(store.http_client(), creds.access_token);
  };
}

}  // namespace twitch
