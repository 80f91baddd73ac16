/*
 * Imitates a streaming service over one local HTTP server: its REST API, sign-in host, images and
 * web pages, and a control API for changing it from outside. Requests reach dispatch(), which
 * finds the route, takes the one mutex, checks the route's guard, lets a queued script replace or
 * delay the answer, and otherwise calls the handler. Handlers and the public setters of
 * FakeService share one world of channels, tokens, device codes and clips. Public methods that
 * touch it take the mutex themselves; helpers of Impl expect it held. start() must come first, as
 * it builds the world.
 */
#include "fake-service/fake_service.h"
#include "fake-service/web_pages.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <deque>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "fake-service/claim_pages.h"
#include "platform/json.h"

namespace fake {
namespace {

using testsupport::Pairs;

// ASCII letters only, whatever the locale. The bytes of UTF-8 letters pass through unchanged, so
// names that differ in the case of such a letter do not match.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An empty needle would match everything, so a caller has to refuse an empty query before it comes
// here.
bool contains_ci(std::string_view hay, std::string_view needle) {
  return lower(hay).find(lower(needle)) != std::string::npos;
}

bool starts_with_ci(std::string_view hay, std::string_view prefix) { return lower(hay).starts_with(lower(prefix)); }

// A login the service can hold: 1 to 25 letters, digits and underscores.
// Anything else in a lookup fails the whole request, as the service's does.
constexpr size_t kLoginMaxChars = 25;
bool well_formed_login(std::string_view login) {
  if (login.empty() || login.size() > kLoginMaxChars) return false;
  return std::all_of(login.begin(), login.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// UTC in whole seconds, hence the fixed "Z". A tm counts years from 1900 and months from 0:
// tm_year 124 with tm_mon 0 is printed as 2024-01.
std::string rfc3339(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// Wall-clock seconds, the unit of the Ratelimit-Reset header. Expiry and visibility inside the
// fake use the steady clock instead, which a change of the system time does not move.
int64_t epoch_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A character's position is its six-bit value, for encoding and decoding alike, so the order must
// stay. The decoder also needs the terminating NUL, as it searches with strchr.
const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Takes three bytes at a time as one 24-bit number and writes it as four six-bit digits: "Man" is
// 0x4D616E, digits 19, 22, 5 and 46, so "TWFu".
std::string b64_encode(std::string_view in) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The casts matter where char is signed: a byte above 0x7F, as in the cursor's lead, would
    // otherwise be extended with ones and spoil the digits before it.
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kB64[(v >> s) & 63]);
  }
  // One or two bytes are left over. They are padded with zero bits to whole digits and with '=' to
  // four characters: "M" gives "TQ==", "Ma" gives "TWE=".
  if (i < in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    if (i + 1 < in.size()) v |= uint8_t(in[i + 1]) << 8;
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? kB64[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Collects six bits per character and writes a byte whenever eight are there. Reading ends at the
// first '='; a character outside the alphabet gives nullopt, and fewer than eight bits left at the
// end are dropped.
std::optional<std::string> b64_decode(std::string_view in) {
  std::string out;
  uint32_t v = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    const char* p = std::strchr(kB64, c);
    // strchr also finds the terminating NUL, so a zero byte in the input needs its own check, or
    // it would count as digit 64.
    if (!p || c == '\0') return std::nullopt;
    // Old bits are left in v and run out at its top, which is well defined for unsigned numbers;
    // the mask below takes just the newest byte. For "TW", v is 19 * 64 + 22 = 1238 with 12 bits,
    // and 1238 >> 4 is 77, 'M'.
    v = (v << 6) | static_cast<uint32_t>(p - kB64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((v >> bits) & 0xff));
    }
  }
  return out;
}

// A 1x1 PNG for every image address.
const std::string& pixel_png() {
  // Decoded on first use and kept. The language makes this initialization safe for concurrent
  // callers, which matters because image() runs without the world's lock.
  static const std::string png = *b64_decode(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
  return png;
}

// A square avatar: the first letter of the name (one UTF-8 character, upper-
// cased when it is ASCII) on a gradient whose hue comes from the login.
std::string avatar_svg(const std::string& login, const std::string& name) {
  // The same login gets the same colour in every run. For "ab": (7 * 31 + 97) % 360 = 314, then
  // (314 * 31 + 98) % 360 = 112, so the gradient goes from hue 112 to 152.
  unsigned hue = 7;
  for (unsigned char ch : login) hue = (hue * 31 + ch) % 360;
  std::string letter = "?";
  if (!name.empty()) {
    unsigned char first = static_cast<unsigned char>(name[0]);
    // The lead byte of a UTF-8 character tells its length: 0xC3 >> 5 is 6, so two bytes. A stray
    // continuation byte gives 0, and the letter stays "?", as it does when the name ends before
    // the character is complete.
    size_t len = first < 0x80 ? 1 : (first >> 5) == 0x6 ? 2 : (first >> 4) == 0xE ? 3 : (first >> 3) == 0x1E ? 4 : 0;
    if (len > 0 && len <= name.size()) letter = name.substr(0, len);
    if (len == 1) letter[0] = static_cast<char>(std::toupper(first));
    // These characters have a meaning in XML and would break the picture. The letter is a single
    // character, so replacing it does the work of escaping.
    if (letter == "<" || letter == "&" || letter == ">" || letter == "\"" || letter == "'") letter = "?";
  }
  return fmt::format(
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><defs><linearGradient id="g" x1="0" y1="0" x2="1" )svg"
      R"svg(y2="1"><stop offset="0" stop-color="hsl({},65%,58%)"/><stop offset="1" stop-color="hsl({},60%,38%)"/>)svg"
      R"svg(</linearGradient></defs><rect width="64" height="64" fill="url(#g)"/><text x="32" y="43" font-family="DejaVu Sans, Cantarell, Noto Sans, sans-serif" )svg"
      R"svg(font-size="30" font-weight="700" text-anchor="middle" fill="#fff">{}</text></svg>)svg",
      hue, (hue + 40) % 360, letter);
}

// Opaque page cursors, as the service's: base64 of a small JSON object,
// with '=' padding, so a client that does not encode them fails. A fixed
// lead of bytes puts "+" and "/" into every cursor too ("++++////"): sent
// unencoded, "+" reads as a blank.
constexpr std::string_view kCursorLead = "\xfb\xef\xbe\xff\xff\xff";
// The six lead bytes fill two whole base64 groups, so they look the same in every cursor and the
// JSON starts on a new group. Offset 20 makes 14 bytes in all, so that cursor ends in one '='.
std::string cursor_for(size_t offset) {
  return b64_encode(std::string(kCursorLead) + fmt::format(R"({{"o":{}}})", offset));
}

// The reverse of cursor_for(); nullopt for anything it could not have made. A cursor whose "+"
// arrived as a blank already fails in b64_decode, and paging() turns that into a 400.
std::optional<size_t> offset_of(std::string_view cursor) {
  auto text = b64_decode(cursor);
  if (!text || !text->starts_with(kCursorLead)) return std::nullopt;
  text->erase(0, kCursorLead.size());
  // With exceptions turned off, a parse error gives a discarded value, for which is_object() is
  // false, so the next line covers broken JSON as well.
  json v = json::parse(*text, nullptr, false);
  if (!v.is_object() || !v.contains("o") || !v["o"].is_number_unsigned()) return std::nullopt;
  return v["o"].get<size_t>();
}

Reply reply_json(int status, const ojson& body) { return Reply::text(status, body.dump(), "application/json"); }

// The text of the "error" field in the REST API's error bodies. A status without a case still gets
// a usable body, with "Error".
const char* reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// The categories the fake knows, with stable ids.
struct Game {
  const char* id;
  const char* name;
};
// The top list is answered in this order. A channel's game has to match a name here exactly, case
// included, to get the id beside it; otherwise game_id() makes one up.
const Game kGames[] = {
    {"509658", "Just Chatting"},
    {"27471", "Minecraft"},
    {"743", "Chess"},
    {"1469308723", "Software and Game Development"},
    {"21779", "League of Legends"},
    {"32982", "Grand Theft Auto V"},
    {"516575", "VALORANT"},
    {"26936", "Music"},
    {"509663", "Special Events"},
    {"490100", "Lethal Company"},
    {"27284", "Retro"},
    {"512980", "Fall Guys"},
};

// A channel without a category has an empty id, not a made-up one.
std::string game_id(const std::string& name) {
  if (name.empty()) return "";
  for (const auto& g : kGames) {
    if (name == g.name) return g.id;
  }
  // An unknown category still gets a stable id of its own.
  return std::to_string(900000 + std::hash<std::string>{}(name) % 99999);
}

// One entry in the queue of a method and path; take_script() hands it out and counts it down.
struct Script {
  std::optional<Reply> reply;  // none: the world's answer, delayed
  // Counts only without a reply: a scripted reply brings its own delay.
  std::chrono::milliseconds delay{0};
  int times = 1;  // -1: for ever
};

// One sign-in by device code, from the request for a code until it is done. Finished ones stay in
// the list, so a second use of a code is answered like an unknown code.
struct Device {
  std::string device_code;
  std::string user_code;
  std::string scopes;
  std::chrono::steady_clock::time_point expires;
  // Polls answered with "pending" or "slow down", which is what approve_after is compared with.
  int polls = 0;
  bool approved = false;
  bool done = false;  // tokens issued, or refused for good
};

// What dispatch() checks before a handler runs. Helix wants the client id and bearer token
// headers, and the route's scope; OAuth wants the client_id form field; Open and Control want
// nothing. Control routes also differ in that they take no scripted answers.
enum class Guard { Helix, OAuth, Open, Control };

}  // namespace

namespace answers {

// The REST API's error body, with "error" derived from the status. The sign-in host has a shape of
// its own, made by oauth_error().
Reply error(int status, std::string message) {
  return reply_json(status, ojson{{"error", reason(status)}, {"status", status}, {"message", std::move(message)}});
}

// The text goes out as given, without being parsed here, so a test decides on every byte of the
// body.
Reply json(int status, const std::string& json_text) { return Reply::text(status, json_text, "application/json"); }

Reply no_content() { return Reply::empty(204); }

// For a client that expects JSON whatever the status: the body is HTML and is labelled as such.
Reply not_json(int status) {
  return Reply::text(status, "<html><body><h1>Service temporarily unavailable</h1></body></html>", "text/html");
}

// Sets all three limit headers itself. dispatch() adds just those that are missing, so these
// values reach the client even on a REST path.
Reply rate_limited(int64_t reset_epoch_seconds) {
  Reply r = error(429, "");
  r.headers.emplace_back("Ratelimit-Limit", "800");
  r.headers.emplace_back("Ratelimit-Remaining", "0");
  r.headers.emplace_back("Ratelimit-Reset", std::to_string(reset_epoch_seconds));
  return r;
}

// Nothing waits here: the delay is a field of the reply, and the server waits it out after
// dispatch() has let go of the lock. It replaces a delay set earlier.
Reply slow(Reply reply, std::chrono::milliseconds delay) {
  reply.delay = delay;
  return reply;
}

}  // namespace answers

// The server with the world it answers from. Handlers run with `mutex` held by dispatch() and must
// not lock it again, as std::mutex is not recursive. image() is the exception: it is called before
// the lock is taken and locks for itself.
struct FakeService::Impl {
  using Handler = Reply (Impl::*)(const RecordedRequest&);
  // Method and path are compared as whole strings, so a path with a variable part cannot be a
  // route; dispatch() handles images ahead of the table for that reason.
  struct Route {
    const char* method;
    const char* path;
    Guard guard;
    const char* scope;  // the scope the token needs, or null
    Handler handler;
  };
  static const Route kRoutes[];

  // Not part of the world: reset_world() leaves it alone, so what control_device() changes here
  // outlasts a reset.
  Options options;
  testsupport::HttpServer server;

  mutable std::mutex mutex;  // the world below
  std::vector<Channel> channels;
  std::string access_token;
  std::string refresh_token;
  // 1 stands for the first pair, which has no number in its text; the first renewal makes the pair
  // that ends in "-2".
  int token_serial = 1;
  // The token's text stays the same when it expires; this flag alone makes the checks refuse it,
  // until issue_new_tokens() clears it.
  bool access_expired = false;
  // Separated by single blanks. They belong to the world and not to one token, so a renewed pair
  // keeps them, and a finished device sign-in replaces them.
  std::string scopes;
  // In the order of issue; pending_device() looks at the last one. Adding a device can move the
  // others, so a pointer into this list must not be kept.
  std::vector<Device> devices;
  int device_serial = 0;
  // A negative number turns automatic approval off; 0 approves at the first poll.
  int approve_after = -1;
  // Answers forced on the next polls, in order, each with the number of times it is still to be
  // given.
  std::deque<std::pair<std::string, int>> device_script;
  // The key must be built exactly as dispatch() builds it, with one blank and without the query.
  std::map<std::string, std::deque<Script>> scripts;  // "METHOD /path"
  // Clips with the moment from which GET /clips shows them: the service
  // makes a new clip in the background, so it shows up a little later.
  struct StoredClip {
    ojson record;
    // On the steady clock. A default value lies at that clock's epoch, so the clip shows at once.
    std::chrono::steady_clock::time_point visible_from;
  };
  std::vector<StoredClip> clips;
  int clip_serial = 0;
  std::chrono::milliseconds new_clip_delay = kNewClipDelay;
  // Follows and unfollows that the service shows only after a few checks:
  // channel id -> (followed, checks until it shows).
  std::map<std::string, std::pair<bool, int>> pending_follows;
  size_t page_cap = 0;  // rows per list page at most; 0: as many as asked for

  std::string base() const { return server.base_url(); }
  std::string img(const std::string& rest) const { return base() + "/img/" + rest; }

  // --- the world (call with the lock held) ------------------------------
  void reset_world();
  // The pointer is good until the list changes: adding a channel may move them all. Ids are
  // compared exactly, logins in find_login() without regard to ASCII case.
  Channel* find(const std::string& id) {
    for (auto& c : channels) {
      if (c.id == id) return &c;
    }
    return nullptr;
  }
  Channel* find_login(const std::string& login) {
    std::string want = lower(login);
    for (auto& c : channels) {
      if (lower(c.login) == want) return &c;
    }
    return nullptr;
  }
  // Replaces both tokens at once, so whoever still holds the old pair can neither call the API nor
  // renew it.
  void issue_new_tokens() {
    ++token_serial;
    access_token = fmt::format("{}-{}", kAccessToken, token_serial);
    refresh_token = fmt::format("{}-{}", kRefreshToken, token_serial);
    access_expired = false;
  }
  ojson token_answer() const {
    ojson scope = ojson::array();
    std::string_view rest = scopes;
    while (!rest.empty()) {
      // Splits at blanks. An empty piece, from two blanks in a row, has sp == 0 and is left out;
      // for the last piece sp is npos, and substr then takes the whole rest.
      size_t sp = rest.find(' ');
      if (sp != 0) scope.push_back(std::string(rest.substr(0, sp)));
      if (sp == std::string_view::npos) break;
      rest.remove_prefix(sp + 1);
    }
    return ojson{{"access_token", access_token},
                 {"expires_in", 14400},
                 {"refresh_token", refresh_token},
                 {"scope", scope},
                 {"token_type", "bearer"}};
  }
  bool has_scope(std::string_view scope) const {
    // The blanks on both sides make this a search for whole words: with "user:read:follows"
    // granted, "user:read" is not found.
    return (" " + scopes + " ").find(" " + std::string(scope) + " ") != std::string::npos;
  }

  // --- record shapes ----------------------------------------------------
  ojson user_json(const Channel& c) const {
    // The type follows from the followers: 1000 and more is a partner, 50 to 999 an affiliate,
    // fewer neither. So chess_kuningatar with 880 is an affiliate, and pikkukanava with 4 has an
    // empty type.
    return ojson{{"id", c.id},
                 {"login", c.login},
                 {"display_name", c.name},
                 {"type", ""},
                 {"broadcaster_type", c.followers >= 1000 ? "partner"
                                      : c.followers >= 50 ? "affiliate"
                                                          : ""},
                 {"description", c.description},
                 {"profile_image_url", img("profile/" + c.login + ".png")},
                 {"offline_image_url", img("offline/" + c.login + ".png")},
                 {"view_count", 0},
                 {"created_at", "2016-03-01T10:00:00Z"}};
  }
  ojson stream_json(const Channel& c) const {
    // The "40" prefix is repeated as "stream_id" in videos(), which ties a recording to its
    // channel's stream; change both together. The "{width}x{height}" below reaches the client
    // literally, for it to fill in.
    return ojson{{"id", "40" + c.id},
                 {"user_id", c.id},
                 {"user_login", c.login},
                 {"user_name", c.name},
                 {"game_id", game_id(c.game)},
                 {"game_name", c.game},
                 {"type", "live"},
                 {"title", c.title},
                 {"tags", ojson::array({c.language == "fi" ? "Suomi" : "English"})},
                 {"viewer_count", c.viewers},
                 {"started_at", c.started_at},
                 {"language", c.language},
                 {"thumbnail_url", img("previews/live_user_" + c.login + "-{width}x{height}.jpg")},
                 {"tag_ids", ojson::array()},
                 {"is_mature", false}};
  }
  ojson game_json(const Game& g) const {
    // In a format string doubled braces come out single: the address ends in
    // "743-{width}x{height}.jpg" for Chess.
    return ojson{{"id", g.id},
                 {"name", g.name},
                 {"box_art_url", img(fmt::format("boxart/{}-{{width}}x{{height}}.jpg", g.id))},
                 {"igdb_id", ""}};
  }

  // --- helpers for the REST handlers ------------------------------------
  // "first" and "after" of a list request; a reply when they are malformed.
  std::variant<std::pair<size_t, size_t>, Reply> paging(const RecordedRequest& req, size_t default_first = 20) const {
    // Gives the offset and the number of rows. Four digits at most keep std::stoul from
    // overflowing; "0", "101", "-1" and an empty value are all refused with a 400.
    size_t first = default_first;
    if (auto f = req.query_value("first")) {
      bool digits = !f->empty() && f->size() <= 4 && f->find_first_not_of("0123456789") == std::string::npos;
      if (!digits || std::stoul(*f) < 1 || std::stoul(*f) > 100) {
        return answers::error(400, "The parameter \"first\" was malformed: the value must be between 1 and 100");
      }
      first = std::stoul(*f);
    }
    size_t offset = 0;
    if (auto after = req.query_value("after")) {
      // An empty cursor means the first page, as a missing one does.
      if (!after->empty()) {
        auto o = offset_of(*after);
        if (!o) return answers::error(400, "The parameter \"after\" was malformed");
        offset = *o;
      }
    }
    return std::pair{offset, first};
  }
  // One page of `items`, with a cursor while more follow.
  Reply page(const RecordedRequest& req, const std::vector<ojson>& items, std::optional<uint64_t> total = std::nullopt,
             size_t default_first = 20) const {
    // 45 items read 20 at a time give cursors for 20 and 40, then five rows with an empty
    // "pagination" object, which is how a client sees the end. An offset past the end is no error:
    // it gives no rows and no cursor.
    auto p = paging(req, default_first);
    if (auto* bad = std::get_if<Reply>(&p)) return *bad;
    auto [offset, first] = std::get<std::pair<size_t, size_t>>(p);
    // After the check of "first" and before the cursor is made, so the next page starts where this
    // one really stopped: 20 asked for with a cap of 5 gives a cursor for 5. Clients therefore
    // have to follow the cursor, not count rows.
    if (page_cap > 0) first = std::min(first, page_cap);
    ojson data = ojson::array();
    for (size_t i = offset; i < items.size() && i < offset + first; ++i) data.push_back(items[i]);
    ojson body;
    if (total) body["total"] = *total;
    body["data"] = std::move(data);
    body["pagination"] = ojson::object();
    if (offset + first < items.size()) body["pagination"]["cursor"] = cursor_for(offset + first);
    return reply_json(200, body);
  }
  static std::optional<Reply> at_most_100(const RecordedRequest& req, const char* key) {
    // Counted for each key by itself: 100 ids together with 100 logins pass.
    if (req.query_values(key).size() > 100) {
      return answers::error(
          400, fmt::format("The parameter \"{}\" was malformed: the number of values must be at most 100", key));
    }
    return std::nullopt;
  }
  // user_id must be the token's owner; another id is refused as the
  // service documents it, with 401.
  static std::optional<Reply> own_user_id(const RecordedRequest& req) {
    // Like the other checks that return an optional reply, a value means "refuse with this" and
    // nullopt means "go on".
    auto id = req.query_value("user_id");
    if (!id || id->empty()) return answers::error(400, "Missing required parameter \"user_id\"");
    if (*id != kUserId)
      return answers::error(401, "The ID in user_id must match the user ID found in the access token.");
    return std::nullopt;
  }

  // --- REST API ---------------------------------------------------------
  Reply users(const RecordedRequest& req) {
    if (auto bad = at_most_100(req, "id")) return *bad;
    if (auto bad = at_most_100(req, "login")) return *bad;
    auto ids = req.query_values("id");
    auto logins = req.query_values("login");
    // One malformed login fails the whole lookup, while a well-formed one that nobody has is just
    // left out of the answer. Empty values are let through here.
    if (std::any_of(logins.begin(), logins.end(), [](const auto& l) { return !l.empty() && !well_formed_login(l); })) {
      return answers::error(400, "Invalid login names, emails or IDs in request");
    }
    ojson data = ojson::array();
    if (ids.empty() && logins.empty()) {
      // Without a filter the answer is the token's owner. The dereference needs the user's own
      // channel in the world, which clear_channels() keeps.
      data.push_back(user_json(*find(kUserId)));
    } else {
      // A channel named twice, say by its id and by its login, is listed once, at its first place.
      // Ids come before logins, whatever their order in the query.
      std::vector<const Channel*> seen;
      auto add = [&](const Channel* c) {
        if (c && std::find(seen.begin(), seen.end(), c) == seen.end()) {
          seen.push_back(c);
          data.push_back(user_json(*c));
        }
      };
      for (const auto& id : ids) add(find(id));
      for (const auto& login : logins) add(find_login(login));
    }
    return reply_json(200, ojson{{"data", data}});
  }

  Reply streams(const RecordedRequest& req) {
    if (auto bad = at_most_100(req, "user_id")) return *bad;
    if (auto bad = at_most_100(req, "user_login")) return *bad;
    auto ids = req.query_values("user_id");
    auto logins = req.query_values("user_login");
    auto games = req.query_values("game_id");
    auto languages = req.query_values("language");
    std::vector<const Channel*> live;
    for (const auto& c : channels) {
      if (!c.live) continue;
      // Ids and logins widen each other: matching either is enough. Game and language below then
      // narrow that set. A filter that is missing lets every live channel through.
      if (!ids.empty() || !logins.empty()) {
        bool by_id = std::find(ids.begin(), ids.end(), c.id) != ids.end();
        bool by_login = std::any_of(logins.begin(), logins.end(),
                                    [&](const auto& l) { return lower(l) == lower(c.login); });
        if (!by_id && !by_login) continue;
      }
      if (!games.empty() && std::find(games.begin(), games.end(), game_id(c.game)) == games.end()) continue;
      if (!languages.empty() && std::find(languages.begin(), languages.end(), c.language) == languages.end()) continue;
      live.push_back(&c);
    }
    // Stable, so channels with equal viewers keep the world's order; otherwise a row could move
    // between two page requests and be seen twice or missed.
    std::stable_sort(live.begin(), live.end(), [](auto* a, auto* b) { return a->viewers > b->viewers; });
    std::vector<ojson> items;
    for (auto* c : live) items.push_back(stream_json(*c));
    return page(req, items);
  }

  Reply streams_followed(const RecordedRequest& req) {
    if (auto bad = own_user_id(req)) return *bad;
    std::vector<const Channel*> live;
    for (const auto& c : channels) {
      if (c.live && c.followed) live.push_back(&c);
    }
    std::stable_sort(live.begin(), live.end(), [](auto* a, auto* b) { return a->viewers > b->viewers; });
    std::vector<ojson> items;
    for (auto* c : live) items.push_back(stream_json(*c));
    // The page size without "first" is 100 here, not the 20 of the other lists.
    return page(req, items, std::nullopt, 100);
  }

  Reply channels_followed(const RecordedRequest& req) {
    if (auto bad = own_user_id(req)) return *bad;
    auto broadcaster = req.query_value("broadcaster_id");
    if (broadcaster) {
      auto pending = pending_follows.find(*broadcaster);
      // Only checks that name the channel count down; a request for the whole list does not. With
      // 3 checks set, the first two still show the old state, and the third brings the count to 0,
      // applies the change and shows it. 0 and 1 both mean the very next check.
      if (pending != pending_follows.end() && --pending->second.second <= 0) {
        if (Channel* c = find(*broadcaster)) c->followed = pending->second.first;
        pending_follows.erase(pending);
      }
    }
    std::vector<ojson> items;
    // "total" counts every channel the user follows, also when the
    // broadcaster_id filter leaves one row or none.
    uint64_t total = 0;
    for (const auto& c : channels) {
      if (!c.followed) continue;
      ++total;
      if (broadcaster && c.id != *broadcaster) continue;
      items.push_back(ojson{{"broadcaster_id", c.id},
                            {"broadcaster_login", c.login},
                            {"broadcaster_name", c.name},
                            {"followed_at", "2023-01-15T10:00:00Z"}});
    }
    return page(req, items, total);
  }

  Reply channels_followers(const RecordedRequest& req) {
    auto broadcaster = req.query_value("broadcaster_id");
    if (!broadcaster || broadcaster->empty())
      return answers::error(400, "Missing required parameter \"broadcaster_id\"");
    // An unknown broadcaster is not an error but has a total of 0. The rows are empty for every
    // channel, the user's own too.
    const Channel* c = find(*broadcaster);
    // Only the broadcaster and its moderators see who follows; others the total.
    return page(req, {}, c ? c->followers : 0);
  }

  Reply videos(const RecordedRequest& req) {
    auto user = req.query_value("user_id");
    if (!user && !req.query_value("id") && !req.query_value("game_id")) {
      return answers::error(400, "Missing required parameter \"user_id\", \"id\" or \"game_id\"");
    }
    // A missing type means "all". Types other than "all" and "archive" give an empty list, as the
    // one kind of video here is a recorded broadcast.
    std::string type = req.query_value("type").value_or("all");
    std::vector<ojson> items;
    const Channel* c = user ? find(*user) : nullptr;
    // At most one recording per channel, of its last broadcast. An empty last_live, as the user's
    // own channel starts with, means there is none. Without user_id, c is null and a lookup by id
    // or game gets an empty list.
    if (c && !c->last_live.empty() && (type == "all" || type == "archive")) {
      items.push_back(ojson{{"id", "70" + c->id},
                            {"stream_id", "40" + c->id},
                            {"user_id", c->id},
                            {"user_login", c->login},
                            {"user_name", c->name},
                            {"title", c->title},
                            {"description", ""},
                            {"created_at", c->last_live},
                            {"published_at", c->last_live},
                            {"url", base() + "/videos/70" + c->id},
                            {"thumbnail_url", img("videos/70" + c->id + "-%{width}x%{height}.jpg")},
                            {"viewable", "public"},
                            {"view_count", 120},
                            {"language", c->language},
                            {"type", "archive"},
                            {"duration", "3h2m1s"},
                            {"muted_segments", nullptr}});
    }
    return page(req, items);
  }

  // Takes the channel's name, game and language as they are now; the stored record does not follow
  // later changes of the channel. The creator is the signed-in user in every clip, also in those
  // of the starting world.
  ojson clip_json(const Channel& c, const std::string& id, const std::string& title, uint64_t views, double duration,
                  const std::string& created_at) const {
    return ojson{{"id", id},
                 {"url", "https://clips.twitch.tv/" + id},
                 {"embed_url", "https://clips.twitch.tv/embed?clip=" + id},
                 {"broadcaster_id", c.id},
                 {"broadcaster_name", c.name},
                 {"creator_id", kUserId},
                 {"creator_name", kUserName},
                 {"video_id", ""},
                 {"game_id", game_id(c.game)},
                 {"language", c.language},
                 {"title", title},
                 {"view_count", views},
                 {"created_at", created_at},
                 {"thumbnail_url", img("clips/" + id + "-480x272.jpg")},
                 {"duration", duration},
                 {"vod_offset", nullptr},
                 {"is_featured", false}};
  }

  // A few clips of every channel, with view counts in no order, so that a
  // list sorted by views shows it.
  void add_world_clips() {
    // The channel's index is added to each count. For revontuli, index 1, the clips have 38, 5211
    // and 481 views, so the sorted list reads Clip2, Clip3, Clip1.
    static constexpr uint64_t kViews[] = {37, 5210, 480};
    const auto now = std::chrono::system_clock::now();
    for (size_t n = 0; n < channels.size(); ++n) {
      const Channel& c = channels[n];
      if (c.id == kUserId) continue;
      for (size_t k = 0; k < std::size(kViews); ++k) {
        std::string id = fmt::format("{}Clip{}", c.login, k + 1);
        // Clip1 is a day old, Clip2 two and Clip3 three, each plus one hour per channel index, so
        // clips of different channels do not share a time either.
        auto made = now - std::chrono::hours(24 * (k + 1) + n);
        // The default time point makes these clips visible from the start, unlike those made by
        // clips_post().
        clips.push_back(StoredClip{clip_json(c, id, fmt::format("{} #{}", c.name, k + 1), kViews[k] + n,
                                             10.0 + 5.0 * double(k), rfc3339(made)),
                                   std::chrono::steady_clock::time_point{}});
      }
    }
  }

  Reply clips_get(const RecordedRequest& req) {
    auto broadcaster = req.query_value("broadcaster_id");
    auto ids = req.query_values("id");
    if (!broadcaster && ids.empty())
      return answers::error(400, "Missing required parameter \"broadcaster_id\", \"id\" or \"game_id\"");
    const auto now = std::chrono::steady_clock::now();
    std::vector<ojson> items;
    for (const auto& clip : clips) {
      // A clip still being made is left out even when it is asked for by its id, so a client has
      // to ask again until it appears.
      if (clip.visible_from > now) continue;
      const ojson& r = clip.record;
      // When both are given, a clip must satisfy both the broadcaster and the list of ids.
      if (broadcaster && r["broadcaster_id"] != *broadcaster) continue;
      if (!ids.empty() && std::find(ids.begin(), ids.end(), r["id"].get<std::string>()) == ids.end()) continue;
      items.push_back(r);
    }
    // The service lists a broadcaster's clips by views, most viewed first.
    std::stable_sort(items.begin(), items.end(), [](const ojson& a, const ojson& b) {
      return a["view_count"].get<uint64_t>() > b["view_count"].get<uint64_t>();
    });
    return page(req, items);
  }

  Reply clips_post(const RecordedRequest& req) {
    auto broadcaster = req.query_value("broadcaster_id");
    if (!broadcaster || broadcaster->empty())
      return answers::error(400, "Missing required parameter \"broadcaster_id\"");
    const Channel* c = find(*broadcaster);
    // An unknown channel is a 400 and an offline one a 404, so a client can tell the two apart.
    if (!c) return answers::error(400, "Invalid broadcaster_id");
    if (!c->live) return answers::error(404, "Clipping is not possible for an offline channel.");
    // Numbered from 1 again after a reset, so a test can tell the first id: "FakeClip1".
    std::string id = fmt::format("FakeClip{}", ++clip_serial);
    std::string title = req.query_value("title").value_or(c->title);
    double duration = 30;
    if (auto d = req.query_value("duration")) {
      try {
        // std::stod throws both for text that is no number and for a number out of range; either
        // becomes a 400 here instead of leaving the handler as an exception.
        duration = std::stod(*d);
      } catch (...) {
        return answers::error(400, "The parameter \"duration\" was malformed");
      }
    }
    // The reply below names the clip at once with a 202, while GET /clips hides it until
    // new_clip_delay has passed. The delay is fixed now: a later change of the setting does not
    // touch this clip.
    clips.push_back(StoredClip{clip_json(*c, id, title, 0, duration, rfc3339(std::chrono::system_clock::now())),
                               std::chrono::steady_clock::now() + new_clip_delay});
    return reply_json(
        202,
        ojson{{"data", ojson::array({ojson{{"id", id}, {"edit_url", "https://clips.twitch.tv/" + id + "/edit"}}})}});
  }

  Reply games_top(const RecordedRequest& req) {
    std::vector<ojson> items;
    for (const auto& g : kGames) items.push_back(game_json(g));
    return page(req, items);
  }

  Reply search_categories(const RecordedRequest& req) {
    auto query = req.query_value("query");
    if (!query || query->empty()) return answers::error(400, "Missing required parameter \"query\"");
    std::vector<ojson> items;
    for (const auto& g : kGames) {
      // Any part of the name will do, so "craft" finds Minecraft; search_channels() matches the
      // start alone.
      if (!contains_ci(g.name, *query)) continue;
      // The search answers box art already sized, where the top list has
      // the size template.
      ojson item = game_json(g);
      item["box_art_url"] = img(fmt::format("boxart/{}-52x72.jpg", g.id));
      items.push_back(std::move(item));
    }
    return page(req, items);
  }

  Reply search_channels(const RecordedRequest& req) {
    auto query = req.query_value("query");
    if (!query || query->empty()) return answers::error(400, "Missing required parameter \"query\"");
    // A missing parameter compares unequal to "true" and so means false; "1" or "True" mean false
    // as well.
    bool live_only = req.query_value("live_only") == "true";
    std::vector<ojson> items;
    for (const auto& c : channels) {
      // The service matches the start of the login, not any part of it.
      if (!starts_with_ci(c.login, *query)) continue;
      if (live_only && !c.live) continue;
      items.push_back(ojson{{"broadcaster_language", c.language},
                            {"broadcaster_login", c.login},
                            {"display_name", c.name},
                            {"game_id", game_id(c.game)},
                            {"game_name", c.game},
                            {"id", c.id},
                            {"is_live", c.live},
                            {"tag_ids", ojson::array()},
                            {"tags", ojson::array()},
                            {"thumbnail_url", img("profile/" + c.login + ".png")},
                            {"title", c.title},
                            {"started_at", c.live ? c.started_at : ""}});
    }
    return page(req, items);
  }

  Reply moderation_channels(const RecordedRequest& req) {
    if (auto bad = own_user_id(req)) return *bad;
    std::vector<ojson> items;
    for (const auto& c : channels) {
      if (c.moderated) {
        items.push_back(ojson{{"broadcaster_id", c.id}, {"broadcaster_login", c.login}, {"broadcaster_name", c.name}});
      }
    }
    return page(req, items);
  }

  // --- sign-in host -----------------------------------------------------
  static Reply oauth_error(std::string message) {
    // The sign-in host's errors are all a 400 and have no "error" field, so a client must tell
    // them apart by "message".
    return reply_json(400, ojson{{"status", 400}, {"message", std::move(message)}});
  }

  Reply device(const RecordedRequest& req) {
    ++device_serial;
    Device d;
    d.device_code = fmt::format("fake-device-code-{}", device_serial);
    // Eight capital letters, like the service's.
    std::string code;
    // The multiplication wraps around at 32 bits and scatters neighbouring serials, so two codes
    // in a row look different, yet each serial has the same code in every run. The first code
    // starts with "DS".
    uint32_t n = static_cast<uint32_t>(device_serial) * 2654435761u;
    for (int i = 0; i < 8; ++i) {
      code.push_back(static_cast<char>('A' + n % 26));
      // Dividing by 26 alone would use up a 32-bit number within seven steps and make the last
      // letter an 'A' every time; the added term, different at each step, prevents that.
      n = n / 26 + 7919u * static_cast<uint32_t>(i + 1);
    }
    d.user_code = code;
    // Kept with the code and put in force by device_grant() only when the sign-in succeeds.
    d.scopes = req.form_value("scopes").value_or("");
    // Fixed at issue: a later change of the option holds for new codes, not for this one.
    d.expires = std::chrono::steady_clock::now() + std::chrono::seconds(options.device_expires_in);
    devices.push_back(d);
    return reply_json(200, ojson{{"device_code", d.device_code},
                                 {"expires_in", options.device_expires_in},
                                 {"interval", options.device_interval},
                                 {"user_code", d.user_code},
                                 {"verification_uri", base() + "/activate?public=true&device-code=" + d.user_code}});
  }

  Reply token(const RecordedRequest& req) {
    // A missing grant type is treated like an unknown one.
    std::string grant = req.form_value("grant_type").value_or("");
    if (grant == "urn:ietf:params:oauth:grant-type:device_code") return device_grant(req);
    if (grant == "refresh_token") return refresh_grant(req);
    return oauth_error("unsupported_grant_type");
  }

  Reply device_grant(const RecordedRequest& req) {
    std::string code = req.form_value("device_code").value_or("");
    auto it = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.device_code == code; });
    // Comes first, so a code that is unknown or finished does not use up a scripted answer.
    if (it == devices.end() || it->done) return oauth_error("invalid device code");
    // Scripted answers go before expiry and approval: while one is left, even an approved code
    // gets no tokens.
    if (!device_script.empty()) {
      auto& [message, times] = device_script.front();
      // A copy, because `message` refers into the queue's front element, which pop_front() on the
      // next line may destroy.
      std::string m = message;
      if (times > 0 && --times == 0) device_script.pop_front();
      // These two answers are final and finish the code, so the next poll gets "invalid device
      // code". The pair on the next line counts towards approve_after; any other message leaves
      // the code as it was.
      if (m == "expired_token" || m == "access_denied") it->done = true;
      if (m == "authorization_pending" || m == "slow_down") ++it->polls;
      return oauth_error(m);
    }
    // The service does not speak RFC 8628 here: an expired code gets the
    // same answer as an unknown or used one.
    if (std::chrono::steady_clock::now() > it->expires) {
      it->done = true;
      return oauth_error("invalid device code");
    }
    // With approve_after at 2, the first two polls are answered "authorization_pending" and the
    // third gets the tokens. Approval by the user works at the next poll, whatever the count.
    if (it->approved || (approve_after >= 0 && it->polls >= approve_after)) {
      it->done = true;
      // While the current pair still works, the sign-in hands out that same pair, so a token a
      // test read before stays valid. Only an expired one is replaced.
      if (access_expired) issue_new_tokens();
      // Before token_answer(), which lists the scopes now in force. They replace the old ones, so
      // signing in with fewer scopes takes rights away.
      scopes = it->scopes;
      return reply_json(200, token_answer());
    }
    ++it->polls;
    return oauth_error("authorization_pending");
  }

