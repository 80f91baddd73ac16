#include "twitch/device.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/globals.h"
#include "app/settings.h"
#include "app/tray.h"
#include "config/app_config.h"
#include "log/log.h"
#include "platform/desktop.h"
#include "platform/runtime.h"
#include "twitch/helix.h"
#include "twitch/lookups.h"
#include "viewer/viewer.h"

namespace twitch {

namespace {
// Bounds that keep the deadline and the wait representable whatever the
// service sends.
constexpr uint64_t kMaxLifetime = 7 * 24 * 3600;
constexpr uint64_t kMaxWait = 3600;
}  // namespace

Result<DeviceStart> request_device_code(const http::Client& client) {
  const auto& cfg = config::get();
  auto response = client.send(
      http::Request::post_form(cfg.auth_base + "/oauth2/device", {{"client_id", cfg.client_id}, {"scopes", kScopes}}));
  if (!response) {
    vlog::warn("twitch: device code request failed: " + response.error());
    return fail(network_error_text(response.error()));
  }
  if (!response->ok()) {
    vlog::warn(fmt::format("twitch: device code request answered HTTP {}", response->status));
    return fail(fmt::format("{}: {}", app::tr("Kirjautumisen aloitus epäonnistui", "Could not start login"),
                            body_excerpt(response->body)));
  }
  auto start = DeviceStart::parse(response->body);
  if (!start) {
    vlog::warn("twitch: device code reply unusable: " + start.error());
    return fail(network_error_text(start.error()));
  }
  return start;
}

TokenPoll poll_device_token(const http::Client& client, const std::string& device_code, const rt::TimeSource& clock,
                            rt::TimePoint deadline) {
  const auto& cfg = config::get();
  auto response = client.send(http::Request::post_form(cfg.auth_base + "/oauth2/token",
                                                       {{"client_id", cfg.client_id},
                                                        {"scopes", kScopes},
                                                        {"device_code", device_code},
                                                        {"grant_type", kDeviceGrant}}));
  TokenPoll poll;
  if (!response) return poll;  // silently again after the wait, until the deadline
  json body = json::parse(response->body, nullptr, false);
  if (body.is_discarded()) body = nullptr;
  auto text_at = [&](const char* key) -> std::optional<std::string> {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (response->ok()) {
    auto access = text_at("access_token");
    auto refresh = text_at("refresh_token");
    if (access && refresh) {
      poll.kind = TokenPoll::Kind::Tokens;
      poll.access_token = std::move(*access);
      poll.refresh_token = std::move(*refresh);
    } else {
      poll.kind = TokenPoll::Kind::Failed;
      poll.text = app::tr("Outo vastaus Twitchiltä", "Unexpected response from Twitch");
    }
    return poll;
  }
  std::string message = text_at("message").value_or("");
  if (message == "authorization_pending") return poll;
  if (message == "slow_down") {
    poll.kind = TokenPoll::Kind::SlowDown;
    return poll;
  }
  poll.kind = TokenPoll::Kind::Failed;
  const bool ran_out = message == kInvalidDeviceCode && clock.now() + kCodeLifetimeSlack >= deadline;
  if (message == "expired_token" || ran_out) {
    poll.text = app::tr("Koodi vanheni", "The code expired");
  } else if (message == "access_denied") {
    poll.text = app::tr("Kirjautuminen peruttiin", "Login was cancelled");
  } else {
    poll.text = fmt::format("{} ({})", app::tr("Kirjautuminen epäonnistui", "Login failed"), body_excerpt(message));
  }
  return poll;
}

bool is_safe_login_address(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  auto has_host = [&](size_t scheme) {
    return url.size() > scheme && url[scheme] != '/' && url[scheme] != '?' && url[scheme] != '#';
  };
  if (url.starts_with("https://")) return has_host(8);
  // The development fake serves its pages over plain http on loopback.
  const std::string& base = config::get().auth_base;
  return base.starts_with("http://") && http::is_allowed_base_url(base) && url.starts_with("http://") &&
         has_host(7) && http::is_allowed_base_url(url);
}

namespace {

// Ends the attempt `generation` with a text in `status`, unless a newer
// attempt or a cancel came first. True when it was ended here.
bool end_attempt(shell::Shell& shell, app::App& app, uint64_t generation, std::string text) {
  {
    auto st = app.state.lock();
    if (st->login_gen != generation) return false;
    st->pending_login.reset();
    st->status = std::move(text);
  }
  viewer::close_twitch_login_window(shell);
  app::emit_state(shell);
  return true;
}

void complete(shell::Shell& shell, app::App& app, uint64_t generation, const TokenPoll& tokens) {
  auto user = me(*app.client, tokens.access_token);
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
  app::save_settings(app);
  app.poll_wake.notify();
  viewer::close_twitch_login_window(shell);
  app::emit_state(shell);
}

}  // namespace

void login_poll(shell::Shell& shell, std::shared_ptr<app::App> app, LoginAttempt attempt) {
  rt::TimeSource& clock = app->clock;
  const rt::TimePoint deadline = clock.now() + std::chrono::seconds(std::min(attempt.expires_in, kMaxLifetime));
  uint64_t wait = std::clamp<uint64_t>(attempt.interval, 1, kMaxWait);
  for (;;) {
    rt::sleep_for(std::chrono::seconds(wait), clock);
    {
      auto st = app->state.lock();
      if (st->login_gen != attempt.generation) return;
    }
    if (clock.now() > deadline) {
      if (end_attempt(shell, *app, attempt.generation,
                      app::tr("Kirjautumiskoodi vanheni, yritä uudelleen.", "The login code expired, try again."))) {
        vlog::info("twitch: the sign-in code expired");
      }
      return;
    }
    TokenPoll poll = poll_device_token(*app->client, attempt.device_code, clock, deadline);
    switch (poll.kind) {
      case TokenPoll::Kind::Pending:
        break;
      case TokenPoll::Kind::SlowDown:
        wait = std::min(wait + 5, kMaxWait);
        break;
      case TokenPoll::Kind::Failed:
        if (end_attempt(shell, *app, attempt.generation, poll.text)) vlog::warn("twitch: sign-in failed: " + poll.text);
        return;
      case TokenPoll::Kind::Tokens:
        complete(shell, *app, attempt.generation, poll);
        return;
    }
  }
}

Result<> start_login(shell::Shell& shell, std::shared_ptr<app::App> app, const Spawner& spawn) {
  auto start = request_device_code(*app->client);
  if (!start) return fail(start.error());
  if (!is_safe_login_address(start->verification_uri)) {
    vlog::warn("twitch: the device code reply named an activation page that is not an https address");
    return fail(app::tr("Kirjautumisen aloitus epäonnistui: kirjautumissivun osoite ei ole https-osoite",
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
  if (auto opened = viewer::open_twitch_login_window(shell, start->verification_uri); !opened) {
    if (auto desktop = shell.try_state<platform::Desktop>()) (void)desktop->open_url(start->verification_uri);
    std::fprintf(stderr, "login window: %s\n", opened.error().c_str());
  }
  app::emit_state(shell);
  auto task = [&shell, app, attempt = std::move(attempt)] { login_poll(shell, app, attempt); };
  if (spawn) {
    spawn(std::move(task));
  } else {
    rt::spawn_thread(std::move(task));  // polls for minutes: not on a pool worker
  }
  return {};
}

void cancel_login(shell::Shell& shell, app::App& app) {
  {
    auto st = app.state.lock();
    st->login_gen += 1;
    st->pending_login.reset();
  }
  viewer::close_twitch_login_window(shell);
  app::emit_state(shell);
}

Result<> open_login_page(shell::Shell& shell, app::App& app) {
  std::string uri;
  {
    auto st = app.state.lock();
    if (!st->pending_login) return {};
    uri = st->pending_login->verification_uri;
  }
  return viewer::open_twitch_login_window(shell, uri);
}

}  // namespace twitch
