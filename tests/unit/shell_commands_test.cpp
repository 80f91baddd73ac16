/*
 * Sends commands to the fake shell as a page would, and checks which ones get through, by command
 * name and by calling page, and what comes back. The handler set on the shell passes each call to
 * a command table, and `invoke` returns an answer object whose `answered`, `ok` and `value` are
 * then inspected. That answer can be filled in after `invoke` has returned, so a test of a slow
 * command has to wait for `answered` first. The sizes of the granted list and of the table are
 * pinned as well, so adding a command or a grant means updating the numbers here.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/shell_commands.h"
#include "config/permissions.h"
#include "shell/fake/fake_shell.h"

namespace {

shell::WindowSpec window_named(std::string label) {
  shell::WindowSpec spec;
  spec.label = std::move(label);
  return spec;
}

shell::WebViewSpec view(std::string label, std::string url) {
  shell::WebViewSpec spec;
  spec.label = std::move(label);
  spec.url = std::move(url);
  return spec;
}

struct Page {
  std::string window, webview, url;
};

// Window "main" holds both the program's own page main-ui and the stream page s1. A check that
// went by window alone would therefore give s1 whatever main-ui may do, and the cases below would
// catch it.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    shell.create_window(window_named("main"));
    shell.create_window(window_named("popup"));
    shell.create_window(window_named("twlogin"));
    shell.create_webview("main", view("main-ui", shell::own_page_url("index.html")));
    shell.create_webview("popup", view("popup", shell::own_page_url("popup.html")));
    shell.create_webview("main", view("s1", "https://www.twitch.tv/somebody"));
    shell.create_webview("twlogin", view("twlogin", "https://www.twitch.tv/login"));
    shell.set_invoke_handler([this](shell::Invocation inv) { return commands::dispatch(table, std::move(inv)); });
  }
  shell::FakeShell shell;
  // Has to stay below `shell`: members are initialised in declaration order, and the table is
  // built from the shell.
  commands::Table table = commands::program_table({shell, nullptr, nullptr});
};

TEST_F(Dispatch, AccessListDecidesShellCommands) {
  struct Case {
    const char* command;
    Page page;
    bool ok;
  };
  const Page main_ui{"main", "main-ui", ""}, popup{"popup", "popup", ""}, stream{"main", "s1", ""},
      login{"twlogin", "twlogin", ""};
  const Case cases[] = {
      {"plugin:event|listen", main_ui, true},
      {"plugin:event|listen", popup, true},
      {"plugin:window|is_visible", popup, true},
      {"plugin:app|version", main_ui, true},
      // state-changing window commands and the other features are never granted
      {"plugin:window|close", popup, false},
      {"plugin:window|show", main_ui, false},
      {"plugin:opener|open_url", main_ui, false},
      {"plugin:autostart|enable", main_ui, false},
      {"plugin:updater|check", main_ui, false},
      {"plugin:dialog|open", main_ui, false},
      // granted, but built natively only
      {"plugin:tray|new", main_ui, false},
      // the service's pages get nothing, in "main" or elsewhere
      {"plugin:event|listen", stream, false},
      {"plugin:event|listen", login, false},
  };
  for (const auto& c : cases) {
    // The same two arguments go with each command. `label` is the calling page's own window, so
    // the popup asks whether "popup" is visible.
    auto answer = shell.invoke(c.command, json{{"event", "state"}, {"label", c.page.window}}, c.page.window,
                               c.page.webview);
    // Stops the test here when no answer came, since `ok` and `value` say nothing until then.
    ASSERT_TRUE(answer->answered) << c.command;
    EXPECT_EQ(answer->ok, c.ok) << c.command << " from " << c.page.webview << ": " << answer->value;
  }
}

TEST_F(Dispatch, RefusalNamesTheCommand) {
  auto answer = shell.invoke("plugin:tray|new", json::object());
  EXPECT_FALSE(answer->ok);
  EXPECT_NE(answer->value.get<std::string>().find("plugin:tray|new"), std::string::npos);
}

TEST_F(Dispatch, EmitToReachesTheTargetOnly) {
  auto answer = shell.invoke("plugin:event|emit_to", json{{"target", "popup"}, {"event", "x"}, {"payload", 5}});
  ASSERT_TRUE(answer->ok) << answer->value;
  auto sent = shell.emitted();
  // Must be an ASSERT, because the lines below index the first element.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "popup");
  EXPECT_EQ(sent[0].payload, json(5));
}

TEST_F(Dispatch, UnknownNamesAreNotFound) {
  // The first two differ from get_state only in case. "short" has 5 bytes and the last name 27,
  // outside the 6 to 21 bytes that the table's names span, while "abcdefgh" (8) and the 20-letter
  // name lie within it, so length alone cannot reject them.
  for (const char* name : {"get_State", "GET_STATE", "nothing", "abcdefgh", "abcdefghijklmnopqrst", "short",
                           "a_name_longer_than_21_bytes"}) {
    auto answer = shell.invoke(name, json::object());
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, json(std::string("Command ") + name + " not found"));
  }
}

TEST(Permissions, NinetyTwoSortedUniqueGrants) {
  auto keys = config::granted_shell_commands();
  EXPECT_EQ(keys.size(), 92u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // Comparing neighbours finds every duplicate only because the list is sorted, as checked just
  // above.
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

TEST(Table, HasTheSixtyOneCommandsAndFindsByExactName) {
  shell::FakeShell shell;
  commands::Table table = commands::program_table({shell, nullptr, nullptr});
  EXPECT_EQ(table.all().size(), 61u);
  for (const auto& c : table.all()) {
    EXPECT_GE(c.name.size(), 6u);
    EXPECT_LE(c.name.size(), 21u);
    // Compares addresses, so two entries with the same name would fail: the lookup could return
    // only one of them.
    EXPECT_EQ(table.find(c.name), &c);
  }
}

TEST(Bridge, MainCommandsAnswerAtOnceTaskCommandsLater) {
  shell::FakeShell shell;
  commands::Table table = commands::program_table({shell, nullptr, nullptr});
  shell.create_window(window_named("main"));
  shell.create_webview("main", view("main-ui", shell::own_page_url("index.html")));
  shell.set_invoke_handler([&](shell::Invocation inv) { return commands::dispatch(table, std::move(inv)); });
  std::atomic<bool> release{false};
  // Only the body is swapped; the entry stays in the table, so dispatch still decides where it
  // runs.
  table.find("ui_lang")->body = commands::Body([](commands::Call&) -> Result<json> { return json("fi"); });
  // This body spins until `release` is set. Run inside `invoke`, it would hang the test, so
  // getting past that call already shows it runs on another thread.
  table.find("start_login")->body = commands::Body([&](commands::Call&) -> Result<json> {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return fail("Kirjaudu ensin.");
  });
  auto now = shell.invoke("ui_lang", json::object());
  EXPECT_TRUE(now->answered);
  EXPECT_EQ(now->value, json("fi"));
  auto later = shell.invoke("start_login", json::object());
  EXPECT_FALSE(later->answered);
  release = true;
  // Polls up to 2000 times with a 1 ms sleep, so a lost answer fails the test after some two
  // seconds instead of hanging it.
  for (int i = 0; i < 2000 && !later->answered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(later->answered);
  EXPECT_FALSE(later->ok);
  EXPECT_EQ(later->value, json("Kirjaudu ensin."));
}

TEST(Bridge, RefusedArgumentKeepsTheBodyFromRunning) {
  shell::FakeShell shell;
  commands::Table table = commands::program_table({shell, nullptr, nullptr});
  shell.set_invoke_handler([&](shell::Invocation inv) { return commands::invoke_handler(table, std::move(inv)); });
  bool ran = false;
  // `ran` is set only after `id` has been read as a string, so it stays false when the number 5 is
  // refused.
  table.find("remove_channel")->body = commands::Body([&](commands::Call& c) -> Result<json> {
    auto id = c.args.get<std::string>("id");
    if (!id) return fail(id.error());
    ran = true;
    return json(nullptr);
  });
  auto answer = shell.invoke("remove_channel", json{{"id", 5}});
  EXPECT_FALSE(ran);
  // `rfind` with position 0 matches only at the start, so the reason after the colon is left open.
  EXPECT_EQ(answer->value.get<std::string>().rfind("invalid args `id` for command `remove_channel`: ", 0), 0u);
}

}  // namespace
