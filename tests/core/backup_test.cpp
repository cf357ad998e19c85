#include "core/backup.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using core::backup::collect_texts;
using core::backup::has_secret_at;
using core::backup::pattern_segments;
using core::backup::remove_at;
using core::json::Json;
using core::storage::valid_json_file_name;

std::vector<std::string_view> collect(const Json& doc, std::string_view pattern) {
  std::vector<std::string_view> out;
  collect_texts(doc, pattern_segments(pattern), out);
  return out;
}

bool has(const Json& doc, std::string_view pattern) { return has_secret_at(doc, pattern_segments(pattern)); }

TEST(SettingsFileName, AcceptsOnlyPlainRelativeJsonNames) {
  const std::string longest = std::string(123, 'a') + ".json";
  const std::pair<std::string, bool> cases[] = {
      {"clips.json", true},
      {"finish/presets.json", true},
      {"a.json", true},
      {"x-y_z.1/b.json", true},
      {longest, true},
      {"a" + longest, false},
      {".json", false},
      {"finish/.json", false},
      {"x.json/a.json", true},
      {"/clips.json", false},
      {"a//b.json", false},
      {"../x.json", false},
      {"./x.json", false},
      {"a/./x.json", false},
      {"dir/", false},
      {"clips.JSON", false},
      {"clips.json.bak", false},
      {"a\\b.json", false},
      {"my clips.json", false},
      {"c:x.json", false},
      {"caf\xc3\xa9.json", false},
      {std::string("a\0b.json", 8), false},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(valid_json_file_name(name), valid) << name;
}

TEST(PatternSegments, SplitsAndUnescapes) {
  using V = std::vector<std::string>;
  const std::pair<const char*, V> cases[] = {
      {"/twitch/~1token", {"twitch", "/token"}},
      {"/a~01", {"a~1"}},
      {"~0~1", {"~/"}},
      {"a//b", {"a", "", "b"}},
      {"a/", {"a", ""}},
      {"", {""}},
      {"///x", {"x"}},
      {"/", {""}},
      {"/accounts/*/token", {"accounts", "*", "token"}},
  };
  for (const auto& [pattern, expected] : cases) EXPECT_EQ(pattern_segments(pattern), expected) << pattern;
}

class DocumentPaths : public ::testing::Test {
 protected:
  Json doc = Json::parse(R"({
    "twitch": {"/token": "slash-key", "token": "plain"},
    "a~1": "tilde-key",
    "a": "",
    "accounts": [{"token": "t1", "name": "x"}, {"token": ""}, {"token": "t3"}],
    "items": ["zero", "one", "two"],
    "list": [1, 2],
    "map": {"b": "B", "A": "upper", "a": {"deep": "D"}, "n": 5},
    "scalar": "text"
  })");
};

TEST_F(DocumentPaths, AddressesKeysAndIndexes) {
  using V = std::vector<std::string_view>;
  const std::pair<const char*, V> cases[] = {
      {"/twitch/~1token", {"slash-key"}},
      {"/a~01", {"tilde-key"}},
      {"/accounts/*/token", {"t1", "t3"}},
      {"/items/+1", {"one"}},
      {"/items/01", {"one"}},
      {"/items/*", {"zero", "one", "two"}},
      {"/items/-", {}},
      {"/items/+", {}},
      {"/items/01x", {}},
      {"/items/-1", {}},
      {"/items/3", {}},
      {"/items/18446744073709551616", {}},
      {"/items/++1", {}},
      {"/map/*", {"upper", "B"}},  // key order is byte order; "a" is an object, "n" a number
      {"/map/*/deep", {"D"}},
      {"/scalar/x", {}},
      {"/missing", {}},
      {"/a", {}},
      {"/list/*", {}},
      {"/twitch/*", {"slash-key", "plain"}},
  };
  for (const auto& [pattern, expected] : cases) {
    EXPECT_EQ(collect(doc, pattern), expected) << pattern;
    EXPECT_EQ(has(doc, pattern), !expected.empty()) << pattern;
  }
}

TEST_F(DocumentPaths, CollectedTextsAreViewsIntoTheDocument) {
  std::vector<std::string_view> out{"kept"};
  collect_texts(doc, pattern_segments("/scalar"), out);
  collect_texts(doc, pattern_segments("/items/0"), out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], "kept");
  EXPECT_EQ(out[1].data(), doc["scalar"].get_ref<const std::string&>().data());
  EXPECT_EQ(out[2].data(), doc["items"][0].get_ref<const std::string&>().data());
}

TEST_F(DocumentPaths, RemovesWhatThePatternReaches) {
  remove_at(doc, "/accounts/*/token");
  EXPECT_EQ(doc["accounts"], Json::parse(R"([{"name": "x"}, {}, {}])"));

  remove_at(doc, "/a");  // an empty string is no secret, but it is still removed
  EXPECT_FALSE(doc.contains("a"));

  remove_at(doc, "/list/*");
  EXPECT_EQ(doc["list"], Json::array());

  remove_at(doc, "/items/+1");
  EXPECT_EQ(doc["items"], Json::parse(R"(["zero", "two"])"));

  remove_at(doc, "/map/*");
  EXPECT_EQ(doc["map"], Json::object());

  remove_at(doc, "/twitch/~1token");
  EXPECT_EQ(doc["twitch"], Json::parse(R"({"token": "plain"})"));
}

TEST_F(DocumentPaths, PatternsThatReachNothingChangeNothing) {
  const Json before = doc;
  for (const char* pattern : {"/items/-", "/items/01x", "/items/3", "/missing", "/missing/*", "/scalar/x",
                              "/accounts/9/token", "/list/*/x", "", "/"}) {
    remove_at(doc, pattern);
    EXPECT_EQ(doc, before) << pattern;
  }
}

TEST(DocumentPathsRoot, EmptySegmentIsAKeyAndWildcardAtTheRoot) {
  Json doc = Json::parse(R"({"": "blank-key", "x": "y"})");
  EXPECT_EQ(collect(doc, ""), std::vector<std::string_view>{"blank-key"});
  EXPECT_EQ(collect(doc, "*"), (std::vector<std::string_view>{"blank-key", "y"}));
  remove_at(doc, "/*");
  EXPECT_EQ(doc, Json::object());

  Json array = Json::parse(R"(["s", ""])");
  EXPECT_TRUE(has(array, "/0"));
  EXPECT_FALSE(has(array, "/1"));
  EXPECT_FALSE(has(array, ""));
  remove_at(array, "/0");
  EXPECT_EQ(array, Json::parse(R"([""])"));
}

}  // namespace
