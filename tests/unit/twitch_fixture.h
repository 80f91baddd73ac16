#pragma once
// The fake service on loopback with the program's configuration pointed at
// it (API, sign-in host and client id), for the Twitch client's tests.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/globals.h"
#include "app/settings.h"
#include "config/app_config.h"
#include "fake-service/fake_service.h"

namespace twitchtest {

using testsupport::RecordedRequest;
using testsupport::Reply;
namespace answers = fake::answers;

// The configuration with the service at `base`; the built-in one comes back
// when the object goes.
class ConfigAt {
 public:
  explicit ConfigAt(const std::string& base) {
    auto c = config::build([](const char*) { return std::string(); });
    c->api_base = base + "/helix";
    c->auth_base = base;
    c->web_origin = base;  // the fake stands for the whole service, its pages too
    c->client_id = fake::kClientId;
    config::install(*c);
  }
  ~ConfigAt() {
    config::install(*config::build([](const char*) { return std::string(); }));
  }
};

struct Service : fake::FakeService {
  std::unique_ptr<ConfigAt> config;

  Service() {
    EXPECT_TRUE(start());
    config = std::make_unique<ConfigAt>(base_url());
  }
  size_t count(std::string_view path) const { return requests_to(path).size(); }
  // Answers METHOD PATH with `reply`, but only once the test opens the gate
  // (for answers that must arrive after something else happened).
  class Gate {
   public:
    void open() {
      {
        std::lock_guard lock(mutex_);
        open_ = true;
      }
      cv_.notify_all();
    }
    void pass() {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return open_; });
    }

   private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
  };
  std::shared_ptr<Gate> hold(const std::string& method, const std::string& path, std::function<Reply()> reply) {
    auto gate = std::make_shared<Gate>();
    gates_.push_back(gate);
    server().route(method, path, [gate, reply = std::move(reply)](const RecordedRequest&) {
      gate->pass();
      return reply();
    });
    return gate;
  }
  ~Service() {
    for (auto& g : gates_) g->open();  // nothing stays blocked when a test ends early
  }

 private:
  std::vector<std::shared_ptr<Gate>> gates_;
};

// The fake's signed-in user with the tokens valid at its start.
inline app::Settings signed_in() {
  app::Settings s;
  app::Auth a;
  a.access_token = fake::kAccessToken;
  a.refresh_token = fake::kRefreshToken;
  a.user_id = fake::kUserId;
  a.login = fake::kUserLogin;
  a.display_name = fake::kUserName;
  s.auth = a;
  return s;
}

// Sets the UI language for one test (after the World, which sets Finnish).
struct English {
  English() { app::LANG_EN.store(true); }
  ~English() { app::LANG_EN.store(false); }
};

}  // namespace twitchtest
