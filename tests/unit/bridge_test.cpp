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

TEST(Args, OptionalKeysAndCompoundTypes) {
  json v = json::parse(R"({"interval": 10, "volumeBoost": null, "video": [1, 2.5, 3, 4], "chat": [1, 2, 3],
                           "ids": [1, 2], "bad": [1, -2], "names": ["a", 1], "app": "page"})");
  Args a("set_settings", v);
  EXPECT_EQ(*a.opt_integer("interval"), std::optional<uint64_t>(10));
  EXPECT_EQ(*a.opt_small_integer("volumeBoost"), std::nullopt);  // null: absent
  EXPECT_EQ(*a.opt_small_integer("popupSecs"), std::nullopt);    // missing: absent
  EXPECT_EQ(*a.rect("video"), (commands::Rect{1, 2.5, 3, 4}));
  EXPECT_FALSE(a.opt_rect("chat").has_value());  // three numbers
  EXPECT_EQ(*a.ids("ids"), (std::vector<uint32_t>{1, 2}));
  EXPECT_FALSE(a.ids("bad").has_value());
  EXPECT_FALSE(a.texts("names").has_value());
  EXPECT_FALSE(a.opt_integer("video").has_value());
  json frac = json::parse(R"({"interval": 1.5, "n": -3})");
  EXPECT_FALSE(Args("set_settings", frac).opt_integer("interval").has_value());
  EXPECT_FALSE(Args("set_settings", frac).opt_integer("n").has_value());
  // A call whose payload is not an object carries no keys at all.
  json bytes = "raw";
  auto r = Args("viewer_close", bytes).id("id");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("used a bytes payload"), std::string::npos);
}
