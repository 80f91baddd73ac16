#pragma once
// The environment that points the real binary at an in-process fake
// service, in English.
#include <map>
#include <string>

#include "fake-service/fake_service.h"
#include "support/automation_client.h"

namespace e2e {

inline std::map<std::string, std::string> fake_service_env(const fake::FakeService& svc) {
  return {{"LANGUAGE", kUnset},
          {"LC_ALL", kUnset},
          {"LC_MESSAGES", kUnset},
          {"LANG", "en_US.UTF-8"},
          {"VIMBLE_API_BASE", svc.api_base()},
          {"VIMBLE_AUTH_BASE", svc.auth_base()},
          {"VIMBLE_WEB_ORIGIN", svc.base_url()},
          {"VIMBLE_IMAGE_ORIGIN", svc.base_url()},
          {"VIMBLE_EMOTE_SCRIPT", svc.emote_script()},
          {"VIMBLE_CLIENT_ID", fake::kClientId}};
}

}  // namespace e2e
