/*
 * Answers the pages' browsing and search requests, and makes and opens clips. The lookups share
 * one path: a body runs through twitch::with_service, an error becomes a failed Result, and the
 * rows are shaped into JSON. Calls of streams also share the g_listing counter, through which a
 * newer listing stops an older one that is still reading pages. create_clip goes on after the
 * service has answered: it queues a card in the app's state under the lock and then pokes the
 * popup window.
 */
#include "discover/discover.h"

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <unordered_map>

#include "config/app_config.h"
#include "config/language.h"
#include "discover/cards.h"
#include "platform/text.h"
#include "shell/events.h"

namespace discover {

using twitch::Credentials;
using twitch::Service;
using twitch::TwitchError;
using twitch::TwitchResult;

namespace {

// Where clip pages live (the configured clip origin and "/"); the clip
// card's address begins with it.
std::string clip_page_prefix() { return config::get().clip_origin + "/"; }
// The notification window and how long a clip card stays at least.
constexpr const char* kPopupLabel = "popup";
constexpr uint64_t kLastingCardSecs = 8;

// The newest discover_streams call; an older fewest listing that sees a
// newer one stops between pages.
std::atomic<uint64_t> g_listing{0};

template <class T>
json array_of(const std::vector<T>& rows, ojson (T::*form)() const = &T::to_json) {
  // Starting from an explicit array makes an empty vector come out as [] and not as null. form
  // picks the shape, so search can ask for hit_json while the others use to_json.
  json out = json::array();
  for (const T& row : rows) out.push_back(json((row.*form)()));
  return out;
}

// An unknown count sorts as 0: first in a fewest listing, last among the live hits of a search.
// The JSON still shows it as null.
uint64_t count_or_zero(const std::optional<uint64_t>& v) { return v.value_or(0); }

// Sets the profile image of every card without one; a failed lookup leaves
// them as they are.
void fill_profile_images(Service& service, std::vector<Card>& cards) {
  // Only the ids of cards without an image are sent, and with none missing the service is not
  // asked. A user absent from the answer leaves the card's image empty.
  std::vector<std::string> ids;
  for (const auto& c : cards) {
    if (c.image.empty()) ids.push_back(c.id);
  }
  if (ids.empty()) return;
  auto users = service.users_by_id(ids);
  if (!users) return;
  for (auto& c : cards) {
    auto it = std::find_if(users->begin(), users->end(), [&](const twitch::TwitchUser& u) { return u.id == c.id; });
    if (it != users->end()) c.image = it->profile_image_url;
  }
}

// The cards of a stream listing and the cursor of its next page.
struct Listing {
  std::vector<Card> cards;
  // Empty when there is no further page, and for a fewest listing, which cannot be continued.
  std::optional<std::string> cursor;
};

}  // namespace

Result<json> top_games(app::App& app, const twitch::ServiceFor& service_for) {
  auto rows = twitch::with_service(
      app, [](Service& s, const Credentials&) { return s.top_games(); }, service_for);
  if (!rows) return fail(rows.error());
  return array_of(*rows);
}

Result<json> categories(app::App& app, const std::string& query, const twitch::ServiceFor& service_for) {
  const std::string trimmed = platform::trim_space(query);
  // A blank query is an empty result, not an error, and costs no request.
  if (trimmed.empty()) return json::array();
  auto rows = twitch::with_service(
      app, [&](Service& s, const Credentials&) { return s.search_categories(trimmed); }, service_for);
  if (!rows) return fail(rows.error());
  return array_of(*rows);
}

std::string replaced_text() {
  return config::tr("Uudempi haku korvasi tämän haun.", "A newer listing replaced this one.");
}

Result<json> streams(app::App& app, const StreamQuery& query, const twitch::ServiceFor& service_for) {
  // Each call takes the next number, a plain one-page listing included, so any later call makes
  // g_listing differ from this ticket and stops a fewest listing that is still running.
  const uint64_t ticket = ++g_listing;
  // Set from inside the body, so that after with_service a replaced listing can be told from an
  // error of the service.
  bool replaced = false;
  auto listing = twitch::with_service(
      app,
      [&](Service& s, const Credentials&) -> TwitchResult<Listing> {
        Listing out;
        // The cursor and the collected cards belong to the body, so if with_service runs it more
        // than once, each run starts again from the query's cursor without doubled cards.
        std::optional<std::string> cursor = query.cursor;
        const size_t limit = query.fewest ? kFewestPages : 1;
        for (size_t pages = 0;;) {
          auto page = s.stream_page(query.game_id, query.language, cursor);
          if (!page) return twitch::twitch_fail(std::move(page.error()));
          ++pages;
          for (const twitch::LiveStream& stream : page->streams) out.cards.push_back(Card::from_stream(stream));
          cursor = std::move(page->cursor);
          // With a limit of 1 the loop ends here after the first page, before the ticket is
          // compared, so a plain listing is not reported as replaced. A fewest listing goes on
          // until the cursor runs out or kFewestPages pages are read.
          if (!cursor || pages >= limit) break;
          // The page has asked for another listing: this one would only be
          // thrown away, so its remaining pages are not worth the requests.
          if (g_listing.load() != ticket) {
            replaced = true;
            return twitch::twitch_fail(TwitchError::other(replaced_text()));
          }
        }
        if (query.fewest) {
          // The order holds only among the pages read here. Following the cursor would bring
          // streams that were not part of this sort, so it is dropped. Equal counts keep the
          // service's order.
          std::stable_sort(out.cards.begin(), out.cards.end(), [](const auto& a, const auto& b) {
            return count_or_zero(a.viewers) < count_or_zero(b.viewers);
          });
          out.cursor.reset();
        } else {
          fill_profile_images(s, out.cards);
          out.cursor = std::move(cursor);
        }
        return out;
      },
      service_for);
  if (!listing) return fail(replaced ? replaced_text() : listing.error());
  json answer = json::object();
  answer["cursor"] = listing->cursor ? json(*listing->cursor) : json(nullptr);
  answer["items"] = array_of(listing->cards);
  return answer;
}

Result<json> channels(app::App& app, const std::string& query, const std::optional<std::string>& game_id,
                      const std::optional<std::string>& language, const twitch::ServiceFor& service_for) {
  const std::string trimmed = platform::trim_space(query);
  if (trimmed.empty()) return json::array();
  auto rows = twitch::with_service(
      app,
      [&](Service& s, const Credentials&) -> TwitchResult<std::vector<Card>> {
        auto found = s.search_channels(trimmed, twitch::kPageSize);
        if (!found) return twitch::twitch_fail(std::move(found.error()));
        std::vector<Card> cards;
        for (const auto& m : *found) {
          // The filters work on the hits of this one search, so the answer can be shorter than
          // kPageSize although more channels match. A filter that is not given lets every hit
          // through.
          if (game_id && m.game_id_key != *game_id) continue;
          if (language && m.language_key != *language) continue;
          cards.push_back(Card::from_match(m));
        }
        // Live channels move to the front and each group keeps the search's order: offline A, live
        // B, offline C, live D becomes B, D, A, C.
        std::stable_partition(cards.begin(), cards.end(), [](const auto& c) { return c.live; });
        return cards;
      },
      service_for);
  if (!rows) return fail(rows.error());
  return array_of(*rows);
}

Result<json> images(app::App& app, const std::vector<std::string>& ids, const twitch::ServiceFor& service_for) {
  // Ids beyond the first kImageIds are dropped without an error; the min keeps the end iterator
  // inside a shorter list.
  const std::vector<std::string> kept(ids.begin(),
                                      ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), kImageIds)));
  auto users = twitch::with_service(
      app, [&](Service& s, const Credentials&) { return s.users_by_id(kept); }, service_for);
  if (!users) return fail(users.error());
  std::unordered_map<std::string, std::string> by_id;
  for (auto& u : *users) by_id.insert_or_assign(std::move(u.id), std::move(u.profile_image_url));
  json out = json::object();
  // An id the service did not return has no key in the object, so the page has to expect gaps.
  for (auto& [id, image] : by_id) out[id] = image;
  return out;
}

