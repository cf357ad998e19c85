#include "core/json.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

using namespace std::string_view_literals;
using core::json::ObjectReader;
using core::json::parse;
using core::json::Pointer;

TEST(JsonRead, RefusesMalformedTextWithPosition) {
  struct Case {
    std::string_view text;
    const char* contains;
  };
  const Case cases[] = {
      {"", "line 1 column 1"},
      {"{\"a\": 1} x", "line 1 column 10"},
      {"{\n  \"a\": 1,\n  \"a\": 2\n}", "duplicate field `a` at line 3"},
      {"{\"a\": tru}", "line 1 column"},
      {"[[[[1]]]]", "recursion limit exceeded"},
      // A NUL byte is never JSON: not after the value, not anywhere else.
      {"{}\0garbage"sv, "unexpected NUL byte; expected end of input at line 1 column 3"},
      {"{\"allowOutputs\": true}\0{\"x\": 1}"sv, "unexpected NUL byte; expected end of input at line 1 column 23"},
      {"5\0"sv, "unexpected NUL byte; expected end of input at line 1 column 2"},
      {"{}\n  \0"sv, "unexpected NUL byte; expected end of input at line 2 column 3"},
      {"\0{}"sv, "unexpected NUL byte; expected '[', '{', or a literal at line 1 column 1"},
      {"{\"a\":\0}"sv, "unexpected NUL byte; expected '[', '{', or a literal at line 1 column 6"},
      {"[1,\0]"sv, "unexpected NUL byte; expected '[', '{', or a literal at line 1 column 4"},
      {"\"a\0\""sv, "control character U+0000 (NUL) must be escaped"},
  };
  for (const auto& c : cases) {
    auto doc = parse(c.text, {.max_depth = 3});
    ASSERT_FALSE(doc.has_value()) << c.text;
    EXPECT_NE(doc.error().find(c.contains), std::string::npos) << c.text << " -> " << doc.error();
  }
}

// Positions are found again in the text on demand; they must be the ones the
// reader reached at each value: the last byte of a string or literal, the byte
// after a number, the opening bracket of an object or array.
TEST(JsonRead, WhereNamesTheValueAtEachPointer) {
  const std::string text =
      "{\n"
      "  \"a\": [10, {\"b/c\": true, \"~d\": \"x\"}, [null, 2.5e1]],\n"
      "  \"e\": {\"f\": {\"g\": -7}, \"g\": 1},\n"
      "  \"g\": {\"f\": 3},\n"
      "  \"h\": \"end\"\n"
      "}";
  auto doc = parse(text);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  struct Case {
    const char* pointer;
    const char* where;  // empty: no such value
  };
  const Case cases[] = {
      {"", " at line 1 column 1"},
      {"/a", " at line 2 column 8"},
      {"/a/0", " at line 2 column 11"},
      {"/a/1", " at line 2 column 13"},
      {"/a/1/b~1c", " at line 2 column 24"},
      {"/a/1/~0d", " at line 2 column 35"},
      {"/a/2", " at line 2 column 39"},
      {"/a/2/0", " at line 2 column 43"},
      {"/a/2/1", " at line 2 column 51"},
      {"/e/f", " at line 3 column 14"},
      // The same key at other depths and under other parents is not taken.
      {"/e/f/g", " at line 3 column 22"},
      {"/e/g", " at line 3 column 31"},
      {"/g", " at line 4 column 8"},
      {"/g/f", " at line 4 column 15"},
      {"/h", " at line 5 column 12"},
      {"/a/01", ""},
      {"/a/3", ""},
      {"/a/-", ""},
      {"/zz", ""},
      {"/e/f/g/x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(doc->where(Pointer(c.pointer)), c.where) << c.pointer;

  // A number's position is the byte after it, or its last byte at the very end.
  EXPECT_EQ(parse("[1,22 , 333]").value().where(Pointer("/2")), " at line 1 column 12");
  EXPECT_EQ(parse("5").value().where(Pointer("")), " at line 1 column 1");
  // A document built in code has no text to point into.
  EXPECT_EQ(core::json::Document().where(Pointer("")), "");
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
