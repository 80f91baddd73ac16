/*
 * Answers the calls of twitch::Service from the public tables of an InProcessService, with no HTTP
 * involved. A bound service holds one token and a reference to its owner, so services bound with
 * different tokens share the same tables, failures and call log. Each interface method first
 * passes through enter(), which logs the call and may turn it into a failure; only then does the
 * method read a table. The owner must outlive the services it binds and the factory it hands out,
 * since both refer back to it.
 */
#include "fake-service/in_process.h"

#include <algorithm>

namespace fake {

// Has to stay a direct member of namespace fake: the friend declaration in InProcessService names
// this class, and one in an unnamed namespace would be a different class without access to mutex_,
// calls_ and tokens_.
class BoundService final : public twitch::Service {
 public:
  BoundService(InProcessService& owner, std::string token) : owner_(owner), token_(std::move(token)) {}

  twitch::TwitchResult<twitch::TwitchUser> me() override {
    if (auto no = enter("me", "")) return twitch::twitch_fail(*no);
    // An empty user table is an error here, while the lookups by id and login report an unknown
    // user as a success with nothing in it.
    if (owner_.users.empty()) return twitch::twitch_fail(twitch::TwitchError::other("Could not get user info"));
    return owner_.users.front();
  }
  twitch::TwitchResult<std::vector<twitch::TwitchUser>> users_by_id(const std::vector<std::string>& ids) override {
    if (auto no = enter("users_by_id", join(ids))) return twitch::twitch_fail(*no);
    std::vector<twitch::TwitchUser> out;
    // Looping over the ids first gives the answer in the order asked for. An unknown id is skipped
    // and a repeated id yields its user again.
    for (const auto& id : ids) {
      for (const auto& u : owner_.users) {
        if (u.id == id) out.push_back(u);
      }
    }
    return out;
  }
  twitch::TwitchResult<std::optional<twitch::TwitchUser>> user_by_login(const std::string& login) override {
    if (auto no = enter("user_by_login", login)) return twitch::twitch_fail(*no);
    for (const auto& u : owner_.users) {
      if (u.login == login) return std::optional<twitch::TwitchUser>(u);
    }
    return std::optional<twitch::TwitchUser>();
  }
  twitch::TwitchResult<std::vector<twitch::LiveStream>> streams_by_user_id(
      const std::vector<std::string>& ids) override {
    if (auto no = enter("streams_by_user_id", join(ids))) return twitch::twitch_fail(*no);
    // Filters the table, so the streams come in table order whatever the order of the ids, and a
    // repeated id doesn't repeat a stream.
    return live_where([&](const twitch::LiveStream& s) { return contains(ids, s.user_id); });
  }
  twitch::TwitchResult<std::vector<twitch::LiveStream>> streams_by_login(
      const std::vector<std::string>& logins) override {
    if (auto no = enter("streams_by_login", join(logins))) return twitch::twitch_fail(*no);
    return live_where([&](const twitch::LiveStream& s) { return contains(logins, s.user_login); });
  }
  twitch::TwitchResult<std::vector<twitch::FollowedChannel>> followed_channels(const std::string& user_id,
                                                                               size_t limit) override {
    if (auto no = enter("followed_channels", user_id)) return twitch::twitch_fail(*no);
    (void)limit;  // one page holds them all
    // The user id is only logged; any user gets the same list.
    return owner_.followed;
  }
  twitch::TwitchResult<std::vector<twitch::LiveStream>> followed_streams(const std::string& user_id,
                                                                         size_t limit) override {
    if (auto no = enter("followed_streams", user_id)) return twitch::twitch_fail(*no);
    // Live and followed is decided by the `followed` table, while is_following() reads the
    // separate `follows` set. A test that uses both must fill both, or the two answers disagree.
    auto out = live_where([&](const twitch::LiveStream& s) {
      return std::any_of(owner_.followed.begin(), owner_.followed.end(),
                         [&](const twitch::FollowedChannel& f) { return f.id == s.user_id; });
    });
    (void)limit;
    return out;
  }
  twitch::TwitchResult<bool> is_following(const std::string& user_id, const std::string& broadcaster_id) override {
    if (auto no = enter("is_following", user_id + "," + broadcaster_id)) return twitch::twitch_fail(*no);
    return owner_.follows.count({user_id, broadcaster_id}) > 0;
  }

