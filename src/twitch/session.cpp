/*
 * Renews an access token with the refresh token, so that callers who need the same renewal at once
 * share one request. refresh_token joins a flight keyed by the refresh token; the first caller
 * leads, sends the request, applies the result to the store and lands the flight, which wakes the
 * others. One lock guards the list of flights, their answers and the waiter counts, and it is not
 * held during the request.
 */
#include "twitch/session.h"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <vector>

#include "config/app_config.h"
#include "platform/runtime.h"

namespace twitch {

Renewal ask_renewal(const http::Client& client, const std::string& refresh) {
  const auto& cfg = config::get();
  auto response = client.send(http::Request::post_form(
      cfg.auth_base + "/oauth2/token",
      {{"client_id", cfg.client_id}, {"grant_type", "refresh_token"}, {"refresh_token", refresh}}));
  Renewal r;
  if (!response) {
    r.text = network_error_text(response.error());
    return r;
  }
  // A refusal is kept apart from other failures, which carry a text and leave the outcome at its
  // default.
  if (response->status == 400 || response->status == 401) {
    r.outcome = Renewal::Outcome::Refused;
    return r;
  }
  if (!response->ok()) {
    r.text = fmt::format(fmt::runtime(config::tr("tokenin uusinta: HTTP {}", "token refresh: HTTP {}")),
                         status_line(response->status));
    return r;
  }
  std::optional<json> parsed = response->json_body();
  if (!parsed) {
    r.text = network_error_text("error decoding response body");
    return r;
  }
  const json body = std::move(*parsed);
  auto text_at = [&](const char* key) -> const json* {
    if (!body.is_object()) return nullptr;
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? &*it : nullptr;
  };
  const json* access = text_at("access_token");
  const json* renewed = text_at("refresh_token");
  // A success status without both tokens counts as a refusal too.
  if (!access || !renewed) {
    r.outcome = Renewal::Outcome::Refused;
    return r;
  }
  r.outcome = Renewal::Outcome::Renewed;
  r.access = access->get<std::string>();
  r.refresh = renewed->get<std::string>();
  return r;
}

struct RenewalFlights::Flight {
  std::string refresh;  // the refresh token that was sent
  rt::Event done;
  bool answer = false;  // valid once done is set
  size_t waiters = 0;   // callers that joined; guarded by the flights' lock
};

std::pair<std::shared_ptr<RenewalFlights::Flight>, bool> RenewalFlights::join(const std::string& refresh) {
  std::lock_guard lock(mutex_);
  for (const auto& f : flights_) {
    if (f->refresh == refresh) {
      ++f->waiters;
      return {f, false};
    }
  }
  auto flight = std::make_shared<Flight>();
  flight->refresh = refresh;
  flights_.push_back(flight);
  return {flight, true};
}

void RenewalFlights::land(const std::shared_ptr<Flight>& flight, bool answer) {
  {
    std::lock_guard lock(mutex_);
    flight->answer = answer;
    // Once off the list, the flight takes no new callers; those already waiting keep it alive
    // through their shared pointer.
    std::erase(flights_, flight);
  }
  flight->done.set();
}

bool RenewalFlights::wait(const std::shared_ptr<Flight>& flight) {
  rt::Waitable* items[] = {&flight->done};
  rt::wait_any(items, std::nullopt);
  std::lock_guard lock(mutex_);
  --flight->waiters;
  return flight->answer;
}

size_t RenewalFlights::waiters() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& f : flights_) n += f->waiters;
  return n;
}

bool refresh_token(TokenStore& store, std::optional<std::string> expired_access) {
  std::string sent;
  {
    auto tokens = store.tokens();
    if (!tokens) return false;
    // If the caller's token was A and the store now holds B, no request is needed. Without
    // expired_access this test is skipped.
    if (expired_access && tokens->access_token != *expired_access) return true;  // renewed meanwhile
    sent = std::move(tokens->refresh_token);
  }
  auto [flight, leader] = store.renewals.join(sent);
  if (!leader) return store.renewals.wait(flight);
  // Applied before landing, so that woken callers find the store already updated.
  bool answer = store.apply_renewal(sent, ask_renewal(store.http_client(), sent));
  store.renewals.land(flight, answer);
  return answer;
}

}  // namespace twitch