  // GET /oauth2/validate with "Authorization: OAuth <token>": who the token
  // belongs to and how long it lasts, or 401 for a token that no longer
  // works.
  Reply validate(const RecordedRequest& req) {
    auto auth = req.header("authorization");
    if (!auth || auth->empty())
      return reply_json(401, ojson{{"status", 401}, {"message", "missing authorization token"}});
    std::string_view value = *auth;
    // The scheme here is "OAuth", where the REST API wants "Bearer". The test of the start comes
    // first, as it guarantees the six characters that substr(6) skips.
    if (!value.starts_with("OAuth ") || value.substr(6) != access_token || access_expired) {
      return reply_json(401, ojson{{"status", 401}, {"message", "invalid access token"}});
    }
    // Goes through token_answer() so that the list is split the same way as in the token replies.
    ojson scope = token_answer()["scope"];
    return reply_json(200, ojson{{"client_id", options.client_id},
                                 {"login", kUserLogin},
                                 {"scopes", scope},
                                 {"user_id", kUserId},
                                 {"expires_in", 14400}});
  }

  Reply refresh_grant(const RecordedRequest& req) {
    // A missing field compares unequal to the token and is refused too. Whether the access token
    // has expired plays no part: renewing works before and after.
    if (req.form_value("refresh_token") != refresh_token) return oauth_error("Invalid refresh token");
    // Refresh tokens are for one use: the old pair stops working.
    issue_new_tokens();
    return reply_json(200, token_answer());
  }

