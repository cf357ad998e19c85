#include "core/json.hpp"

#include <gtest/gtest.h>

namespace {

using core::json::ObjectReader;
using core::json::parse;

TEST(JsonRead, RefusesMalformedTextWithPosition) {
  struct Case {
    const char* text;
    const char* contains;
  };
  const Case cases[] = {
      {"", "line 1 column 1"},
      {"{\"a\": 1} x", "line 1 column 10"},
      {"{\n  \"a\": 1,\n  \"a\": 2\n}", "duplicate field `a` at line 3"},
      {"{\"a\": tru}", "line 1 column"},
      {"[[[[1]]]]", "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    auto doc = parse(c.text, {.max_depth = 3});
    ASSERT_FALSE(doc.has_value()) << c.text;
    EXPECT_NE(doc.error().find(c.contains), std::string::npos) << c.text << " -> " << doc.error();
  }
}

TEST(JsonRead, DuplicateKeysInNestedObjectsAndCaseSensitiveKeys) {
  EXPECT_FALSE(parse(R"({"x": {"k": 1, "k": 2}})").has_value());
  EXPECT_TRUE(parse(R"({"k": 1, "K": 2})").has_value());
  EXPECT_TRUE(parse(R"([{"k": 1}, {"k": 2}])").has_value());
}

TEST(JsonRead, TypedFieldsSkipUnknownAndNameTheWrongType) {
  auto doc = parse("{\n  \"enabled\": \"yes\",\n  \"url\": \"ws://x\",\n  \"extra\": [1]\n}");
  ASSERT_TRUE(doc.has_value());
  auto obj = ObjectReader::of(*doc);
  ASSERT_TRUE(obj.has_value());
  std::string url;
  EXPECT_TRUE(obj->optional("url", url).has_value());
  EXPECT_EQ(url, "ws://x");
  bool enabled = true;
  auto s = obj->optional("enabled", enabled);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), "invalid type: string \"yes\", expected a boolean at line 2 column 18");
  std::string missing = "keep";
  EXPECT_TRUE(obj->optional("nothing", missing).has_value());
  EXPECT_EQ(missing, "keep");
  EXPECT_FALSE(obj->required("nothing", missing).has_value());
  auto only = obj->only({"enabled", "url"});
  ASSERT_FALSE(only.has_value());
  EXPECT_NE(only.error().find("unknown field `extra`"), std::string::npos);
}

TEST(JsonWrite, KeepsDeclaredOrderAndFloatFraction) {
  core::json::OrderedJson o;
  o["z"] = 1.0;
  o["a"] = 2;
  o["bad"] = std::string("\xff");
  EXPECT_EQ(core::json::to_pretty(o), "{\n  \"z\": 1.0,\n  \"a\": 2,\n  \"bad\": \"\xEF\xBF\xBD\"\n}\n");
  core::json::Json sorted = {{"z", 0.1}, {"a", true}};
  EXPECT_EQ(core::json::to_pretty(sorted), "{\n  \"a\": true,\n  \"z\": 0.1\n}\n");
}

}  // namespace
