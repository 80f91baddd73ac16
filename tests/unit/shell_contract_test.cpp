// The shell's thread contract on the fake shell: this thread is its main
// thread and pumps its loop while each case runs on a worker.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/fake/fake_shell.h"
#include "support/shell_contract.h"

TEST(ShellContract, FakeShellKeepsTheThreadContract) {
  for (const contract::Case& c : contract::cases()) {
    SCOPED_TRACE(c.name);
    shell::FakeShell shell;
    contract::Probe probe;
    probe.box = [&shell](const std::string& label) { return shell.placed_box(label); };
    probe.stacking = [&shell](const std::string& window) { return shell.stacking(window); };
    probe.hear = [](const std::string&) {};
    probe.heard = [&shell](const std::string& label) {
      std::vector<std::string> out;
      for (const auto& [event, payload] : shell.heard(label)) out.push_back(event + " " + payload.dump());
      return out;
    };
    std::atomic<bool> done{false};
    std::thread worker([&] {
      c.body(shell, probe);
      done = true;
    });
    while (!done) {
      shell.run_posted();
      std::this_thread::yield();
    }
    worker.join();
    shell.run_posted();
  }
}