Result<json> search(app::App& app, const std::string& query, const twitch::ServiceFor& service_for) {
  const std::string trimmed = platform::trim_space(query);
  if (trimmed.empty()) return json::array();
  auto hits = twitch::with_service(
      app,
      [&](Service& s, const Credentials&) -> TwitchResult<std::vector<Card>> {
        auto found = s.search_channels(trimmed, kSearchHits);
        if (!found) return twitch::twitch_fail(std::move(found.error()));
        std::vector<Card> out;
        std::vector<std::string> live_ids;
        for (const auto& m : *found) {
          out.push_back(Card::from_match(m));
          if (m.live) live_ids.push_back(m.id);
        }
        // With no live hit the second request is skipped.
        if (!live_ids.empty()) {
          // The live lookup only adds counts and categories: its failure,
          // an expired token included, leaves the hits as the search gave them.
          if (auto streams = s.streams_by_user_id(live_ids)) {
            for (auto& hit : out) {
              if (!hit.live) continue;
              auto it = std::find_if(streams->begin(), streams->end(),
                                     [&](const twitch::LiveStream& st) { return st.user_id == hit.id; });
              if (it == streams->end()) continue;
              hit.viewers = it->viewer_count;
              // An empty category in the stream record does not overwrite the one the search gave.
              if (!it->game_name.empty()) hit.game = it->game_name;
            }
          }
        }
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
          // Live hits come first, then higher counts: live 50, offline, live 900 becomes 900, 50,
          // offline. Offline hits compare as equal and keep the search's order.
          if (a.live != b.live) return a.live;
          return count_or_zero(a.viewers) > count_or_zero(b.viewers);
        });
        return out;
      },
      service_for);
  if (!hits) return fail(hits.error());
  return array_of(*hits, &Card::hit_json);
}