  // The code issued last, while it waits; older codes count as abandoned.
  Device* pending_device() {
    // A code past its time still counts as waiting until a poll finds it expired and marks it
    // done.
    if (devices.empty() || devices.back().done) return nullptr;
    return &devices.back();
  }

  Reply activate_page(const RecordedRequest&) {
    Device* d = pending_device();
    std::string code = d ? d->user_code : "";
    return Reply::text(200,
                       fmt::format("<!doctype html><html><head><meta charset=\"utf-8\"><title>Activate</title></head>"
                                   "<body><h1>Activate a device</h1><p id=\"code\">{}</p>"
                                   "<form method=\"post\" action=\"/activate\"><button id=\"approve\">Approve</button>"
                                   "</form></body></html>",
                                   code.empty() ? "No code is waiting." : code),
                       "text/html; charset=utf-8");
  }

  Reply activate_post(const RecordedRequest&) {
    Device* d = pending_device();
    // Only marks the code; the tokens are handed out at the program's next poll, by
    // device_grant(). The form sends no code, so it is the latest one that gets approved.
    if (d) d->approved = true;
    return Reply::text(200,
                       d ? "<!doctype html><p>Approved. You can close this window.</p>"
                         : "<!doctype html><p>No code is waiting.</p>",
                       "text/html; charset=utf-8");
  }

