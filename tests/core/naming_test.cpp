#include "core/naming.hpp"

#include <chrono>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "support/temp_dir.hpp"
#include "support/time_zone.hpp"

namespace {

using namespace core::naming;
using core::time::LocalDateTime;

const std::vector<Token> kClipTokens = {Token::name, Token::n,  Token::date, Token::time, Token::source_date,
                                        Token::in,   Token::out, Token::layout};
const std::vector<Token> kAllTokens = {Token::name, Token::n,   Token::date,   Token::time,  Token::source_date,
                                       Token::in,   Token::out, Token::layout, Token::preset};

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(NamingParse, RefusesWithTheFirstProblem) {
  struct Case {
    std::string pattern;
    std::vector<Token> allowed;
    std::string error;
  };
  const Case cases[] = {
      {"", kAllTokens, "Enter a name pattern"},
      {" \t\u3000", kAllTokens, "Enter a name pattern"},
      {repeat("a", 201), kAllTokens, "Keep the pattern under 200 characters"},
      {"{name}}", kAllTokens, "A } has no opening {"},
      {"a}b{name}", kAllTokens, "A } has no opening {"},
      {"x:}", kAllTokens, "A } has no opening {"},  // the brace is checked before the characters
      {"{name", kAllTokens, "A { has no closing }"},
      {"{name}-{n", kAllTokens, "A { has no closing }"},
      {"{}", kAllTokens, "Unknown token {}"},
      {"{Name}", kAllTokens, "Unknown token {Name}"},
      {"{ name }", kAllTokens, "Unknown token { name }"},
      {"{a{name}", kAllTokens, "Unknown token {a{name}"},
      {"{name}-{preset}", kClipTokens, "Unknown token {preset}"},  // known, but not for this tool
      {"{source_date}", kAllTokens, "Unknown token {source_date}"},
      {"a:b", kAllTokens, "A file name cannot contain :"},
      {"ok?{name", kAllTokens, "A file name cannot contain ?"},  // scanning stops at the first problem
      {"a|b*c", kAllTokens, "A file name cannot contain |"},
      {"{name}\\x", kAllTokens, "A file name cannot contain \\"},
      {"a\tb", kAllTokens, "The pattern holds a control character"},
      {"a\x7f", kAllTokens, "The pattern holds a control character"},
      {"a\u0085b", kAllTokens, "The pattern holds a control character"},
      {"a\tb:c", kAllTokens, "The pattern holds a control character"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_pattern(c.pattern, c.allowed);
    ASSERT_FALSE(parsed.has_value()) << c.pattern;
    EXPECT_EQ(parsed.error(), c.error) << c.pattern;
  }
}

TEST(NamingParse, SplitsLiteralsAndPlaceholders) {
  const auto parsed = parse_pattern("{name}-clip-{n}", kClipTokens);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  const std::vector<Segment> expected = {Token::name, std::string("-clip-"), Token::n};
  EXPECT_EQ(*parsed, expected);

  // Exactly 200 characters (400 bytes) is accepted; surrounding blanks are literal text.
  const auto long_pattern = parse_pattern(repeat("\u00e9", 200), kAllTokens);
  ASSERT_TRUE(long_pattern.has_value());
  EXPECT_EQ(long_pattern->size(), 1u);
  const auto padded = parse_pattern(" {source-date} ", kAllTokens);
  ASSERT_TRUE(padded.has_value());
  EXPECT_EQ(*padded, (std::vector<Segment>{std::string(" "), Token::source_date, std::string(" ")}));
}

TEST(NamingRender, FillsPlaceholdersAndChecksTheResult) {
  NameContext no_range = example_name();
  no_range.range.reset();
  no_range.source_date.reset();
  no_range.now = LocalDateTime{987, 3, 4, 5, 6, 7};

  NameContext odd = example_name();
  odd.layout = "Cam/Game";
  odd.range = Range{3725.0, -4.0};

  struct Case {
    std::string pattern;
    NameContext context;
    std::uint32_t n;
    std::string result;  // the name, or the error
  };
  const Case cases[] = {
      {"{name}-clip-{n}", example_name(), 1, "Stream 2026-10-22-clip-1"},
      {"{name}-clip-{n}", example_name(), 10, "Stream 2026-10-22-clip-10"},
      {"{in}_{out}", example_name(), 1, "0h12m03s_0h12m31s"},
      {"{date} {time}", example_name(), 1, "2026-10-22 19-05"},
      {"{source-date}", example_name(), 1, "2026-10-22"},
      {"{layout}", odd, 1, "Cam_Game"},
      {"{in}-{out}", odd, 1, "1h02m05s-0h00m00s"},
      {"{name}-{preset}", example_name().with_preset("Live: 1"), 1, "Stream 2026-10-22-Live_ 1"},
      {"{in}-{out}", no_range, 1, "0h00m00s-0h00m00s"},
      {"{source-date}_{date}_{time}", no_range, 1, "0987-03-04_0987-03-04_05-06"},
      {"{name}.captioned", example_name(), 1, "Stream 2026-10-22.captioned"},
      {"con.{layout}", example_name(), 1, "con.Facecam above gameplay is reserved by Windows"},
      {"{preset}", example_name().with_preset(""), 1, "The name pattern gives an empty name"},
      {"{preset}.", example_name(), 1, "A file name cannot end with a dot or space"},
      {"{preset} ", example_name(), 1, "A file name cannot end with a dot or space"},
      {"{name}", [] {
         NameContext c = example_name();
         c.name = repeat("n", 151);
         return c;
       }(),
       1, "Names are limited to 150 characters"},
      {"{name}", [] {
         NameContext c = example_name();
         c.name = "a\tb\u0085c\"d<e>f?g*h|i\\j";
         return c;
       }(),
       1, "a_b_c_d_e_f_g_h_i_j"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_pattern(c.pattern, kAllTokens);
    ASSERT_TRUE(parsed.has_value()) << c.pattern << ": " << parsed.error();
    const auto rendered = render_pattern(*parsed, c.context, c.n);
    EXPECT_EQ(rendered ? *rendered : rendered.error(), c.result) << c.pattern;
  }
}

TEST(NamingRender, PositionsAreWholeSecondsWithUnpaddedHours) {
  struct Case {
    double seconds;
    const char* text;
  };
  const Case cases[] = {
      {723.9, "0h12m03s"},
      {3725, "1h02m05s"},
      {90000, "25h00m00s"},
      {59.999, "0h00m59s"},
      {-0.5, "0h00m00s"},
      {std::numeric_limits<double>::quiet_NaN(), "0h00m00s"},
      {std::numeric_limits<double>::infinity(), "0h00m00s"},
  };
  const std::vector<Segment> in_only = {Token::in};
  for (const auto& c : cases) {
    NameContext context = example_name();
    context.range = Range{c.seconds, 0};
    EXPECT_EQ(render_pattern(in_only, context, 1).value_or("error"), c.text) << c.seconds;
  }
}

TEST(NamingCheck, FollowsTheWindowsRules) {
  struct Case {
    std::string name;
    std::string error;  // empty when accepted
  };
  const Case cases[] = {
      {"clip", ""},
      {"COM0", ""},
      {"LPT0", ""},
      {"con1", ""},
      {"CONSOLE", ""},
      {"COM10", ""},
      {".hidden", ""},
      {"Caf\u00e9 \u65e5\u672c", ""},
      {repeat("\u00e9", 150), ""},
      {repeat("a", 151), "Names are limited to 150 characters"},
      {"", "The name pattern gives an empty name"},
      {" \u00a0 ", "The name pattern gives an empty name"},
      {"clip.", "A file name cannot end with a dot or space"},
      {"clip ", "A file name cannot end with a dot or space"},
      {".", "A file name cannot end with a dot or space"},
      {"..", "A file name cannot end with a dot or space"},
      {"con", "con is reserved by Windows"},
      {"con.captioned", "con.captioned is reserved by Windows"},
      {"Aux.tar.gz", "Aux.tar.gz is reserved by Windows"},
      {"NUL .txt", "NUL .txt is reserved by Windows"},
      {"prn", "prn is reserved by Windows"},
      {"com1", "com1 is reserved by Windows"},
      {"LPT9.x", "LPT9.x is reserved by Windows"},
      {"a:b", "A file name cannot contain :"},
      {"a<b>", "A file name cannot contain <"},
      {"a\x01", "A file name cannot contain \x01"},
      {"a\u009fb", "A file name cannot contain \u009f"},
  };
  for (const auto& c : cases) {
    const auto checked = safe_file_name(c.name);
    EXPECT_EQ(checked ? std::string() : std::string(checked.error()), c.error) << c.name;
  }
}

TEST(NamingCopy, CutsToTheLimitAndAddsCopy) {
  struct Case {
    std::string name;
    std::size_t limit;
    std::string result;
  };
  const Case cases[] = {
      {"   ", 64, "Copy"},
      {"", 80, "Copy"},
      {"Scene A  ", 64, "Scene A copy"},
      {"Scene A\u3000", 64, "Scene A copy"},
      {repeat("a", 70), 64, repeat("a", 59) + " copy"},
      {repeat("\u00e9", 70), 64, repeat("\u00e9", 59) + " copy"},  // characters, not bytes
      {"ab  cd", 8, "ab copy"},                                   // the cut lands after a blank
      {"  leading", 64, "  leading copy"},
  };
  for (const auto& c : cases) EXPECT_EQ(copy_name(c.name, c.limit), c.result) << c.name;
  EXPECT_EQ(core::text::char_count(copy_name(repeat("\u00e9", 70), 64)), 64u);
}

TEST(NamingContext, NameIsTheFileNameWithoutItsLastExtension) {
  struct Case {
    std::string path;
    std::string name;
  };
  const Case cases[] = {
      {"/videos/stream.mkv", "stream"},
      {"/videos/clip.final.mkv", "clip.final"},
      {"/videos/.bashrc", ".bashrc"},
      {"/videos/noext", "noext"},
      {"/videos/..", ".."},
      {"/videos/folder/", "folder"},
      {"relative name.mp4", "relative name"},
      {"/videos/bad\xff.mkv", "bad\ufffd"},
      {"/", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NameContext::for_file(c.path).name, c.name) << c.path;
}

TEST(NamingContext, SourceDateIsTheLinkTargetsLocalModifiedTime) {
  test_support::ScopedTimeZone zone("UTC0");
  test_support::TempDir dir;
  const auto file = dir / "take 1.mkv";
  test_support::write_text(file, "x");
  // 2020-05-06 07:08:09 UTC
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1588748889));
  std::filesystem::last_write_time(file, std::chrono::file_clock::from_sys(when));
  const auto link = dir / "latest.mkv";
  std::filesystem::create_symlink(file, link);

  const NameContext context = NameContext::for_file(link);
  EXPECT_EQ(context.name, "latest");
  EXPECT_EQ(context.source_date, (LocalDateTime{2020, 5, 6, 7, 8, 9}));
  EXPECT_FALSE(context.range.has_value());
  EXPECT_TRUE(context.layout.empty());
  EXPECT_TRUE(context.preset.empty());
  EXPECT_GE(context.now.year, 2024);

  const std::vector<Segment> source_date = {Token::source_date};
  EXPECT_EQ(render_pattern(source_date, context, 1).value_or(""), "2020-05-06");
}

TEST(NamingContext, MissingSourceFallsBackToToday) {
  test_support::TempDir dir;
  const NameContext context = NameContext::for_file(dir / "gone.mkv");
  EXPECT_EQ(context.name, "gone");
  EXPECT_FALSE(context.source_date.has_value());
  const std::vector<Segment> source_only = {Token::source_date};
  const std::vector<Segment> date_only = {Token::date};
  EXPECT_EQ(render_pattern(source_only, context, 1), render_pattern(date_only, context, 1));
}

}  // namespace
