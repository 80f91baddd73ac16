/*
 * Brings up the program for a test and gives it levers and gauges. The constructor starts the fake
 * service and installs the configuration made for it before it builds the World, which receives
 * the fake clock and a callback for sounds. A test then shapes the channels with put, switches
 * them on with enable, and reads the outcome through sounds and through count, which counts the
 * service's requests to a path.
 */
#pragma once
// The live poll's tests: the program against the fake service, signed in
// as its user, on a fake clock, with sounds recorded instead of played.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "app_test_util.h"
#include "config/app_config.h"
#include "fake-service/fake_service.h"
#include "live/sounds.h"
#include "platform/runtime.h"
#include "support/fake_config.h"

namespace testutil {

class LiveWorld {
 public:
  explicit LiveWorld(bool signed_in = true) {
    EXPECT_TRUE(svc.start());
    testsupport::install_fake_config(svc);
    svc.clear_channels();
    app::Settings settings;
    if (signed_in) {
      app::Auth auth;
      auth.access_token = fake::kAccessToken;
      auth.refresh_token = fake::kRefreshToken;
      auth.user_id = fake::kUserId;
      auth.login = fake::kUserLogin;
      auth.display_name = fake::kUserName;
      settings.auth = auth;
    }
    // The callback holds this object's address and takes the mutex, so a sound may be reported
    // from a thread other than the test's.
    world = std::make_unique<World>(settings, clock, [this](const std::string& spec) {
      std::lock_guard lock(sounds_mutex_);
      sounds_.push_back(spec);
    });
  }
  ~LiveWorld() {
    svc.stop();
    // The configuration is shared by the whole process, so one built from empty lookups replaces
    // the fake service's before the next test.
    config::install(*config::build([](const char*) { return std::string(); }));
  }

  app::App& app() { return *world->app; }
  shell::FakeShell& shell() { return world->shell; }
  template <class F>
  auto with_state(F f) {
    // The state stays locked while f runs, so f must not lock it again. The plain auto return type
    // hands the result back by value, so it can be used after the lock is gone.
    auto st = world->app->state.lock();
    return f(*st);
  }
  // A channel of the service.
  void put(const std::string& id, bool followed, bool live, std::string name = "") {
    fake::Channel c;
    c.id = id;
    c.login = "ch" + id;
    c.name = name.empty() ? "Ch" + id : name;
    c.followed = followed;
    c.live = live;
    c.viewers = live ? 5 : 0;
    c.title = "title " + id;
    c.game = "Chess";
    svc.put_channel(c);
  }
  // Creates the channel's entry if there is none. A call without a sound clears one set earlier.
  void enable(const std::string& id, std::string sound = "") {
    with_state([&](app::AppState& st) {
      st.settings.prefs[id].enabled = true;
      st.settings.prefs[id].sound = sound;
    });
  }
  std::vector<std::string> sounds() {
    std::lock_guard lock(sounds_mutex_);
    return sounds_;
  }
  size_t count(const std::string& path) { return svc.requests_to(path).size(); }

  fake::FakeService svc;
  rt::FakeClock clock;
  std::unique_ptr<World> world;

 private:
  std::mutex sounds_mutex_;
  std::vector<std::string> sounds_;
};

}  // namespace testutil
