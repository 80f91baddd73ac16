// The shell's thread contract on the GTK shell: this thread runs its event
// loop while each case runs on a worker.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include "gtk/with_shell.h"
#include "support/shell_contract.h"

TEST(ShellContract, GtkShellKeepsTheThreadContract) {
  if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
  gtktest::with_shell("contract", [](shell::GtkShell& shell) {
    for (const contract::Case& c : contract::cases()) {
      SCOPED_TRACE(c.name);
      c.body(shell);
    }
  });
}
