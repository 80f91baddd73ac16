#include "twitch/session.h"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/settings.h"
#include "app/tray.h"
#include "config/app_config.h"
#include "log/log.h"
#include "platform/runtime.h"
#include "viewer/viewer.h"

namespace twitch {

Result<Credentials> require_auth(app::App& app) {
  app::resume_sign_in(app);  // a sign-in whose key was not available yet
  auto st = app.state.lock();
  if (!st->settings.auth) return fail(app::tr("Kirjaudu ensin.", "Log in first."));
  return Credentials{st->settings.auth->access_token, st->settings.auth->user_id};
}

namespace {

// A renewal under way, which later callers with the same refresh token join.
struct Flight {
  const app::App* app;
  std::string refresh;  // the refresh token that was sent
  rt::Event done;
  bool answer = false;  // valid once done is set
  size_t waiters = 0;   // callers that joined; guarded by g_flights_mutex
};

std::mutex g_flights_mutex;  // guards g_flights only; never held across a wait
std::vector<std::shared_ptr<Flight>> g_flights;

enum class Outcome { Renewed, Refused, Failed };

struct Reply {
  Outcome outcome = Outcome::Failed;
  std::string access, refresh;  // Renewed
  std::string text;             // Failed
};

Reply ask_service(const http::Client& client, const std::string& refresh) {
  const auto& cfg = config::get();
  auto response = client.send(http::Request::post_form(
      cfg.auth_base + "/oauth2/token",
      {{"client_id", cfg.client_id}, {"grant_type", "refresh_token"}, {"refresh_token", refresh}}));
  Reply r;
  if (!response) {
    r.text = network_error_text(response.error());
    return r;
  }
  if (response->status == 400 || response->status == 401) {
    r.outcome = Outcome::Refused;
    return r;
  }
  if (!response->ok()) {
    r.text = fmt::format(fmt::runtime(app::tr("tokenin uusinta: HTTP {}", "token refresh: HTTP {}")),
                         status_line(response->status));
    return r;
  }
  json body = json::parse(response->body, nullptr, false);
  if (body.is_discarded()) {
    r.text = network_error_text("error decoding response body");
    return r;
  }
  auto text_at = [&](const char* key) -> const json* {
    if (!body.is_object()) return nullptr;
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? &*it : nullptr;
  };
  const json* access = text_at("access_token");
  const json* renewed = text_at("refresh_token");
  if (!access || !renewed) {
    r.outcome = Outcome::Refused;
    return r;
  }
  r.outcome = Outcome::Renewed;
  r.access = access->get<std::string>();
  r.refresh = renewed->get<std::string>();
  return r;
}

// Applies a reply to the sign-in it was asked for; gives the answer.
bool apply(app::App& app, const std::string& sent, const Reply& reply) {
  bool save = false, answer = false;
  {
    auto st = app.state.lock();
    auto& auth = st->settings.auth;
    if (!auth) {
      // Signed out meanwhile: a renewal is dropped, nothing else changes.
      answer = reply.outcome == Outcome::Renewed;
      save = answer;
    } else if (auth->refresh_token != sent) {
      // A new sign-in or another renewal came first and stays; the caller
      // may try again with what is stored now.
      answer = true;
    } else if (reply.outcome == Outcome::Renewed) {
      auth->access_token = reply.access;
      auth->refresh_token = reply.refresh;
      save = answer = true;
    } else if (reply.outcome == Outcome::Refused) {
      auth.reset();
      st->followed.clear();
      st->live.clear();
      st->status = app::tr("Twitch-kirjautuminen vanheni – kirjaudu uudelleen.",
                           "Your Twitch login expired – log in again.");
      save = true;
    } else {
      st->status = reply.text;
    }
  }
  if (reply.outcome == Outcome::Refused && save) vlog::info("twitch: the service refused the token refresh; signed out");
  if (reply.outcome == Outcome::Failed) vlog::warn("twitch: token refresh failed: " + reply.text);
  if (save) app::save_settings(app);
  return answer;
}

}  // namespace

bool refresh_token(app::App& app, std::optional<std::string> expired_access) {
  std::string sent;
  {
    auto st = app.state.lock();
    const auto& auth = st->settings.auth;
    if (!auth) return false;
    if (expired_access && auth->access_token != *expired_access) return true;  // renewed meanwhile
    sent = auth->refresh_token;
  }

  std::shared_ptr<Flight> flight;
  bool leader = false;
  {
    std::lock_guard lock(g_flights_mutex);
    for (const auto& f : g_flights) {
      if (f->app == &app && f->refresh == sent) flight = f;
    }
    if (flight) ++flight->waiters;
    if (!flight) {
      flight = std::make_shared<Flight>();
      flight->app = &app;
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

  bool answer = apply(app, sent, ask_service(*app.client, sent));
  {
    std::lock_guard lock(g_flights_mutex);
    flight->answer = answer;
    std::erase(g_flights, flight);
  }
  flight->done.set();
  return answer;
}

void validate_sign_in(shell::Shell& shell, app::App& app) {
  std::string token;
  {
    auto st = app.state.lock();
    if (!st->settings.auth) return;
    token = st->settings.auth->access_token;
  }
  auto valid = validate_token(*app.client, token);
  if (valid) return;
  if (!valid.error().is_expired()) {
    // The service could not say; the sign-in stays and is asked about again
    // at the next check.
    vlog::warn("twitch: token validation failed: " + valid.error().message());
    return;
  }
  vlog::info("twitch: the service no longer honours the access token; renewing it");
  if (!refresh_token(app, token)) app::emit_state(shell);
}

size_t renewal_waiters(const app::App& app) {
  std::lock_guard lock(g_flights_mutex);
  size_t n = 0;
  for (const auto& f : g_flights) {
    if (f->app == &app) n += f->waiters;
  }
  return n;
}

void logout(shell::Shell& shell, app::App& app) {
  {
    auto st = app.state.lock();
    st->settings.auth.reset();
    st->settings.sealed_auth.reset();
    st->followed.clear();
    st->live.clear();
    st->auto_seen.clear();
    st->tab_offline_since.clear();
    st->loaded = false;
  }
  app::save_settings(app);
  viewer::close_all(shell);
  // Every web view shares one profile, so this ends the service's web
  // session in all of them; the main page's view stands for the profile.
  if (shell.has_webview("main-ui")) shell.delete_all_cookies();
  app::emit_state(shell);
  vlog::info("twitch: signed out");
}

}  // namespace twitch
