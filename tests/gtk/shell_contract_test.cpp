// The shell's thread contract on the GTK shell: this thread runs its event
// loop while each case runs on a worker.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <thread>

#include "config/app_config.h"
#include "shell/gtk/gtk_shell.h"
#include "support/shell_contract.h"

TEST(ShellContract, GtkShellKeepsTheThreadContract) {
  if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
  config::AppConfig cfg = config::get();
  cfg.identifier = "com.morvikstead.testcontract";
  config::install(cfg);
  char arg0[] = "gtk_tests";
  char* argv[] = {arg0, nullptr};
  auto started = shell::GtkShell::start(1, argv);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(*started) << "handed over to another instance";
  shell::GtkShell& shell = **started;
  std::thread driver([&] {
    for (const contract::Case& c : contract::cases()) {
      SCOPED_TRACE(c.name);
      c.body(shell);
    }
    shell.exit(0);
  });
  EXPECT_EQ(shell.run(), 0);
  driver.join();
}
