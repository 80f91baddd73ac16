#include "app/account.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/globals.h"
#include "app/settings.h"
#include "app/state.h"
#include "app/tabs.h"
#include "app/tray.h"
#include "log/log.h"
#include "platform/desktop.h"
#include "platform/runtime.h"
#include "twitch/helix.h"
#include "twitch/service.h"

namespace app {

Tabs& tabs(App& app) {
  if (!app.tabs) shell::Shell::fatal("the viewer's tabs were not handed to the App");
  return *app.tabs;
}

Result<twitch::Credentials> App::credentials() {
  resume_sign_in(*this);  // a sign-in whose key was not available yet
  auto st = state.lock();
  if (!st->settings.auth) return fail(tr("Kirjaudu ensin.", "Log in first."));
  return twitch::Credentials{st->settings.auth->access_token, st->settings.auth->user_id};
}

std::optional<twitch::StoredTokens> App::tokens() {
  auto st = state.lock();
  if (!st->settings.auth) return std::nullopt;
  return twitch::StoredTokens{st->settings.auth->access_token, st->settings.auth->refresh_token};
}

// A renewal is applied only to the sign-in it was asked for.
bool App::apply_renewal(const std::string& sent, const twitch::Renewal& reply) {
  using Outcome = twitch::Renewal::Outcome;
  bool save = false, answer = false;
  {
    auto st = state.lock();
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
      st->status = tr("Twitch-kirjautuminen vanheni – kirjaudu uudelleen.",
                      "Your Twitch login expired – log in again.");
      save = true;
    } else {
      st->status = reply.text;
    }
  }
  if (reply.outcome == Outcome::Refused && save)
    vlog::info("twitch: the service refused the token refresh; signed out");
  if (reply.outcome == Outcome::Failed) vlog::warn("twitch: token refresh failed: " + reply.text);
  if (save) save_settings(*this);
  return answer;
}

Result<twitch::Credentials> require_auth(App& app) { return static_cast<twitch::TokenStore&>(app).credentials(); }

void validate_sign_in(shell::Shell& shell, App& app) {
  std::string token;
  {
    auto st = app.state.lock();
    if (!st->settings.auth) return;
    token = st->settings.auth->access_token;
  }
  auto valid = twitch::validate_token(*app.client, token);
  if (valid) return;
  if (!valid.error().is_expired()) {
    // The service could not say; the sign-in stays and is asked about again
    // at the next check.
    vlog::warn("twitch: token validation failed: " + valid.error().message());
    return;
  }
  vlog::info("twitch: the service no longer honours the access token; renewing it");
  if (!refresh_token(app, token)) emit_state(shell);
}

void logout(shell::Shell& shell, App& app) {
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
  save_settings(app);
  tabs(app).close_all();
  // Every web view shares one profile, so this ends the service's web
  // session in all of them; the main page's view stands for the profile.
  if (shell.has_webview("main-ui")) shell.delete_all_cookies();
  emit_state(shell);
  vlog::info("twitch: signed out");
}

namespace {
// Bounds that keep the deadline and the wait representable whatever the
// service sends.
constexpr uint64_t kMaxLifetime = 7 * 24 * 3600;
constexpr uint64_t kMaxWait = 3600;
}  // namespace

namespace {

// Ends the attempt `generation` with a text in `status`, unless a newer
// attempt or a cancel came first. True when it was ended here.
bool end_attempt(shell::Shell& shell, App& app, uint64_t generation, std::string text) {
  {
    auto st = app.state.lock();
    if (st->login_gen != generation) return false;
    st->pending_login.reset();
    st->status = std::move(text);
  }
  tabs(app).close_login_window();
  emit_state(shell);
  return true;
}

void complete(shell::Shell& shell, App& app, uint64_t generation, const twitch::TokenPoll& tokens) {
  auto user = twitch::HelixService(*app.client, tokens.access_token).me();
  std::string login;
  {
    auto st = app.state.lock();
    // Cancelled or superseded while the answer was on its way: the tokens
    // are dropped and the newer state stays.
    if (st->login_gen != generation) return;
    st->pending_login.reset();
    if (user) {
      app::Auth auth;
      auth.access_token = tokens.access_token;
      auth.refresh_token = tokens.refresh_token;
      auth.user_id = user->id;
      auth.login = user->login;
      auth.display_name = user->display_name;
      st->settings.auth = std::move(auth);
      st->followed.clear();
      st->live.clear();
      st->loaded = false;
      st->followed_at.reset();
      login = user->login;
    } else {
      st->status = user.error().message();
    }
  }
  if (user) {
    vlog::info("twitch: signed in as " + login);
  } else {
    vlog::warn("twitch: sign-in approved, but the user lookup failed: " + user.error().message());
  }
  save_settings(app);
  app.poll_wake.notify();
  tabs(app).close_login_window();
  emit_state(shell);
}

}  // namespace

