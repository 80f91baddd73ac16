#pragma once
// Starting the real binary for a test and waiting until its main page has
// its bridge, so the test can call it. A program that cannot start fails the
// test and gives null.
#include <gtest/gtest.h>

#include <memory>

#include "support/automation_client.h"

namespace e2e {

inline constexpr const char* kMainPageReady = "document.readyState === 'complete' && typeof window.vimble === 'object'";

inline std::unique_ptr<Program> launch_ready(LaunchOptions options) {
  auto p = Program::launch(std::move(options));
  if (!p) {
    ADD_FAILURE() << p.error();
    return nullptr;
  }
  auto ready = (*p)->wait_for("main-ui", kMainPageReady);
  EXPECT_TRUE(ready) << ready.error();
  return std::move(*p);
}

}  // namespace e2e
