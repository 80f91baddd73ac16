/*
 * Reads the service's JSON into records and checks login names. The from_json methods go through
 * field_of and the text and count helpers built on the same lenient rule, so odd input gives empty
 * values and no failure. DeviceStart::parse is the strict counterpart: it refuses the whole reply
 * when anything is wrong and says what. The pair builders turn lists of ids or logins into
 * repeated query keys.
 */
#include "twitch/records.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace twitch {
namespace {
http::Pairs pairs(const char* key, const std::vector<std::string>& values) {
  http::Pairs out;
  out.reserve(values.size());
  for (const std::string& v : values) out.emplace_back(key, v);
  return out;
}
}  // namespace

const json* field_of(const json& item, const char* key) {
  if (!item.is_object()) return nullptr;
  auto it = item.find(key);
  // The pointer leads into `item` and is valid only while that value lives unchanged.
  return it == item.end() ? nullptr : &*it;
}

std::string text_field(const json& item, const char* key) {
  const json* v = field_of(item, key);
  return v && v->is_string() ? v->get<std::string>() : "";
}

std::optional<uint64_t> count_of(const json& value) {
  // The parser stores non-negative integers as unsigned, and one too large for 64 bits as a
  // floating-point number, which neither test accepts.
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  // Values built in code rather than parsed keep small integers signed.
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  return std::nullopt;
}

std::optional<std::string> optional_text_field(const json& item, const char* key) {
  const json* v = field_of(item, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

TwitchUser TwitchUser::from_json(const json& item) {
  TwitchUser u;
  u.id = text_field(item, "id");
  u.login = text_field(item, "login");
  u.display_name = text_field(item, "display_name");
  u.profile_image_url = text_field(item, "profile_image_url");
  u.offline_image_url = text_field(item, "offline_image_url");
  u.description = text_field(item, "description");
  return u;
}

LiveStream LiveStream::from_json(const json& item) {
  LiveStream s;
  s.user_id = text_field(item, "user_id");
  s.user_login = text_field(item, "user_login");
  s.user_name = text_field(item, "user_name");
  s.game_name = text_field(item, "game_name");
  s.title = text_field(item, "title");
  s.started_at = text_field(item, "started_at");
  s.language = text_field(item, "language");
  s.thumbnail_url = text_field(item, "thumbnail_url");
  if (const json* v = field_of(item, "viewer_count")) s.viewer_count = count_of(*v);
  return s;
}

ojson LiveStream::to_json() const {
  // An unknown viewer count becomes 0 here, whereas viewers_json gives null for it.
  return ojson{{"user_id", user_id},      {"user_login", user_login}, {"user_name", user_name},
               {"game_name", game_name},  {"title", title},           {"viewer_count", viewer_count.value_or(0)},
               {"started_at", started_at}};
}

FollowedChannel FollowedChannel::from_json(const json& item) {
  FollowedChannel c;
  c.id = text_field(item, "broadcaster_id");
  c.login = text_field(item, "broadcaster_login");
  c.name = text_field(item, "broadcaster_name");
  return c;
}

ojson viewers_json(std::optional<uint64_t> viewers) { return viewers ? ojson(*viewers) : ojson(nullptr); }

http::Pairs id_pairs(const std::vector<std::string>& ids) { return pairs("id", ids); }
http::Pairs user_id_pairs(const std::vector<std::string>& ids) { return pairs("user_id", ids); }
http::Pairs user_login_pairs(const std::vector<std::string>& logins) { return pairs("user_login", logins); }

Result<DeviceStart> DeviceStart::parse(std::string_view body) {
  // A key given twice anywhere is refused, as the reply must be unambiguous.
  std::vector<std::set<std::string>> keys;
  // `keys` is a stack with one set per open object, so a key shared by an outer and an inner
  // object is no duplicate: {"a":{"a":1}} leaves the flag alone, {"a":1,"a":2} sets it. The flag
  // is needed because the finished value holds each key once and no longer shows the repeat.
  bool duplicate = false;
  json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      keys.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      if (!keys.empty()) keys.pop_back();
    } else if (event == json::parse_event_t::key && !keys.empty()) {
      if (!keys.back().insert(parsed.get<std::string>()).second) duplicate = true;
    }
    // Returning false would make the parser discard the element.
    return true;
  };
  json v;
  try {
    v = json::parse(body, watch);
  } catch (const json::parse_error& e) {
    return fail(fmt::format("error decoding response body at byte {}", e.byte));
  }
  // Checked after the parse, so malformed text is reported as such even when it also repeats a
  // key.
  if (duplicate) return fail("error decoding response body: a key is given twice");
  if (!v.is_object()) return fail("error decoding response body: not an object");
  DeviceStart d;
  // Each key is paired with the address of its member, so one loop body checks and fills all
  // three.
  for (auto [key, field] : {std::pair{"device_code", &d.device_code}, std::pair{"user_code", &d.user_code},
                            std::pair{"verification_uri", &d.verification_uri}}) {
    auto it = v.find(key);
    if (it == v.end()) return fail(fmt::format("error decoding response body: missing field `{}`", key));
    if (!it->is_string()) return fail(fmt::format("error decoding response body: `{}` is not a string", key));
    *field = it->get<std::string>();
  }
  for (auto [key, field] : {std::pair{"expires_in", &d.expires_in}, std::pair{"interval", &d.interval}}) {
    auto it = v.find(key);
    if (it == v.end()) return fail(fmt::format("error decoding response body: missing field `{}`", key));
    // Refuses -1, 5.0 and "5" alike, as the parser stores only a plain non-negative integer as
    // unsigned.
    if (!it->is_number_unsigned()) {
      return fail(fmt::format("error decoding response body: `{}` is not an unsigned integer", key));
    }
    *field = it->get<uint64_t>();
  }
  return d;
}

Result<std::string> checked_login(std::string_view login, size_t min_bytes) {
  // min_bytes can raise the floor but not lower it: 0 still means 1, and anything above 25 refuses
  // every login. The character ranges are spelled out, so the result does not depend on the
  // locale, and the bytes of a non-ASCII letter such as "ä" fail.
  bool ok = login.size() >= std::max(min_bytes, kLoginMinBytes) && login.size() <= kLoginMaxBytes &&
            std::all_of(login.begin(), login.end(), [](char ch) {
              return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
            });
  if (!ok) return fail("bad login");
  std::string lower(login);
  for (char& ch : lower) {
    // Only ASCII is left by now, so shifting A to Z is enough: "Some_1" becomes "some_1".
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return lower;
}

}  // namespace twitch
