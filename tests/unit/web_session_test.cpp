// Whether the service's pages are signed in, read from the shared cookie
// store through the shell, with the store's answer awaited at most 4 s.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "shell/fake/fake_shell.h"
#include "viewer/web_session.h"

namespace {

using namespace std::chrono_literals;
using shell::Cookie;

constexpr const char* kOrigin = "https://www.twitch.tv";

// Asks from a worker, as the command does, and pumps the fake main loop
// until the answer is there.
bool ask(shell::FakeShell& shell, rt::TimeSource& clock) {
  auto answer = std::async(std::launch::async, [&] { return viewer::web_logged_in(shell, kOrigin, clock); });
  while (answer.wait_for(1ms) != std::future_status::ready) shell.run_posted();
  return answer.get();
}

TEST(WebSession, CookieAnswers) {
  struct Case {
    const char* what;
    std::vector<Cookie> jar;
    bool signed_in;
  };
  const Case cases[] = {
      {"no cookies", {}, false},
      {"the cookie with a value", {{"auth-token", "abc", ".twitch.tv", "/"}}, true},
      {"the cookie with an empty value", {{"auth-token", "", ".twitch.tv", "/"}}, false},
      {"an empty one and a full one",
       {{"auth-token", "", "www.twitch.tv", "/"}, {"auth-token", "abc", ".twitch.tv", "/"}},
       true},
      {"a full one and then an empty one",
       {{"auth-token", "abc", ".twitch.tv", "/"}, {"auth-token", "", "www.twitch.tv", "/x"}},
       true},
      {"the name in other capitals", {{"Auth-Token", "abc", ".twitch.tv", "/"}}, false},
      {"another cookie", {{"persistent", "abc", ".twitch.tv", "/"}}, false},
  };
  for (const auto& c : cases) {
    shell::FakeShell shell;
    shell.cookie_jar = c.jar;
    EXPECT_EQ(ask(shell, rt::system_clock()), c.signed_in) << c.what;
    EXPECT_EQ(shell.calls(), std::vector<std::string>{"cookies https://www.twitch.tv/"}) << c.what;
  }
}

TEST(WebSession, ARefusedQuestionIsNotSignedIn) {
  shell::FakeShell shell;
  shell.cookie_jar = {{"auth-token", "abc", ".twitch.tv", "/"}};
  // A shell that answers with a failure, and a call from the main thread,
  // which answers the store's callbacks and so must never wait for them.
  EXPECT_FALSE(viewer::web_logged_in(shell, kOrigin));
  EXPECT_TRUE(ask(shell, rt::system_clock()));
}

TEST(WebSession, ALateAnswerIsDroppedAndChangesNoLaterQuestion) {
  shell::FakeShell shell;
  shell.cookie_jar = {{"auth-token", "abc", ".twitch.tv", "/"}};
  rt::FakeClock clock;
  auto late = std::async(std::launch::async, [&] { return viewer::web_logged_in(shell, kOrigin, clock); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(viewer::kWebSignInDeadline - 1ms);
  EXPECT_EQ(clock.sleepers(), 1u) << "still waiting just before the deadline";
  clock.advance(1ms);
  EXPECT_FALSE(late.get()) << "no answer by the deadline";
  // The store answers now, to nobody.
  while (shell.run_posted() > 0) {
  }
  EXPECT_EQ(shell.calls(), std::vector<std::string>{"cookies https://www.twitch.tv/"});

  shell.cookie_jar.clear();
  EXPECT_FALSE(ask(shell, clock)) << "a fresh question gets the fresh answer";
  shell.cookie_jar = {{"auth-token", "abc", ".twitch.tv", "/"}};
  EXPECT_TRUE(ask(shell, clock));
}

}  // namespace
