/*
 * Checks the text that crosses between a page and the program, in both directions. Incoming text
 * goes through parse_call, which yields a command with its arguments or an error string, and the
 * tests pin both. Answers, refusals and the dispatch script go the other way and are compared as
 * exact text. The tests share no state and need no shell, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "shell/page_bridge.h"

namespace bridge = shell::bridge;

TEST(PageBridge, ReadsCalls) {
  auto call = bridge::parse_call(R"({"cmd": "viewer_close", "args": {"id": 7}})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->command, "viewer_close");
  EXPECT_EQ(call->args, (json{{"id", 7}}));

  // Missing args become an empty object rather than null.
  auto bare = bridge::parse_call(R"({"cmd": "get_state"})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->args, json::object());
}

TEST(PageBridge, RefusesWhatIsNotACall) {
  const std::string malformed = "Malformed command message: expected {\"cmd\": text, \"args\": object}";
  struct Case {
    std::string text;
    std::string error;
  };
  // The 65 brackets are one past the 64-level limit. The blanks get the size error and not "not
  // JSON", so the size is judged before the text is parsed. The NUL case passes its length, 22,
  // because a string built from the bare literal would stop at the NUL after 20 characters.
  const Case cases[] = {
      {"", "Malformed command message: not JSON"},
      {"{\"cmd\": \"x\"", "Malformed command message: not JSON"},
      {"\"get_state\"", malformed},
      {"[]", malformed},
      {"{\"cmd\": null}", malformed},
      {"{\"command\": \"x\"}", malformed},
      {"{\"cmd\": \"x\", \"args\": \"{}\"}", "Malformed command message: the arguments of x are not an object"},
      {std::string(65, '[') + std::string(65, ']'), "Malformed command message: nested deeper than 64 levels"},
      {std::string(bridge::kMaxMessageBytes + 1, ' '), "Command message too large: 1048577 bytes, at most 1048576"},
      {std::string("{\"cmd\": \"get_state\"}\0{", 22), "Malformed command message: a NUL character"},
  };
  for (const Case& c : cases) {
    auto r = bridge::parse_call(c.text);
    // Cut to 80 characters because one case is over a megabyte long.
    ASSERT_FALSE(r) << c.text.substr(0, 80);
    EXPECT_EQ(r.error(), c.error) << c.text.substr(0, 80);
  }
  // Brackets inside strings are text, not nesting.
  std::string deep_text = R"({"cmd": "x", "args": {"s": ")" + std::string(200, '[') + R"("}})";
  EXPECT_TRUE(bridge::parse_call(deep_text));
  // Exactly at the limits is still fine.
  std::string nested = "{\"cmd\": \"x\", \"args\": " + std::string(63, '[') + std::string(63, ']') + "}";
  // The outer object is one level and the 63 arrays make it 64.
  auto r = bridge::parse_call(nested);
  EXPECT_FALSE(r);  // args is an array, but the depth was accepted
  EXPECT_EQ(r.error(), "Malformed command message: the arguments of x are not an object");
}

TEST(PageBridge, AnswersAndEventsAreSafeText) {
  EXPECT_EQ(bridge::answer_text(true, json{{"a", 1}}), R"({"ok":true,"value":{"a":1}})");
  EXPECT_EQ(bridge::answer_text(false, json("Command x not found")), R"({"error":"Command x not found","ok":false})");
  // Bad UTF-8 in an answer does not throw; it is replaced.
  std::string bad = "\xff\xfe";
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8.
  EXPECT_NO_THROW(bridge::answer_text(true, json(bad)));
  EXPECT_EQ(bridge::not_found("GET_STATE"), "Command GET_STATE not found");
  // Line separators and quotes cannot break out of the dispatch call.
  std::string script = bridge::dispatch_script("ev\"'", json{{"t", "\u2028</script>"}});
  // The input holds the separator character itself; in this raw string it is the six-character
  // escape.
  EXPECT_EQ(script, R"(window.__vimbleDispatch && window.__vimbleDispatch("ev\"'", {"t":"\u2028</script>"});)");
}