  // Profile pictures are drawn avatars (the channel's initial on a colour
  // of its own), so that screenshots of the program look like the real
  // thing; every other image is one pixel.
  Reply image(const RecordedRequest& req) {
    constexpr std::string_view profile = "/img/profile/";
    Reply r;
    if (req.path.starts_with(profile) && req.path.ends_with(".png")) {
      // What is left between the prefix and the four characters of ".png":
      // "/img/profile/revontuli.png" has 26 characters, 13 of them prefix, so 26 - 13 - 4 = 9
      // remain.
      std::string login = req.path.substr(profile.size(), req.path.size() - profile.size() - 4);
      std::string name = login;
      {
        // Held for the lookup alone; the name is copied out, so the drawing runs without it. A
        // login nobody has is drawn with the login itself as the name.
        std::lock_guard lock(mutex);
        if (Channel* c = find_login(login)) name = c->name;
      }
      // The address ends in .png but the body is SVG, so a client has to go by the content type.
      r = Reply::text(200, avatar_svg(login, name), "image/svg+xml");
    } else {
      r = Reply::text(200, pixel_png(), "image/png");
    }
    r.headers.emplace_back("Cache-Control", "max-age=3600");
    return r;
  }

  // --- the chat's emote add-ons ------------------------------------------
  // Stands in for the add-on loader that every chat view fetches: a small
  // script that marks the page and reports to the fake that it ran, with
  // the page's address, so a test sees it in the recorded requests.
  Reply emote_script(const RecordedRequest&) {
    // The script passes through fmt::format, so its own braces are doubled; the single "{}" takes
    // the server's address, known only while it runs.
    Reply r = Reply::text(
        200,
        fmt::format("(function () {{\n"
                    "  document.documentElement.setAttribute(\"data-emote-addons\", \"fake\");\n"
                    "  var report = \"{}/emote-addons/ran?page=\" + encodeURIComponent(location.href);\n"
                    "  try {{ fetch(report, {{ mode: \"no-cors\" }}); }} catch (e) {{}}\n"
                    "}})();\n",
                    base()),
        "application/javascript; charset=utf-8");
    r.headers.emplace_back("Access-Control-Allow-Origin", "*");
    return r;
  }
  Reply emote_ran(const RecordedRequest&) {
    Reply r = Reply::empty(204);
    r.headers.emplace_back("Access-Control-Allow-Origin", "*");
    return r;
  }