  twitch::TwitchResult<std::vector<twitch::Category>> top_games() override {
    if (auto no = enter("top_games", "")) return twitch::twitch_fail(*no);
    return owner_.games;
  }
  twitch::TwitchResult<std::vector<twitch::Category>> search_categories(const std::string& query) override {
    if (auto no = enter("search_categories", query)) return twitch::twitch_fail(*no);
    std::vector<twitch::Category> out;
    for (const auto& g : owner_.games) {
      // A case-sensitive substring match; an empty query matches every category.
      if (g.name.find(query) != std::string::npos) out.push_back(g);
    }
    return out;
  }
  twitch::TwitchResult<twitch::StreamPage> stream_page(const std::optional<std::string>& game_id,
                                                       const std::optional<std::string>& language,
                                                       const std::optional<std::string>& cursor) override {
    // Absent values are logged as empty text with their commas kept, so only a language of "en"
    // gives "stream_page ,en,".
    if (auto no = enter("stream_page", game_id.value_or("") + "," + language.value_or("") + "," + cursor.value_or("")))
      return twitch::twitch_fail(*no);
    twitch::StreamPage page;  // one page holds them all
    // Each stream takes a round trip through its JSON form, so the page carries what from_json()
    // reads back rather than a plain copy of the table entry.
    for (const auto& s : owner_.streams) page.streams.push_back(twitch::LiveStream::from_json(json(s.to_json())));
    return page;
  }
  twitch::TwitchResult<std::vector<twitch::ChannelMatch>> search_channels(const std::string& query,
                                                                          size_t first) override {
    if (auto no = enter("search_channels", query + "," + std::to_string(first))) return twitch::twitch_fail(*no);
    // The query and `first` only reach the log; the whole table comes back even when it is longer
    // than `first`.
    return owner_.matches;
  }
  twitch::TwitchResult<std::vector<twitch::Clip>> recent_clips(const std::string& broadcaster_id) override {
    if (auto no = enter("recent_clips", broadcaster_id)) return twitch::twitch_fail(*no);
    return owner_.clips;
  }
  twitch::TwitchResult<uint64_t> follower_total(const std::string& broadcaster_id) override {
    if (auto no = enter("follower_total", broadcaster_id)) return twitch::twitch_fail(*no);
    auto it = owner_.followers.find(broadcaster_id);
    // A broadcaster missing from the table counts as having zero followers, not as a failure.
    return it == owner_.followers.end() ? uint64_t{0} : it->second;
  }
  twitch::TwitchResult<std::optional<std::string>> last_live(const std::string& user_id) override {
    if (auto no = enter("last_live", user_id)) return twitch::twitch_fail(*no);
    return std::optional<std::string>();
  }
  twitch::TwitchResult<twitch::ClipAnswer> create_clip(const std::string& broadcaster_id,
                                                       const std::optional<std::string>& title,
                                                       const std::optional<double>& duration) override {
    // Logs the pairs built by clip_query() as key=value, so a test can check the parameters and
    // not just the arguments.
    if (auto no = enter("create_clip", join(twitch::clip_query(broadcaster_id, title, duration))))
      return twitch::twitch_fail(*no);
    twitch::ClipAnswer a;
    a.kind = twitch::ClipAnswer::Kind::Created;
    // The id follows from the broadcaster, "2001" giving "Clip2001", so a second clip of the same
    // channel has the same id. The `clips` table isn't touched, and recent_clips() won't show the
    // new clip.
    a.id = "Clip" + broadcaster_id;
    return a;
  }
  twitch::TwitchResult<std::optional<std::vector<std::string>>> moderated_channels(
      const std::string& user_id) override {
    if (auto no = enter("moderated_channels", user_id)) return twitch::twitch_fail(*no);
    // Success with an empty optional stands for the missing scope; with the scope present, a user
    // who moderates nothing gets an empty list instead.
    if (!owner_.moderation_scope) return std::optional<std::vector<std::string>>();
    return std::optional<std::vector<std::string>>(owner_.moderated);
  }

 private:
  static std::string join(const http::Pairs& pairs) {
    std::string out;
    for (const auto& [k, v] : pairs) out += (out.empty() ? "" : ",") + k + "=" + v;
    return out;
  }
  static std::string join(const std::vector<std::string>& values) {
    std::string out;
    for (const auto& v : values) out += (out.empty() ? "" : ",") + v;
    return out;
  }
  static bool contains(const std::vector<std::string>& values, const std::string& v) {
    return std::find(values.begin(), values.end(), v) != values.end();
  }
  template <class P>
  std::vector<twitch::LiveStream> live_where(P keep) {
    std::vector<twitch::LiveStream> out;
    for (const auto& s : owner_.streams) {
      if (keep(s)) out.push_back(s);
    }
    return out;
  }
  // Records the call; the failure it answers with, if any.
  std::optional<twitch::TwitchError> enter(const std::string& method, const std::string& args) {
    // The lock covers the log and the failure checks but is released on return, before the caller
    // reads its table. Tests should therefore change the public tables only while no call is
    // running.
    std::lock_guard lock(owner_.mutex_);
    // Logged before any failure is chosen, so failed attempts show up in calls() too. Without
    // arguments the entry is the bare method name, with no trailing blank.
    owner_.calls_.push_back(args.empty() ? method : method + " " + args);
    owner_.tokens_.push_back(token_);
    // Expiry is checked before fail_next, so a call with an expired token leaves a planned failure
    // in place for the next call whose token is accepted.
    if (owner_.every_token_expired || owner_.expired.count(token_)) return twitch::TwitchError::expired();
    if (auto it = owner_.fail_next.find(method); it != owner_.fail_next.end()) {
      // Copied out before the erase, which destroys the map entry. Each entry fails one call:
      // after fail_next["top_games"] is used up, the following top_games() reads the table again.
      twitch::TwitchError e = it->second;
      owner_.fail_next.erase(it);
      return e;
    }
    return std::nullopt;
  }

  InProcessService& owner_;
  std::string token_;
};

std::unique_ptr<twitch::Service> InProcessService::bind(std::string token) {
  return std::make_unique<BoundService>(*this, std::move(token));
}

twitch::ServiceFor InProcessService::service_for() {
  // Binds afresh from the credentials of each call, so with "t1" in `expired`, an attempt with
  // "t1" fails and a retry with credentials holding "t2" can succeed.
  return [this](const twitch::Credentials& creds) { return bind(creds.access_token); };
}

std::vector<std::string> InProcessService::calls() const {
  // Returns a copy taken under the lock, which stays valid while other threads go on logging
  // calls.
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> InProcessService::tokens() const {
  // enter() appends to both logs under one lock, so entry i here belongs to entry i of calls().
  // The two copies are taken separately and may differ in length if calls are still arriving.
  std::lock_guard lock(mutex_);
  return tokens_;
}

}  // namespace fake
