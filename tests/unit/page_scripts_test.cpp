// The scripts the program injects into pages: embedded in their own store,
// handed out whole, and never served to a page as a file of its own.
#include <gtest/gtest.h>

#include "app_test_util.h"
#include "shell/embedded.h"
#include "shell/fake/fake_shell.h"
#include "shell/page_bridge.h"
#include "viewer/viewer.h"

namespace {

TEST(PageScripts, EmbeddedAndNeverServed) {
  struct Case {
    const char* path;
    const char* marker;  // a line the whole script holds
  };
  const Case cases[] = {
      {"shell/page_bridge.js", "Object.defineProperty(window, 'vimble'"},
      {"viewer/follow_button.js", "var confirmUnfollow = function () {"},
  };
  for (const auto& c : cases) {
    auto text = shell::find_script(c.path);
    ASSERT_TRUE(text) << c.path;
    EXPECT_NE(text->find(c.marker), std::string::npos) << c.path;
    for (std::string page : {std::string(c.path), "/" + std::string(c.path), "src/" + std::string(c.path)}) {
      EXPECT_FALSE(shell::find_page(page)) << page;
    }
  }
  EXPECT_FALSE(shell::find_script("index.html"));
  EXPECT_TRUE(shell::find_page("index.html"));
  EXPECT_EQ(shell::bridge::page_script(), *shell::find_script("shell/page_bridge.js"));
}

TEST(PageScripts, FollowButtonScriptIsCalledWithTheWantedState) {
  shell::FakeShell shell;
  viewer::register_viewer(shell, nullptr);
  ASSERT_TRUE(shell.create_window(testutil::window_spec("main")));
  shell::WebViewSpec view;
  view.label = "s4";
  view.url = "http://127.0.0.1/ch4";
  ASSERT_TRUE(shell.create_webview("main", view));
  auto press = *shell::find_script("viewer/follow_button.js");
  for (bool want : {true, false}) {
    ASSERT_TRUE(viewer::follow_in_page(shell, 4, want));
    EXPECT_EQ(shell.calls().back(),
              "eval_in_world s4 vimble (" + press + ")(" + (want ? "true" : "false") + ");\nvoid 0;");
  }
  EXPECT_FALSE(viewer::follow_in_page(shell, 5, true));
}

}  // namespace
