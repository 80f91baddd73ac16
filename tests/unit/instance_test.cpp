/*
 * Checks how the program's command line becomes behaviour. Tables of argument lists go through
 * app::is_hidden, app::parse_open_arg and app::restart_args, and a mismatch prints the arguments
 * that caused it. The last two tests hand an argument list to app::on_second_instance and read the
 * outcome from the fake shell's windows, so each builds its own testutil::World and creates the
 * main window before the call.
 */
#include <gtest/gtest.h>

#include "app/instance.h"
#include "app_test_util.h"
#include "viewer/viewer.h"

using Args = std::vector<std::string>;

// The switch matches only as a whole argument, byte for byte and at any position, so a different
// case, a value after an equals sign or a leading space makes it some other argument.
TEST(Switches, Hidden) {
  struct Case {
    Args args;
    bool hidden;
  };
  const Case cases[] = {
      {{"/usr/bin/vimble"}, false},
      {{"/usr/bin/vimble", "--hidden"}, true},
      {{"/usr/bin/vimble", "--open=x", "--hidden"}, true},
      {{"--hidden"}, true},  // the program path takes part in the scan
      {{"vimble", "--Hidden"}, false},
      {{"vimble", "--hidden=1"}, false},
      {{"vimble", "-hidden"}, false},
      {{"vimble", " --hidden"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(app::is_hidden(c.args), c.hidden) << testing::PrintToString(c.args);
}

// The value is trimmed and lower-cased before it is checked, and the order matters for the length.
// 24 letters plus the three-byte KELVIN SIGN are 27 bytes as typed but 25 once the sign has become
// k, so that login is accepted; with 25 letters before the sign the result is 26 long and refused.
TEST(Switches, OpenArgument) {
  struct Case {
    Args args;
    std::optional<std::string> login;
  };
  const Case cases[] = {
      {{"vimble"}, std::nullopt},
      {{"vimble", "--open=some_user"}, "some_user"},
      {{"vimble", "--open=Some_User"}, "some_user"},
      {{"vimble", "--open=  spaced \t"}, "spaced"},
      {{"vimble", "--open=\u3000wide\u3000"}, "wide"},  // Unicode white space is trimmed too
      {{"vimble", "--open="}, std::nullopt},
      {{"vimble", "--open=   "}, std::nullopt},
      {{"vimble", "--open=a-b"}, std::nullopt},
      {{"vimble", "--open=a.b"}, std::nullopt},
      {{"vimble", "--open=a/b"}, std::nullopt},
      {{"vimble", "--open=a b"}, std::nullopt},
      {{"vimble", "--open=säde"}, std::nullopt},
      {{"vimble", "--open=\u212Aelvin"}, "kelvin"},  // KELVIN SIGN lower-cases to an ASCII k
      {{"vimble", "--open=\u0130x"}, std::nullopt},  // dotted capital I lower-cases to i + a combining dot
      {{"vimble", "--open=\xFF"}, std::nullopt},
      {{"vimble", "--OPEN=abc"}, std::nullopt},
      {{"vimble", "-open=abc"}, std::nullopt},
      {{"vimble", "--open=bad-one", "--open=good"}, std::nullopt},  // only the first counts
      {{"vimble", "--hidden", "--open=good"}, "good"},
      // The service's length rule: 2 to 25 characters, after the lower-casing.
      {{"vimble", "--open=a"}, std::nullopt},
      {{"vimble", "--open=ab"}, "ab"},
      {{"vimble", "--open=" + std::string(25, 'A')}, std::string(25, 'a')},
      {{"vimble", "--open=" + std::string(26, 'a')}, std::nullopt},
      {{"vimble", "--open=" + std::string(100000, 'a')}, std::nullopt},
      {{"vimble", "--open=" + std::string(24, 'a') + "\u212A"}, std::string(24, 'a') + "k"},
      {{"vimble", "--open=" + std::string(25, 'a') + "\u212A"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(app::parse_open_arg(c.args), c.login) << testing::PrintToString(c.args);
}

// An --open= argument is dropped whether or not its value is valid or even present, while
// --hidden=1 stays because it is not the switch itself. The first element is never examined, and
// an empty list gives an empty list.
TEST(Switches, ARestartLeavesTheOneTimeSwitchesBehind) {
  struct Case {
    Args args, restart;
  };
  const Case cases[] = {
      {{"/usr/bin/vimble"}, {"/usr/bin/vimble"}},
      {{"/usr/bin/vimble", "--hidden"}, {"/usr/bin/vimble"}},
      {{"/usr/bin/vimble", "--test-popup", "--open=x", "--open=", "--hidden", "--hidden"}, {"/usr/bin/vimble"}},
      {{"/usr/bin/vimble", "--other", "--open=Some_User", "--hidden=1"}, {"/usr/bin/vimble", "--other", "--hidden=1"}},
      {{"--hidden", "--hidden"}, {"--hidden"}},  // the program path stays whatever it is
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::restart_args(c.args), c.restart) << testing::PrintToString(c.args);
  }
}

// The space makes "not valid" fail the login check, so this counts as a start without a login. The
// main window then appears and takes the focus although --hidden was passed.
TEST(SecondInstance, NoLoginShowsTheMainWindow) {
  testutil::World w;
  ASSERT_TRUE(w.shell.create_window(testutil::window_spec("main")));
  app::on_second_instance(w.shell, w.app, {"vimble", "--hidden", "--open=not valid"});
  EXPECT_TRUE(w.shell.windows().at("main").visible);
  EXPECT_TRUE(w.shell.windows().at("main").focused);
}

TEST(SecondInstance, ALoginOpensItsTab) {
  testutil::World w;
  ASSERT_TRUE(w.shell.create_window(testutil::window_spec("main")));
  w.shell.second_instance({"vimble", "--open=Some_User"});  // no handler installed: nothing happens
  app::on_second_instance(w.shell, w.app, {"vimble", "--open=Some_User"});
  // The tab may turn up only after the call has returned, so it is polled for. Work posted to the
  // shell waits until run_posted runs it here, which is why visibility is checked after that.
  EXPECT_TRUE(testutil::eventually([&] { return testutil::opened_tab(w.shell, "some_user"); }));
  w.shell.run_posted();
  EXPECT_TRUE(w.shell.windows().at("main").visible);
}