  // --- control API ------------------------------------------------------
  Reply control_reset(const RecordedRequest&) {
    // Calls reset_world() directly because dispatch() already holds the lock; FakeService::reset()
    // would try to take it a second time.
    reset_world();
    server.clear_requests();
    return reply_json(200, ojson{{"ok", true}});
  }

  Reply control_channel(const RecordedRequest& req) {
    auto id = req.form_value("id");
    if (!id || id->empty()) return answers::error(400, "id is required");
    Channel* c = find(*id);
    if (!c) {
      auto login = req.form_value("login");
      // Only a new channel needs a login; for a known id the fields that are missing keep their
      // values.
      if (!login || login->empty()) return answers::error(400, "login is required for a new channel");
      Channel fresh;
      fresh.id = *id;
      fresh.login = *login;
      fresh.name = *login;
      channels.push_back(fresh);
      c = &channels.back();
    }
    // Returns false for a malformed value only. A missing one leaves the field as it is and counts
    // as fine.
    auto flag = [&](const char* key, bool& field) -> bool {
      auto v = req.form_value(key);
      if (!v) return true;
      if (*v != "0" && *v != "1") return false;
      field = *v == "1";
      return true;
    };
    // The fields are set on a copy, which replaces the channel after the last check, so a refused
    // request does not leave a half-changed record.
    Channel next = *c;
    if (auto v = req.form_value("login")) next.login = *v;
    if (auto v = req.form_value("name")) next.name = *v;
    if (auto v = req.form_value("title")) next.title = *v;
    if (auto v = req.form_value("game")) next.game = *v;
    bool was_live = next.live;
    bool was_followed = next.followed;
    if (!flag("followed", next.followed) || !flag("live", next.live)) {
      return answers::error(400, "followed and live take 0 or 1");
    }
    if (auto v = req.form_value("follow_after")) {
      // The follow check sees the new "followed" only from its n-th call on.
      if (v->empty() || v->find_first_not_of("0123456789") != std::string::npos || v->size() > 6) {
        return answers::error(400, "follow_after takes a number of checks");
      }
      // The new state waits in pending_follows while the record goes back to the old one;
      // channels_followed() applies it after that many checks. At most six digits keep std::stoi
      // within range.
      pending_follows[next.id] = {next.followed, std::stoi(*v)};
      next.followed = was_followed;
    }
    if (auto v = req.form_value("viewers")) {
      // Eighteen digits fit into 64 bits, so std::stoull cannot overflow.
      if (v->empty() || v->find_first_not_of("0123456789") != std::string::npos || v->size() > 18) {
        return answers::error(400, "viewers takes a non-negative integer");
      }
      next.viewers = std::stoull(*v);
    }
    // Only a change of state moves the times. Going live starts a broadcast now; going offline
    // makes that start the time of the last broadcast, which videos() then shows. A channel that
    // stays live keeps its start.
    if (next.live && !was_live) next.started_at = rfc3339(std::chrono::system_clock::now());
    if (!next.live && was_live) next.last_live = next.started_at;
    *c = next;
    return reply_json(200, ojson{{"id", c->id},
                                 {"login", c->login},
                                 {"name", c->name},
                                 {"followed", c->followed},
                                 {"live", c->live},
                                 {"title", c->title},
                                 {"game", c->game},
                                 {"viewers", c->viewers}});
  }

