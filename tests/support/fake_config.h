#pragma once
// Points the process's configuration at an in-process fake service: its REST
// API, its sign-in and its client id; everything else as built in.
#include "config/app_config.h"
#include "fake-service/fake_service.h"

namespace testsupport {

inline void install_fake_config(const fake::FakeService& svc) {
  auto cfg = config::build([](const char*) { return std::string(); });
  cfg->api_base = svc.api_base();
  cfg->auth_base = svc.auth_base();
  cfg->client_id = fake::kClientId;
  config::install(std::move(*cfg));
}

}  // namespace testsupport
