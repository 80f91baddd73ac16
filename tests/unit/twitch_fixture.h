#pragma once
// A loopback stand-in for the service's REST API and sign-in host, scripted
// per test, with the program's configuration pointed at it. Like the real
// service it refuses a wrong Client-Id or bearer token with 401.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>

#include "app/globals.h"
#include "config/app_config.h"
#include "support/http_server.h"

namespace twitchtest {

using testsupport::HttpServer;
using testsupport::RecordedRequest;
using testsupport::Reply;

// The configuration with the service's addresses at `base`; the built-in
// one comes back when the object goes.
class ConfigAt {
 public:
  explicit ConfigAt(const std::string& base) {
    auto c = config::build([](const char*) { return std::string(); });
    c->api_base = base + "/helix";
    c->auth_base = base;
    config::install(*c);
  }
  ~ConfigAt() { config::install(*config::build([](const char*) { return std::string(); })); }
};

struct Service {
  HttpServer server;
  std::unique_ptr<ConfigAt> config;

  std::mutex mutex;
  std::string access = "access-1";    // the access token the API accepts
  std::string refresh = "refresh-1";  // the refresh token the sign-in host accepts
  int renewals = 0;

  Service() {
    EXPECT_TRUE(server.start());
    config = std::make_unique<ConfigAt>(server.base_url());
    // The refresh grant: the right refresh token gets a new pair.
    on_token([this](const RecordedRequest& r) {
      std::lock_guard lock(mutex);
      if (r.form_value("grant_type") != "refresh_token" || r.form_value("client_id") != config::get().client_id ||
          r.form_value("refresh_token") != refresh) {
        return Reply::json(400, {{"status", 400}, {"message", "Invalid refresh token"}});
      }
      ++renewals;
      access = "access-" + std::to_string(renewals + 1);
      refresh = "refresh-" + std::to_string(renewals + 1);
      return Reply::json(200, {{"access_token", access}, {"refresh_token", refresh}, {"token_type", "bearer"}});
    });
  }

  std::string base() const { return server.base_url(); }

  // The sign-in host's token endpoint.
  void on_token(std::function<Reply(const RecordedRequest&)> handler) {
    server.route("POST", "/oauth2/token", std::move(handler));
  }
  // A REST path that answers `reply` to an authorized request, 401 otherwise.
  void api(const std::string& path, std::function<Reply(const RecordedRequest&)> reply) {
    server.route("*", "/helix" + path, [this, reply = std::move(reply)](const RecordedRequest& r) {
      if (!authorized(r)) return Reply::json(401, {{"status", 401}, {"message", "Invalid OAuth token"}});
      return reply(r);
    });
  }
  bool authorized(const RecordedRequest& r) {
    std::lock_guard lock(mutex);
    return r.header("client-id") == config::get().client_id && r.header("authorization") == "Bearer " + access;
  }
  // Makes the current access token answer 401 (as when it ran out).
  void expire_access() {
    std::lock_guard lock(mutex);
    access = "ran-out";
  }
  size_t count(const std::string& path) { return server.requests_to(path).size(); }
};

// Sets the UI language for one test.
struct English {
  English() { app::LANG_EN.store(true); }
  ~English() { app::LANG_EN.store(false); }
};

}  // namespace twitchtest