  Reply control_approve(const RecordedRequest& req) {
    // Two uses: with "after" it sets the number of polls for automatic approval and needs no
    // waiting code; without it, it approves the waiting code or answers 404.
    if (auto after = req.form_value("after")) {
      if (after->empty() || after->find_first_not_of("0123456789") != std::string::npos || after->size() > 6) {
        return answers::error(400, "after takes a number of polls");
      }
      approve_after = std::stoi(*after);
      return reply_json(200, ojson{{"ok", true}});
    }
    Device* d = pending_device();
    if (!d) return answers::error(404, "no device code is waiting");
    d->approved = true;
    return reply_json(200, ojson{{"ok", true}, {"user_code", d->user_code}});
  }

  Reply control_expire(const RecordedRequest&) {
    access_expired = true;
    return reply_json(200, ojson{{"ok", true}});
  }

  Reply control_requests(const RecordedRequest&) {
    // Leaves out the control calls, so reading the list does not change what the next reading
    // shows.
    return Reply::text(200, requests_json(recorded()), "application/json");
  }

  Reply control_script(const RecordedRequest& req) {
    auto method = req.form_value("method").value_or("GET");
    auto path = req.form_value("path");
    if (!path || path->empty() || path->front() != '/') return answers::error(400, "path is required");
    // Gives the fallback when the field is missing and nullopt when it is malformed. Twelve
    // characters at most keep the number within 64 bits.
    auto number = [&](const char* key, int64_t fallback) -> std::optional<int64_t> {
      auto v = req.form_value(key);
      if (!v) return fallback;
      if (v->empty() || v->size() > 12 || v->find_first_not_of("-0123456789") != std::string::npos) return std::nullopt;
      return std::stoll(*v);
    };
    auto status = number("status", 0);
    auto delay_ms = number("delay_ms", 0);
    auto times = number("times", 1);
    auto reset = number("reset", 0);
    // Tests whether the numbers could be read, not whether they are zero: a status of 0 is valid
    // and asks for a delay without a scripted reply.
    if (!status || !delay_ms || !times || !reset)
      return answers::error(400, "status, delay_ms, times and reset take numbers");
    Script s;
    s.times = static_cast<int>(*times);
    if (*status > 0) {
      Reply r = Reply::text(static_cast<int>(*status), req.form_value("body").value_or(""),
                            req.form_value("content_type").value_or("application/json"));
      // A reset time marks the reply as rate limited. On REST paths dispatch() adds the limit
      // header that is missing here.
      if (*reset > 0) {
        r.headers.emplace_back("Ratelimit-Remaining", "0");
        r.headers.emplace_back("Ratelimit-Reset", std::to_string(*reset));
      }
      r.delay = std::chrono::milliseconds(*delay_ms);
      s.reply = std::move(r);
    } else {
      s.delay = std::chrono::milliseconds(*delay_ms);
    }
    // Queued behind earlier scripts for the same method and path. The path is taken without
    // checking that a route exists, as web pages can be scripted too.
    scripts[method + " " + *path].push_back(std::move(s));
    return reply_json(200, ojson{{"ok", true}});
  }

  Reply control_device(const RecordedRequest& req) {
    // A field that is missing or empty leaves its setting alone, so one call can change the
    // interval, the lifetime or the next answers separately.
    if (auto v = req.form_value("interval"); v && !v->empty()) options.device_interval = std::atoi(v->c_str());
    if (auto v = req.form_value("expires_in"); v && !v->empty()) options.device_expires_in = std::atoi(v->c_str());
    if (auto answer = req.form_value("answer"); answer && !answer->empty()) {
      // At least one, as a count of zero would never be counted down and would keep the answer at
      // the front of the queue.
      int times = std::max(1, std::atoi(req.form_value("times").value_or("1").c_str()));
      device_script.emplace_back(*answer, times);
    }
    return reply_json(200, ojson{{"ok", true}});
  }

  std::vector<RecordedRequest> recorded() const {
    std::vector<RecordedRequest> out;
    for (auto& r : server.requests()) {
      // Requests for images and web pages stay in the list, in the order the server recorded them.
      if (!r.path.starts_with("/__control")) out.push_back(std::move(r));
    }
    return out;
  }

