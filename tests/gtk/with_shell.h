#pragma once
// Starts a GTK shell under an application id of its own and runs `body` on a
// worker thread while the calling thread runs the event loop. The
// configuration is given back as it was when the shell ends, so a test that
// runs after this one in the same process sees the program's own identity.
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "config/app_config.h"
#include "shell/gtk/gtk_shell.h"

namespace gtktest {

inline void with_shell(const std::string& name, const std::function<void(shell::GtkShell&)>& body) {
  struct Restore {
    config::AppConfig saved;
    ~Restore() { config::install(saved); }
  } restore{config::get()};
  config::AppConfig cfg = config::get();
  cfg.identifier = "com.morvikstead.test" + name;
  config::install(cfg);
  char arg0[] = "gtk_tests";
  char* argv[] = {arg0, nullptr};
  auto started = shell::GtkShell::start(1, argv);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(*started) << "handed over to another instance";
  shell::GtkShell& shell = **started;
  std::thread driver([&] {
    body(shell);
    shell.exit(0);
  });
  EXPECT_EQ(shell.run(), 0);
  driver.join();
}

}  // namespace gtktest
