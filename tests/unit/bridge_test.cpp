/*
 * Checks the way from a page's call to a command and back. Args turns the JSON arguments into
 * typed values, or into an error text that names the command and the key. The last test goes
 * through the whole route: the fake shell passes a call to the invoke handler, which runs the body
 * found in the command table and answers the call. That test switches the process-wide language
 * flag to compare both languages and sets it back to false.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/globals.h"
#include "app_test_util.h"
#include "commands/dispatch.h"
#include "shell/fake/fake_shell.h"

using commands::Args;

TEST(Args, ReadsIdsStrictly) {
  struct Case {
    const char* args;
    bool ok;
    const char* error_part;
  };
  // The ids are 32 bits wide: 4294967295 is the largest that fits, and 4294967296 must be refused,
  // not wrapped round to 0. A string holding digits is refused too. Only part of each error is
  // compared, and nothing for the cases that succeed.
  const Case cases[] = {
      {R"({"id": 7})", true, ""},
      {R"({"id": 4294967295})", true, ""},
      {R"({"id": 4294967296})", false, "invalid args `id` for command `viewer_close`: invalid value"},
      {R"({"id": -1})", false, "invalid value: integer `-1`"},
      {R"({"id": 1.5})", false, "invalid type: floating point"},
      {R"({"id": "7"})", false, "invalid type: string"},
      {R"({"id": null})", false, "invalid type: null"},
      {R"({})", false, "invalid args `id` for command `viewer_close`: command viewer_close missing required key id"},
  };
  for (const auto& c : cases) {
    json v = json::parse(c.args);
    auto r = Args("viewer_close", v).get<uint32_t>("id");
    EXPECT_EQ(r.has_value(), c.ok) << c.args;
    if (!c.ok) {
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.args << " -> " << r.error();
    }
  }
}

TEST(Args, OptionalKeysAndCompoundTypes) {
  json v = json::parse(R"({"interval": 10, "volumeBoost": null, "video": [1, 2.5, 3, 4], "chat": [1, 2, 3],
                           "ids": [1, 2], "bad": [1, -2], "names": ["a", 1], "app": "page"})");
  Args a("set_settings", v);
  // Two layers come back: the outer result says whether the value could be read, the inner
  // optional whether there was one. The star removes the outer layer only.
  EXPECT_EQ(*a.get<std::optional<uint64_t>>("interval"), std::optional<uint64_t>(10));
  EXPECT_EQ(*a.get<std::optional<uint32_t>>("volumeBoost"), std::nullopt);  // null: absent
  EXPECT_EQ(*a.get<std::optional<uint32_t>>("popupSecs"), std::nullopt);    // missing: absent
  EXPECT_EQ(*a.get<viewer::Rect>("video"), (viewer::Rect{1, 2.5, 3, 4}));
  // An optional type forgives a null or missing key, not a value of the wrong shape: three numbers
  // where a rectangle needs four are an error.
  EXPECT_FALSE(a.get<std::optional<viewer::Rect>>("chat").has_value());  // three numbers
  EXPECT_EQ(*a.get<std::vector<uint32_t>>("ids"), (std::vector<uint32_t>{1, 2}));
  // One bad element fails the whole list; the good ones are not returned without it.
  EXPECT_FALSE(a.get<std::vector<uint32_t>>("bad").has_value());
  EXPECT_FALSE(a.get<std::vector<std::string>>("names").has_value());
  EXPECT_FALSE(a.get<std::optional<uint64_t>>("video").has_value());
  json frac = json::parse(R"({"interval": 1.5, "n": -3})");
  // Neither 1.5 nor -3 is rounded or wrapped to fit an unsigned number, optional or not.
  EXPECT_FALSE(Args("set_settings", frac).get<std::optional<uint64_t>>("interval").has_value());
  EXPECT_FALSE(Args("set_settings", frac).get<std::optional<uint64_t>>("n").has_value());
  // A call whose payload is not an object carries no keys at all.
  json bytes = "raw";
  auto r = Args("viewer_close", bytes).get<uint32_t>("id");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("used a bytes payload"), std::string::npos);
}

// A body that throws (memory running out, a library that throws) answers
// its call with a clear text and an ERR line; the next call still works.
TEST(Bridge, ACommandThatThrowsIsAnsweredAndLoggedAndTheProgramGoesOn) {
  shell::FakeShell shell;
  commands::Table table = commands::program_table({shell, nullptr, nullptr});
  // Only the body is replaced, so each entry keeps its way of running, on the main thread or as a
  // task, and an exception is tried in both. The names must exist in the table, as the result of
  // find is used unchecked.
  table.find("refresh_now")->body = commands::Body(
      [](commands::Call&) -> Result<json> { throw std::bad_alloc(); });                    // main thread
  table.find("check_update")->body = commands::Body([](commands::Call&) -> Result<json> {  // a task
    throw std::runtime_error("archive reader gave up");
  });
  table.find("ui_lang")->body = commands::Body([](commands::Call&) -> Result<json> { return json("en"); });
  shell.set_invoke_handler([&](shell::Invocation inv) { return commands::invoke_handler(table, std::move(inv)); });

  struct Case {
    const char* command;
    bool english;
    const char* text;
    const char* log;
  };
  // An empty log text matches any log, so the Finnish case checks the answer only. For
  // std::bad_alloc the answer says it in the user's language while the log keeps the exception's
  // own text.
  const Case cases[] = {
      {"refresh_now", true, "The action refresh_now failed unexpectedly (out of memory). Vimble keeps running.",
       "[ERR] command refresh_now failed: std::bad_alloc"},
      {"refresh_now", false, "Toiminto refresh_now epäonnistui odottamattomasti (muisti loppui).", ""},
      {"check_update", true, "The action check_update failed unexpectedly (archive reader gave up).",
       "[ERR] command check_update failed: archive reader gave up"},
  };
  for (const Case& c : cases) {
    app::LANG_EN.store(c.english);
    auto answer = shell.invoke(c.command, json::object());
    // The command that runs as a task answers later, so the answer is polled for. Waiting here
    // also keeps the language from changing before the text is made.
    ASSERT_TRUE(testutil::eventually([&] { return answer->answered; })) << c.command;
    EXPECT_FALSE(answer->ok) << c.command;
    EXPECT_NE(answer->value.get<std::string>().find(c.text), std::string::npos) << answer->value.dump();
    EXPECT_NE(testutil::log_text().find(c.log), std::string::npos) << c.log;
  }
  auto after = shell.invoke("ui_lang", json::object());
  EXPECT_TRUE(after->ok);
  EXPECT_EQ(after->value, "en");
  app::LANG_EN.store(false);
}