  // --- dispatch ---------------------------------------------------------
  Reply dispatch(const RecordedRequest& req);
  // nullopt lets the request through.
  std::optional<Reply> check_helix(const RecordedRequest& req, const char* scope);
  std::optional<Script> take_script(const std::string& key);
};

// A request that matches no line goes to the web pages and then to a 404. The scope column is read
// for Guard::Helix alone; on another guard it would have no effect.
const FakeService::Impl::Route FakeService::Impl::kRoutes[] = {
    // The REST API: add a path with one line here and one handler above.
    {"GET", "/helix/users", Guard::Helix, nullptr, &Impl::users},
    {"GET", "/helix/streams", Guard::Helix, nullptr, &Impl::streams},
    {"GET", "/helix/streams/followed", Guard::Helix, "user:read:follows", &Impl::streams_followed},
    {"GET", "/helix/channels/followed", Guard::Helix, "user:read:follows", &Impl::channels_followed},
    {"GET", "/helix/channels/followers", Guard::Helix, nullptr, &Impl::channels_followers},
    {"GET", "/helix/videos", Guard::Helix, nullptr, &Impl::videos},
    {"GET", "/helix/clips", Guard::Helix, nullptr, &Impl::clips_get},
    {"POST", "/helix/clips", Guard::Helix, "clips:edit", &Impl::clips_post},
    {"GET", "/helix/games/top", Guard::Helix, nullptr, &Impl::games_top},
    {"GET", "/helix/search/categories", Guard::Helix, nullptr, &Impl::search_categories},
    {"GET", "/helix/search/channels", Guard::Helix, nullptr, &Impl::search_channels},
    {"GET", "/helix/moderation/channels", Guard::Helix, "user:read:moderated_channels", &Impl::moderation_channels},
    // The sign-in host.
    {"POST", "/oauth2/device", Guard::OAuth, nullptr, &Impl::device},
    {"POST", "/oauth2/token", Guard::OAuth, nullptr, &Impl::token},
    {"GET", "/oauth2/validate", Guard::Open, nullptr, &Impl::validate},
    {"GET", "/activate", Guard::Open, nullptr, &Impl::activate_page},
    {"POST", "/activate", Guard::Open, nullptr, &Impl::activate_post},
    // The chat's emote add-on loader.
    {"GET", "/emote-addons/script.min.js", Guard::Open, nullptr, &Impl::emote_script},
    {"GET", "/emote-addons/ran", Guard::Open, nullptr, &Impl::emote_ran},
    // Control.
    {"POST", "/__control/reset", Guard::Control, nullptr, &Impl::control_reset},
    {"POST", "/__control/channel", Guard::Control, nullptr, &Impl::control_channel},
    {"POST", "/__control/approve", Guard::Control, nullptr, &Impl::control_approve},
    {"POST", "/__control/expire", Guard::Control, nullptr, &Impl::control_expire},
    {"GET", "/__control/requests", Guard::Control, nullptr, &Impl::control_requests},
    {"POST", "/__control/script", Guard::Control, nullptr, &Impl::control_script},
    {"POST", "/__control/device", Guard::Control, nullptr, &Impl::control_device},
};

// Puts back the starting world and drops every script, pending follow and device code. Needs the
// lock, and a server that is already running, because the clips made here store full image
// addresses with its port.
void FakeService::Impl::reset_world() {
  channels.clear();
  auto now = std::chrono::system_clock::now();
  // An offline channel gets no viewers, whatever is passed. minutes_live dates the start back: 95
  // means the broadcast began 95 minutes ago. Everyone gets a last broadcast 30 hours ago, live or
  // not.
  auto ch = [&](const char* id, const char* login, const char* name, bool followed, bool live, const char* title,
                const char* game, uint64_t viewers, const char* lang, uint64_t followers, int minutes_live = 0) {
    Channel c;
    c.id = id;
    c.login = login;
    c.name = name;
    c.followed = followed;
    c.live = live;
    c.title = title;
    c.game = game;
    c.viewers = live ? viewers : 0;
    c.language = lang;
    c.followers = followers;
    c.description = fmt::format("{} streams {}.", name, game);
    if (live) c.started_at = rfc3339(now - std::chrono::minutes(minutes_live));
    c.last_live = rfc3339(now - std::chrono::hours(30));
    channels.push_back(std::move(c));
  };
  // The user's own channel must stay first, since the next line reaches it as channels[0];
  // clearing its last_live leaves it without a recording.
  ch(kUserId, kUserLogin, kUserName, false, false, "", "", 0, "fi", 3);
  channels[0].last_live.clear();
  // A dozen followed channels, four of them live.
  ch("2001", "revontuli", "Revontuli", true, true, "Iltastriimi ja jutustelua", "Just Chatting", 1523, "fi", 48210, 95);
  ch("2002", "saunapeli", "SaunaPeli", true, false, "", "Minecraft", 0, "fi", 12044);
  ch("2003", "aijapelaa", "\xC3\x84ij\xC3\xA4Pelaa", true, true, "Speedrun-yrityksi\xC3\xA4 #12", "Minecraft", 87, "fi",
     3321, 40);
  ch("2004", "chess_kuningatar", "Chess_Kuningatar", true, false, "", "Chess", 0, "fi", 880);
  ch("2005", "koodikahvila", "KoodiKahvila", true, true, "Rakennetaan HTTP-palvelinta C++:lla",
     "Software and Game Development", 42, "fi", 610, 180);
  ch("2006", "lumisade", "Lumisade", true, false, "", "Music", 0, "fi", 2045);
  ch("2007", "nightowl_games", "NightOwl_Games", true, false, "", "League of Legends", 0, "en", 120345);
  ch("2008", "pixelpirate", "PixelPirate", true, true, "Retro Sunday: 8-bit classics", "Retro", 310, "en", 9870, 20);
  ch("2009", "tuulimylly", "Tuulimylly", true, false, "", "Fall Guys", 0, "fi", 455);
  ch("2010", "valo_tv", "Valo_TV", true, false, "", "VALORANT", 0, "fi", 30122);
  ch("2011", "zenbrew", "ZenBrew", true, false, "", "Just Chatting", 0, "en", 77);
  ch("2012", "metsatahti", "Mets\xC3\xA4T\xC3\xA4hti", true, false, "", "Lethal Company", 0, "fi", 1530);
  // Channels the user does not follow, for search and discovery.
  ch("3001", "bigstreamer", "BigStreamer", false, true, "24h charity stream!", "Special Events", 45012, "en", 2500000,
     600);
  ch("3002", "pikkukanava", "Pikkukanava", false, true, "Ensimm\xC3\xA4inen striimi", "Minecraft", 1, "fi", 4, 5);
  ch("3003", "modded_mc", "Modded_MC", false, false, "", "Minecraft", 0, "en", 55000);
  // This and the next line go by position: the channel added last, and the fifth in the list.
  // Adding or moving a channel above shifts them to another one.
  channels.back().moderated = true;
  channels[4].moderated = true;  // chess_kuningatar

  access_token = kAccessToken;
  refresh_token = kRefreshToken;
  token_serial = 1;
  access_expired = false;
  scopes = kScopes;
  devices.clear();
  approve_after = -1;
  device_script.clear();
  scripts.clear();
  clips.clear();
  // Needs the full list of channels, as it makes clips for each one but the user's.
  add_world_clips();
  clip_serial = 0;
  new_clip_delay = kNewClipDelay;
  pending_follows.clear();
  page_cap = 0;
}

std::optional<Reply> FakeService::Impl::check_helix(const RecordedRequest& req, const char* scope) {
  // The first failure decides: missing headers, then a wrong or expired token, then a client id
  // that is not the token's, then the scope. All are a 401 and differ in the message, so keep the
  // order when adding a check.
  auto client = req.header("client-id");
  if (!client || client->empty()) return answers::error(401, "Client ID is missing");
  auto auth = req.header("authorization");
  if (!auth || auth->empty()) return answers::error(401, "OAuth token is missing");
  std::string_view value = *auth;
  // The test of the start comes first, as substr(7) would throw for a value shorter than seven
  // characters. An expired token gets the same answer as a wrong one.
  if (!value.starts_with("Bearer ") || value.substr(7) != access_token || access_expired) {
    return answers::error(401, "Invalid OAuth token");
  }
  if (*client != options.client_id) return answers::error(401, "Client ID and OAuth token do not match");
  if (scope && !has_scope(scope)) return answers::error(401, fmt::format("Missing scope: {}", scope));
  return std::nullopt;
}

std::optional<Script> FakeService::Impl::take_script(const std::string& key) {
  auto it = scripts.find(key);
  if (it == scripts.end() || it->second.empty()) return std::nullopt;
  // A copy, taken before the count goes down, since the next line may remove the entry. A count of
  // 2 serves two requests; an entry of -1 is not counted and hides those behind it until the
  // scripts are cleared.
  Script s = it->second.front();
  if (it->second.front().times > 0 && --it->second.front().times == 0) it->second.pop_front();
  return s;
}

Reply FakeService::Impl::dispatch(const RecordedRequest& req) {
  // Ahead of the lock, which image() takes for itself; locking first would make it wait for
  // itself. Images therefore take no scripted answers.
  if (req.method == "GET" && req.path.starts_with("/img/")) return image(req);
  const Route* route = nullptr;
  for (const auto& r : kRoutes) {
    if (req.method == r.method && req.path == r.path) route = &r;
  }
  bool helix = req.path.starts_with("/helix/");
  // Held until the return, so each request sees the world as a whole, before or after another
  // one's change.
  std::unique_lock lock(mutex);
  Reply reply;
  if (!route) {
    // The web pages take scripted answers too, so a test can put any page
    // in place of a fixture.
    auto script = take_script(req.method + " " + req.path);
    if (script && script->reply) {
      reply = *script->reply;
    } else {
      // The claim pages go first, then the other web pages, and a 404 when neither knows the path.
      reply = claim_page(req).or_else([&] { return web_page(req); }).value_or(answers::error(404, ""));
      if (script) reply.delay += script->delay;
    }
  } else if (route->guard == Guard::Control) {
    // No check and no script: a scripted answer cannot cut a test off from the calls that control
    // the fake.
    reply = (this->*route->handler)(req);
  } else {
    // Checked before a script is taken, so a refused request does not use one up: a scripted 500
    // waits until a request with a good token comes.
    std::optional<Reply> refused;
    if (route->guard == Guard::Helix) {
      refused = check_helix(req, route->scope);
    } else if (route->guard == Guard::OAuth) {
      auto client = req.form_value("client_id");
      if (!client || client->empty()) {
        refused = oauth_error("missing client id");
      } else if (*client != options.client_id) {
        refused = oauth_error("invalid client");
      }
    }
    if (refused) {
      reply = *refused;
    } else if (auto script = take_script(req.method + " " + req.path)) {
      if (script->reply) {
        reply = *script->reply;
      } else {
        // The handler runs now, and its changes to the world count at once; only the answer is
        // held back. The delay is added to one the reply may already have.
        reply = (this->*route->handler)(req);
        reply.delay += script->delay;
      }
    } else {
      reply = (this->*route->handler)(req);
    }
  }
  if (helix) {
    auto has = [&](std::string_view name) {
      return std::any_of(reply.headers.begin(), reply.headers.end(),
                         [&](const auto& h) { return lower(h.first) == lower(name); });
    };
    // Only what is missing is added, so a scripted limit keeps its own numbers. Refusals and 404s
    // under /helix/ get these headers too. The remaining count is fixed and does not go down with
    // use.
    if (!has("Ratelimit-Limit")) reply.headers.emplace_back("Ratelimit-Limit", "800");
    if (!has("Ratelimit-Remaining")) reply.headers.emplace_back("Ratelimit-Remaining", "799");
    if (!has("Ratelimit-Reset")) reply.headers.emplace_back("Ratelimit-Reset", std::to_string(epoch_now() + 60));
  }
  return reply;  // any delay runs in the server, without the lock
}

// --- FakeService ----------------------------------------------------------

FakeService::FakeService(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  // Registered as the fallback, so the routing is all done in dispatch(). The pointer is a bare
  // one: the server has to be stopped before Impl is destroyed.
  impl_->server.fallback([impl = impl_.get()](const RecordedRequest& req) { return impl->dispatch(req); });
}

// Stops the server while the world still exists. Impl's members are destroyed in reverse order, so
// the world would otherwise go before the server that answers from it.
FakeService::~FakeService() { stop(); }

Result<> FakeService::start(int port) {
  // The server comes before the world, because the port is known only once it runs. When it fails
  // to start, its error is passed on and no world is built.
  auto started = impl_->server.start(port);
  if (!started) return started;
  // The server is already up here, so a request may come in while the world is being built; the
  // lock makes it wait.
  std::lock_guard lock(impl_->mutex);
  impl_->reset_world();  // addresses in the world name the port
  return {};
}

void FakeService::stop() { impl_->server.stop(); }

std::string FakeService::base_url() const { return impl_->server.base_url(); }
// The prefix must match the paths in kRoutes and the test for the limit headers in dispatch().
std::string FakeService::api_base() const { return base_url() + "/helix"; }
std::string FakeService::auth_base() const { return base_url(); }
std::string FakeService::emote_script() const { return base_url() + "/emote-addons/script.min.js"; }
int FakeService::port() const { return impl_->server.port(); }

void FakeService::reset() {
  {
    // Only for the world; the block ends before the recorded requests are cleared. Options changed
    // through the control API stay as they are.
    std::lock_guard lock(impl_->mutex);
    impl_->reset_world();
  }
  impl_->server.clear_requests();
}

void FakeService::clear_channels() {
  std::lock_guard lock(impl_->mutex);
  // The user's own channel stays, since users() needs it for a lookup without filters. Clips of
  // the removed channels stay in the list of clips.
  std::erase_if(impl_->channels, [](const Channel& c) { return c.id != kUserId; });
}

void FakeService::put_channel(Channel channel) {
  std::lock_guard lock(impl_->mutex);
  // A channel with an id already known is replaced as a whole, not merged, so a field left at its
  // default overwrites the old value. A live channel without a start gets the present time.
  if (channel.live && channel.started_at.empty()) channel.started_at = rfc3339(std::chrono::system_clock::now());
  if (Channel* c = impl_->find(channel.id)) {
    *c = std::move(channel);
  } else {
    impl_->channels.push_back(std::move(channel));
  }
}

// Runs `change` with the lock held, so it must not call a method of this service that locks, or it
// would wait for itself. The reference it gets must not be kept after it returns. False means
// there is no such channel.
bool FakeService::update_channel(const std::string& id, const std::function<void(Channel&)>& change) {
  std::lock_guard lock(impl_->mutex);
  Channel* c = impl_->find(id);
  if (!c) return false;
  bool was_live = c->live;
  // Saved to tell after the change whether it set a start of its own.
  std::string started = c->started_at;
  change(*c);
  // Going live starts a broadcast now, unless the change set its own start.
  if (c->live && !was_live && c->started_at == started) c->started_at = rfc3339(std::chrono::system_clock::now());
  return true;
}

bool FakeService::set_live(const std::string& id, bool live) {
  return update_channel(id, [&](Channel& c) {
    // Inside the change c.live still has the old value, so this runs only when a broadcast really
    // ends. For the start of one, update_channel() sets the time afterwards.
    if (!live && c.live) c.last_live = c.started_at;
    c.live = live;
    // A live channel gets some viewers when it had none; an earlier count is kept.
    if (live && c.viewers == 0) c.viewers = 10;
  });
}

bool FakeService::set_followed(const std::string& id, bool followed) {
  // Shows at once, where follow_after_checks() lets some checks pass first. A change still waiting
  // there is not cancelled and applies later.
  return update_channel(id, [&](Channel& c) { c.followed = followed; });
}

void FakeService::follow_after_checks(const std::string& id, bool followed, int checks) {
  std::lock_guard lock(impl_->mutex);
  // Replaces a change already waiting for that channel, and its count with it.
  impl_->pending_follows[id] = {followed, checks};
}

bool FakeService::remove_channel(const std::string& id) {
  std::lock_guard lock(impl_->mutex);
  // True when a channel was removed. Its clips remain.
  return std::erase_if(impl_->channels, [&](const Channel& c) { return c.id == id; }) > 0;
}

std::optional<Channel> FakeService::channel(const std::string& id) const {
  std::lock_guard lock(impl_->mutex);
  // A copy, so the caller holds nothing that a later change of the list could move or destroy.
  if (Channel* c = impl_->find(id)) return *c;
  return std::nullopt;
}

std::vector<Channel> FakeService::channels() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->channels;
}

