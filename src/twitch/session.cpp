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
  if (!access || !renewed) {
    r.outcome = Renewal::Outcome::Refused;
    return r;
  }
  r.outcome = Renewal::Outcome::Renewed;
  r.access = access->get<std::string>();
  r.refresh = renewed->get<std::string>();
  return r;
}

namespace {

// A renewal under way, which later callers with the same refresh token join.
struct Flight {
  const TokenStore* store;
  std::string refresh;  // the refresh token that was sent
  rt::Event done;
  bool answer = false;  // valid once done is set
  size_t waiters = 0;   // callers that joined; guarded by g_flights_mutex
};

std::mutex g_flights_mutex;  // guards g_flights only; never held across a wait
std::vector<std::shared_ptr<Flight>> g_flights;

}  // namespace

bool refresh_token(TokenStore& store, std::optional<std::string> expired_access) {
  std::string sent;
  {
    auto tokens = store.tokens();
    if (!tokens) return false;
    if (expired_access && tokens->access_token != *expired_access) return true;  // renewed meanwhile
    sent = std::move(tokens->refresh_token);
  }

  std::shared_ptr<Flight> flight;
  bool leader = false;
  {
    std::lock_guard lock(g_flights_mutex);
    for (const auto& f : g_flights) {
      if (f->store == &store && f->refresh == sent) flight = f;
    }
    if (flight) ++flight->waiters;
    if (!flight) {
      flight = std::make_shared<Flight>();
      flight->store = &store;
      flight->refresh = sent;
      g_flights.push_back(flight);
      leader = true;
    }
  }
  if (!leader) {
    rt::Waitable* items[] = {&flight->done};
    rt::wait_any(items, std::nullopt);
    std::lock_guard lock(g_flights_mutex);
    --flight->waiters;
    return flight->answer;
  }

  bool answer = store.apply_renewal(sent, ask_renewal(store.http_client(), sent));
  {
    std::lock_guard lock(g_flights_mutex);
    flight->answer = answer;
    std::erase(g_flights, flight);
  }
  flight->done.set();
  return answer;
}

size_t renewal_waiters(const TokenStore& store) {
  std::lock_guard lock(g_flights_mutex);
  size_t n = 0;
  for (const auto& f : g_flights) {
    if (f->store == &store) n += f->waiters;
  }
  return n;
}

}  // namespace twitch
