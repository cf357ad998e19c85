#include "core/builtin_fonts.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace core::fonts;

constexpr const char* kLatin =
    "U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,U+2000-206F,U+20AC,"
    "U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD";
constexpr const char* kLatinExt =
    "U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+0304,U+0308,U+0329,U+1D00-1DBF,U+1E00-1E9F,"
    "U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C0,U+2113,U+2C60-2C7F,U+A720-A7FF";

std::filesystem::path asset_folder() {
  return test_support::source_dir() / "assets" / "fonts";
}

TEST(Fonts, TableHoldsFiveFamiliesInFixedOrder) {
  struct Family {
    const char* name;
    const char* stem;
  };
  const Family families[] = {{"Atkinson Hyperlegible Next", "atkinson-hyperlegible-next"},
                             {"Atkinson Hyperlegible Mono", "atkinson-hyperlegible-mono"},
                             {"Lexend", "lexend"},
                             {"Inter", "inter"},
                             {"Open Sans", "open-sans"}};
  struct Variant {
    const char* subset;
    std::uint16_t weight;
    const char* range;
  };
  const Variant variants[] = {{"latin", 400, kLatin}, {"latin", 700, kLatin}, {"latin-ext", 400, kLatinExt},
                              {"latin-ext", 700, kLatinExt}};

  const auto rows = builtin_fonts();
  ASSERT_EQ(rows.size(), 20u);
  std::size_t i = 0;
  for (const auto& family : families) {
    for (const auto& variant : variants) {
      const BuiltinFont& row = rows[i++];
      EXPECT_EQ(row.family, family.name);
      EXPECT_EQ(row.file_name,
                std::string(family.stem) + "-" + variant.subset + "-" + std::to_string(variant.weight) +
                    "-normal.woff2");
      EXPECT_EQ(row.weight, variant.weight);
      EXPECT_EQ(row.unicode_range, variant.range);
    }
  }
  EXPECT_EQ(rows.front().file_name, "atkinson-hyperlegible-next-latin-400-normal.woff2");
  EXPECT_EQ(rows.back().file_name, "open-sans-latin-ext-700-normal.woff2");
}

TEST(Fonts, EmbeddedFilesAreCompleteWoff2Files) {
  for (const BuiltinFont& row : builtin_fonts()) {
    const auto bytes = row.bytes;
    ASSERT_GE(bytes.size(), 48u) << row.file_name;  // the WOFF2 header
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), 4), "wOF2") << row.file_name;
    // The header's total length field must match what was embedded.
    const std::uint32_t length = (std::uint32_t{bytes[8]} << 24) | (std::uint32_t{bytes[9]} << 16) |
                                 (std::uint32_t{bytes[10]} << 8) | std::uint32_t{bytes[11]};
    EXPECT_EQ(length, bytes.size()) << row.file_name;
    const std::string on_disk = test_support::read_text(asset_folder() / std::string(row.file_name));
    EXPECT_TRUE(on_disk == std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
        << row.file_name;
  }
}

TEST(Fonts, ServesFilesByExactNameWithoutCopying) {
  const auto rows = builtin_fonts();
  const auto inter = font_file("inter-latin-400-normal.woff2");
  ASSERT_TRUE(inter.has_value());
  EXPECT_EQ(inter->data(), rows[12].bytes.data());
  EXPECT_EQ(inter->size(), rows[12].bytes.size());
  for (const char* name : {"Inter-latin-400-normal.woff2", "inter-latin-400-normal", "/fonts/inter-latin-400-normal.woff2",
                           "inter-latin-500-normal.woff2", ""})
    EXPECT_FALSE(font_file(name).has_value()) << name;
}

TEST(Fonts, RecognisesBuiltinFamiliesIgnoringAsciiCase) {
  struct Case {
    const char* family;
    bool builtin;
  };
  const Case cases[] = {
      {"Atkinson Hyperlegible Next", true}, {"atkinson hyperlegible next", true}, {"inter", true},
      {"OPEN SANS", true},                  {"Lexend", true},                     {"Atkinson Hyperlegible Mono", true},
      {"Atkinson Hyperlegible", false},     {" Inter", false},                    {"Inter ", false},
      {"OpenSans", false},                  {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_builtin_family(c.family), c.builtin) << c.family;
}

TEST(Fonts, CssDeclaresEveryRowOnItsOwnLine) {
  const std::string_view css = font_face_css();
  EXPECT_EQ(css.data(), font_face_css().data());  // built once
  ASSERT_TRUE(css.ends_with('\n'));
  const auto lines = core::text::split(css.substr(0, css.size() - 1), '\n');
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines.front(),
            std::string("@font-face{font-family:\"Atkinson Hyperlegible Next\";font-style:normal;font-weight:400;"
                        "font-display:block;src:url(/fonts/atkinson-hyperlegible-next-latin-400-normal.woff2) "
                        "format(\"woff2\");unicode-range:") +
                kLatin + "}");
  EXPECT_EQ(lines.back(),
            std::string("@font-face{font-family:\"Open Sans\";font-style:normal;font-weight:700;"
                        "font-display:block;src:url(/fonts/open-sans-latin-ext-700-normal.woff2) "
                        "format(\"woff2\");unicode-range:") +
                kLatinExt + "}");
  const auto rows = builtin_fonts();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find("url(/fonts/" + std::string(rows[i].file_name) + ")"), std::string_view::npos);
    // The only blanks are in the family name and before "format".
    const std::size_t family_blanks = static_cast<std::size_t>(std::count(rows[i].family.begin(), rows[i].family.end(), ' '));
    EXPECT_EQ(static_cast<std::size_t>(std::count(lines[i].begin(), lines[i].end(), ' ')), family_blanks + 1);
  }
}

TEST(Fonts, ChecksUserTypedFamilyNames) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"Segoe UI", true},
      {"Noto Sans CJK JP", true},
      {"Fira Code+", true},
      {"\u6e38\u30b4\u30b7\u30c3\u30af", true},  // Japanese script
      {"3270 Nerd Font", true},
      {"\u216b Roman", true},  // a letter number first
      {"\u00bd Half", true},   // another kind of number first
      {"A&B.C_D-E", true},
      {"\u00c9lan", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"Arial ", false},
      {"-Arial", false},
      {" Arial", false},
      {"_Arial", false},
      {"Arial/Bold", false},
      {"Arial\tBold", false},
      {"Arial\u00a0", false},
      {"Font \U0001F600", false},
      {"Bad\xff", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_font_name(c.name), c.valid) << c.name;
}

}  // namespace