std::string FakeService::access_token() const {
  std::lock_guard lock(impl_->mutex);
  // Also a copy. A renewal changes the token, so a test should read it again afterwards.
  return impl_->access_token;
}

std::string FakeService::refresh_token() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->refresh_token;
}

void FakeService::expire_access_token() {
  std::lock_guard lock(impl_->mutex);
  // From now on REST calls and /oauth2/validate answer 401, until a renewal or a new device
  // sign-in issues another pair.
  impl_->access_expired = true;
}

void FakeService::set_scopes(std::string scopes) {
  std::lock_guard lock(impl_->mutex);
  // Takes effect on the token in use, without a new sign-in. The next device sign-in overwrites it
  // with the scopes it asked for.
  impl_->scopes = std::move(scopes);
}

bool FakeService::approve() {
  std::lock_guard lock(impl_->mutex);
  Device* d = impl_->pending_device();
  if (d) d->approved = true;
  // False when no code is waiting, so a test notices that the program has not asked for one yet.
  return d != nullptr;
}

void FakeService::approve_after(int polls) {
  std::lock_guard lock(impl_->mutex);
  // Holds for every code from now on, also one already waiting, until a reset turns it off.
  impl_->approve_after = polls;
}

void FakeService::expire_device_codes() {
  std::lock_guard lock(impl_->mutex);
  // One second in the past, so the test "now is later than expires" holds at the next poll. A
  // scripted answer still goes first.
  for (Device& d : impl_->devices) d.expires = std::chrono::steady_clock::now() - std::chrono::seconds(1);
}

void FakeService::set_new_clip_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mutex);
  // Counts for clips made from now on and goes back to its default with a reset.
  impl_->new_clip_delay = delay;
}

void FakeService::set_page_cap(size_t rows) {
  std::lock_guard lock(impl_->mutex);
  impl_->page_cap = rows;
}

void FakeService::script_device(std::string message, int times) {
  std::lock_guard lock(impl_->mutex);
  // At least once. Unlike script(), it has no way to repeat an answer for ever, as a negative
  // count becomes 1.
  impl_->device_script.emplace_back(std::move(message), std::max(1, times));
}

std::optional<std::string> FakeService::pending_user_code() const {
  std::lock_guard lock(impl_->mutex);
  if (Device* d = impl_->pending_device()) return d->user_code;
  return std::nullopt;
}

void FakeService::script(std::string method, std::string path, Reply reply, int times) {
  std::lock_guard lock(impl_->mutex);
  Script s;
  s.reply = std::move(reply);
  s.times = times;
  // The path is without a query, so the script answers whatever parameters are sent. For a REST
  // path the request must first pass the checks of its token.
  impl_->scripts[method + " " + path].push_back(std::move(s));
}

void FakeService::delay(std::string method, std::string path, std::chrono::milliseconds delay, int times) {
  std::lock_guard lock(impl_->mutex);
  Script s;
  // No reply is set, so the normal handler answers and only its answer comes later.
  s.delay = delay;
  s.times = times;
  impl_->scripts[method + " " + path].push_back(std::move(s));
}

void FakeService::clear_scripts() {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts.clear();
  // Scripted poll answers go too; approvals, scopes and the rest of the world stay.
  impl_->device_script.clear();
}

std::vector<RecordedRequest> FakeService::requests() const { return impl_->recorded(); }

std::vector<RecordedRequest> FakeService::requests_to(std::string_view path) const {
  // Straight from the server, so unlike requests() it does not leave out control calls when asked
  // for such a path.
  return impl_->server.requests_to(path);
}

void FakeService::clear_requests() { impl_->server.clear_requests(); }

bool FakeService::wait_for_requests_to(std::string_view path, size_t n, std::chrono::milliseconds limit) const {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Looked at before the deadline, so a limit of 0 still checks once. It counts every request
    // recorded since the last clearing, not just new ones. The world's lock is not held, so
    // requests are answered while this waits.
    if (impl_->server.requests_to(path).size() >= n) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

testsupport::HttpServer& FakeService::server() { return impl_->server; }

std::string requests_json(const std::vector<RecordedRequest>& requests) {
  // A list of pairs rather than an object keeps repeated keys and their order: "id=1&id=2" becomes
  // [["id","1"],["id","2"]], where an object would hold one "id".
  auto pairs = [](const Pairs& p) {
    ojson out = ojson::array();
    for (const auto& [k, v] : p) out.push_back(ojson::array({k, v}));
    return out;
  };
  ojson out = ojson::array();
  for (const auto& r : requests) {
    out.push_back(ojson{{"method", r.method},
                        {"path", r.path},
                        {"query", pairs(r.query)},
                        {"headers", pairs(r.headers)},
                        {"form", pairs(r.form)},
                        {"body", r.body},
                        {"connection", r.connection}});
  }
  // Bodies are not always text: replace what is not UTF-8 rather than fail.
  return out.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

}  // namespace fake
