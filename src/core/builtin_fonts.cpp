#include "core/builtin_fonts.hpp"

#include <array>
#include <string>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "core/text.hpp"

// Start and end of each embedded file, defined in the generated fonts_data.S.
#define KIVO_FONT_SYMBOLS(i)                                                       \
  extern "C" __attribute__((visibility("hidden"))) const unsigned char kivo_font_##i##_start[]; \
  extern "C" __attribute__((visibility("hidden"))) const unsigned char kivo_font_##i##_end[];
KIVO_FONT_SYMBOLS(0) KIVO_FONT_SYMBOLS(1) KIVO_FONT_SYMBOLS(2) KIVO_FONT_SYMBOLS(3) KIVO_FONT_SYMBOLS(4)
KIVO_FONT_SYMBOLS(5) KIVO_FONT_SYMBOLS(6) KIVO_FONT_SYMBOLS(7) KIVO_FONT_SYMBOLS(8) KIVO_FONT_SYMBOLS(9)
KIVO_FONT_SYMBOLS(10) KIVO_FONT_SYMBOLS(11) KIVO_FONT_SYMBOLS(12) KIVO_FONT_SYMBOLS(13) KIVO_FONT_SYMBOLS(14)
KIVO_FONT_SYMBOLS(15) KIVO_FONT_SYMBOLS(16) KIVO_FONT_SYMBOLS(17) KIVO_FONT_SYMBOLS(18) KIVO_FONT_SYMBOLS(19)
#undef KIVO_FONT_SYMBOLS

namespace core::fonts {
namespace {

constexpr std::string_view kLatinRange =
    "U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,U+2000-206F,U+20AC,"
    "U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD";
constexpr std::string_view kLatinExtRange =
    "U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+0304,U+0308,U+0329,U+1D00-1DBF,U+1E00-1E9F,"
    "U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C0,U+2113,U+2C60-2C7F,U+A720-A7FF";

constexpr std::array<std::string_view, 5> kFamilies = {"Atkinson Hyperlegible Next", "Atkinson Hyperlegible Mono",
                                                       "Lexend", "Inter", "Open Sans"};

constexpr std::size_t kMaxNameChars = 64;

std::span<const unsigned char> between(const unsigned char* start, const unsigned char* end) {
  return {start, static_cast<std::size_t>(end - start)};
}

#define KIVO_FONT_ROW(i, family, file, weight, range) \
  BuiltinFont { family, file, weight, range, between(kivo_font_##i##_start, kivo_font_##i##_end) }
#define KIVO_FONT_FAMILY(a, b, c, d, family, stem)                                          \
  KIVO_FONT_ROW(a, family, stem "-latin-400-normal.woff2", 400, kLatinRange),              \
      KIVO_FONT_ROW(b, family, stem "-latin-700-normal.woff2", 700, kLatinRange),          \
      KIVO_FONT_ROW(c, family, stem "-latin-ext-400-normal.woff2", 400, kLatinExtRange),   \
      KIVO_FONT_ROW(d, family, stem "-latin-ext-700-normal.woff2", 700, kLatinExtRange)

const std::array<BuiltinFont, 20>& table() {
  // Built on first use so no other static initializer can see it half made.
  static const std::array<BuiltinFont, 20> rows = {
      KIVO_FONT_FAMILY(0, 1, 2, 3, kFamilies[0], "atkinson-hyperlegible-next"),
      KIVO_FONT_FAMILY(4, 5, 6, 7, kFamilies[1], "atkinson-hyperlegible-mono"),
      KIVO_FONT_FAMILY(8, 9, 10, 11, kFamilies[2], "lexend"),
      KIVO_FONT_FAMILY(12, 13, 14, 15, kFamilies[3], "inter"),
      KIVO_FONT_FAMILY(16, 17, 18, 19, kFamilies[4], "open-sans"),
  };
  return rows;
}

#undef KIVO_FONT_FAMILY
#undef KIVO_FONT_ROW

bool is_letter_or_digit(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::span<const BuiltinFont> builtin_fonts() { return table(); }

bool is_builtin_family(std::string_view family) {
  for (std::string_view known : kFamilies)
    if (core::text::equals_ascii_nocase(family, known)) return true;
  return false;
}

std::optional<std::span<const unsigned char>> font_file(std::string_view file_name) {
  for (const BuiltinFont& row : table())
    if (row.file_name == file_name) return row.bytes;
  return std::nullopt;
}

std::string_view font_face_css() {
  static const std::string css = [] {
    std::string out;
    for (const BuiltinFont& row : table()) {
      out += fmt::format(
          "@font-face{{font-family:\"{}\";font-style:normal;font-weight:{};font-display:block;"
          "src:url(/fonts/{}) format(\"woff2\");unicode-range:{}}}\n",
          row.family, row.weight, row.file_name, row.unicode_range);
    }
    return out;
  }();
  return css;
}

bool is_valid_font_name(std::string_view name) {
  const auto chars = core::text::decode_utf8(name);
  if (!chars || chars->empty() || chars->size() > kMaxNameChars) return false;
  if (!is_letter_or_digit(chars->front()) || chars->back() == U' ') return false;
  for (char32_t c : *chars) {
    const bool allowed = c == U' ' || c == U'&' || c == U'+' || c == U'-' || c == U'.' || c == U'_';
    if (!allowed && !is_letter_or_digit(c)) return false;
  }
  return true;
}

}  // namespace core::fonts