Result<json> channel_info(app::App& app, const std::string& login, const twitch::ServiceFor& service_for) {
  auto info = twitch::with_service(
      app,
      [&](Service& s, const Credentials& creds) -> TwitchResult<json> {
        auto found = s.user_by_login(login);
        if (!found) return twitch::twitch_fail(std::move(found.error()));
        // The outer result tells whether the lookup worked, the inner optional whether such a user
        // exists.
        if (!*found)
          return twitch::twitch_fail(TwitchError::other(config::tr("Kanavaa ei löytynyt.", "Channel not found.")));
        const twitch::TwitchUser user = std::move(**found);
        const std::string id = user.id;
        // The five parts run together; each future is waited for below, so
        // none of them outlives this call (or the Service it uses).
        auto followers = std::async(std::launch::async, [&] { return s.follower_total(id); });
        auto clips = std::async(std::launch::async, [&] { return s.recent_clips(id); });
        auto last = std::async(std::launch::async, [&] { return s.last_live(id); });
        auto following = std::async(std::launch::async, [&] { return s.is_following(creds.user_id, id); });
        auto live = std::async(std::launch::async, [&] { return s.streams_by_user_id({id}); });
        auto f = followers.get();
        auto c = clips.get();
        auto l = last.get();
        auto g = following.get();
        auto v = live.get();

        json out = json::object();
        out["id"] = user.id;
        out["login"] = user.login;
        out["name"] = user.display_name;
        out["image"] = user.profile_image_url;
        out["banner"] = user.offline_image_url;
        out["description"] = user.description;
        // From here a failed part does not fail the whole answer: it becomes null, or an empty
        // array for clips. The page therefore cannot tell a failed clip or live lookup from a
        // channel without clips or one that is offline.
        out["followers"] = f ? json(*f) : json(nullptr);
        out["clips"] = c ? array_of(*c) : json::array();
        out["lastLive"] = l && *l ? json(**l) : json(nullptr);
        out["following"] = g ? json(*g) : json(nullptr);
        out["live"] = v && !v->empty() ? json(v->front().to_json()) : json(nullptr);
        return out;
      },
      service_for);
  if (!info) return fail(info.error());
  return std::move(*info);
}

