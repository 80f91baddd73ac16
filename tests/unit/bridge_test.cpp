#include <gtest/gtest.h>

#include "commands/bridge.h"
#include "shell/fake/fake_shell.h"

using commands::Args;

TEST(Args, ReadsIdsStrictly) {
  struct Case {
    const char* args;
    bool ok;
    const char* error_part;
  };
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
    auto r = Args("viewer_close", v).id("id");
    EXPECT_EQ(r.has_value(), c.ok) << c.args;
    if (!c.ok) {
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.args << " -> " << r.error();
    }
  }
}