void login_poll(shell::Shell& shell, std::shared_ptr<App> app, LoginAttempt attempt) {
  rt::TimeSource& clock = app->clock;
  const rt::TimePoint deadline = clock.now() + std::chrono::seconds(std::min(attempt.expires_in, kMaxLifetime));
  uint64_t wait = std::clamp<uint64_t>(attempt.interval, 1, kMaxWait);
  uint64_t next = wait;  // this cycle's wait: longer only after a 429
  for (;;) {
    rt::sleep_for(std::chrono::seconds(next), clock);
    {
      auto st = app->state.lock();
      if (st->login_gen != attempt.generation) return;
    }
    if (clock.now() > deadline) {
      if (end_attempt(shell, *app, attempt.generation,
                      tr("Kirjautumiskoodi vanheni, yritä uudelleen.", "The login code expired, try again."))) {
        vlog::info("twitch: the sign-in code expired");
      }
      return;
    }
    twitch::TokenPoll poll = twitch::poll_device_token(*app->client, attempt.device_code, clock, deadline);
    next = std::max<uint64_t>(wait, static_cast<uint64_t>(poll.retry_after.count()));
    switch (poll.kind) {
      case twitch::TokenPoll::Kind::Pending: break;
      case twitch::TokenPoll::Kind::SlowDown:
        wait = std::min(wait + 5, kMaxWait);
        next = wait;
        break;
      case twitch::TokenPoll::Kind::Failed:
        if (end_attempt(shell, *app, attempt.generation, poll.text)) vlog::warn("twitch: sign-in failed: " + poll.text);
        return;
      case twitch::TokenPoll::Kind::Tokens: complete(shell, *app, attempt.generation, poll); return;
    }
  }
}

Result<> start_login(shell::Shell& shell, std::shared_ptr<App> app, const Spawner& spawn) {
  auto start = twitch::request_device_code(*app->client);
  if (!start) return fail(start.error());
  if (!twitch::is_safe_login_address(start->verification_uri)) {
    vlog::warn("twitch: the device code reply named an activation page that is not an https address");
    return fail(tr("Kirjautumisen aloitus epäonnistui: kirjautumissivun osoite ei ole https-osoite",
                   "Could not start login: the sign-in page address is not an https address"));
  }
  LoginAttempt attempt;
  attempt.device_code = start->device_code;
  attempt.expires_in = start->expires_in;
  attempt.interval = start->interval;
  {
    auto st = app->state.lock();
    st->login_gen += 1;
    attempt.generation = st->login_gen;
    twitch::PendingLogin pending;
    pending.user_code = start->user_code;
    pending.verification_uri = start->verification_uri;
    st->pending_login = std::move(pending);
    st->status.clear();
  }
  if (auto opened = tabs(*app).open_login_window(start->verification_uri); !opened) {
    if (app->desktop) (void)app->desktop->open_url(start->verification_uri);
    std::fprintf(stderr, "login window: %s\n", opened.error().c_str());
  }
  emit_state(shell);
  auto task = [&shell, app, attempt = std::move(attempt)] { login_poll(shell, app, attempt); };
  if (spawn) {
    spawn(std::move(task));
  } else {
    rt::spawn_thread(std::move(task));  // polls for minutes: not on a pool worker
  }
  return {};
}

void cancel_login(shell::Shell& shell, App& app) {
  {
    auto st = app.state.lock();
    st->login_gen += 1;
    st->pending_login.reset();
  }
  tabs(app).close_login_window();
  emit_state(shell);
}

Result<> open_login_page(shell::Shell&, App& app) {
  std::string uri;
  {
    auto st = app.state.lock();
    if (!st->pending_login) return {};
    uri = st->pending_login->verification_uri;
  }
  return tabs(app).open_login_window(uri);
}

}  // namespace app