Result<> create_clip(shell::Shell& shell, app::App& app, const std::string& login,
                     const std::optional<std::string>& title, const std::optional<double>& duration,
                     const twitch::ServiceFor& service_for) {
  // These copies and user live outside the body. Options dropped after a refusal stay dropped if
  // the body runs again, and user is still needed for the card below.
  std::optional<std::string> sent_title = title;
  std::optional<double> sent_duration = duration;
  twitch::TwitchUser user;
  auto made = twitch::with_service(
      app,
      [&](Service& s, const Credentials&) -> TwitchResult<twitch::ClipAnswer> {
        for (;;) {
          auto found = twitch::resolve_user(s, login);
          if (!found) return twitch::twitch_fail(std::move(found.error()));
          user = std::move(*found);
          auto answer = s.create_clip(user.id, sent_title, sent_duration);
          if (!answer) return answer;
          // The service may refuse a title or a length it does not like: try
          // once more without both, but only after a refusal that names
          // them. After a server error or no answer the first request may
          // have made a clip, and a second one would make another.
          bool retry = answer->kind == twitch::ClipAnswer::Kind::Failed && answer->refused_options &&
                       (sent_title || sent_duration);
          if (!retry) return answer;
          // With both cleared the retry condition is false next time, so one run of the body makes
          // at most two clip requests.
          sent_title.reset();
          sent_duration.reset();
        }
      },
      service_for);
  if (!made) return fail(made.error());
  switch (made->kind) {
    // A fixed code that is not translated, unlike the text below, so it reads the same in both
    // languages.
    case twitch::ClipAnswer::Kind::NeedScope: return fail("NEED_SCOPE");
    case twitch::ClipAnswer::Kind::NotLive:
      return fail(
          config::tr("Klipin voi tehdä vain, kun kanava on livenä.", "You can only clip while the channel is live."));
    case twitch::ClipAnswer::Kind::Failed: return fail(made->text);
    case twitch::ClipAnswer::Kind::Created: break;
  }
  app::PopupItem card;
  card.name = user.display_name;
  card.login = user.login;
  card.image = user.profile_image_url;
  card.kind = "clip";
  card.clip_url = clip_page_prefix() + made->id;
  card.edit_url = made->edit_url;
  {
    auto st = app.state.lock();
    const uint64_t secs = st->settings.popup_secs;
    // A setting of 0 is passed on as 0; otherwise the card gets at least kLastingCardSecs, so 5
    // becomes 8 and 12 stays 12.
    card.secs = secs == 0 ? 0 : std::max(secs, kLastingCardSecs);
    st->popups.push_back(std::move(card));
  }
  // Sent after the card is queued and the lock released, so a popup window that reads the queue on
  // this event finds the card and is not held up by this thread.
  shell.emit_to(kPopupLabel, events::kPopupPoke, nullptr);
  return {};
}

Result<> open_clip(platform::Desktop& desktop, const std::string& url) {
  // The closing slash matters: without it, a longer host name that merely begins with the same
  // characters would pass the test below.
  const std::string web_prefix = config::get().web_origin + "/";
  if (!url.starts_with(clip_page_prefix()) && !url.starts_with(web_prefix)) return fail("bad url");
  return desktop.open_url(url);
}

Result<json> mod_channels(app::App& app, const twitch::ServiceFor& service_for) {
  auto logins = twitch::with_service(
      app, [](Service& s, const Credentials& creds) { return s.moderated_channels(creds.user_id); }, service_for);
  if (!logins) return fail(logins.error());
  json out = json::object();
  // An empty optional means that the permission is lacking and gives an empty list with needScope
  // true. An account that moderates no channel gives the same empty list with needScope false.
  out["logins"] = *logins ? json(**logins) : json::array();
  out["needScope"] = !logins->has_value();
  return out;
}

}  // namespace discover
