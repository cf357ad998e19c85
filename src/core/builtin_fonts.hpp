// The fonts the program carries so its browser overlays look the same on
// every computer: five families, each in regular (400) and bold (700), in the
// latin and latin-ext subsets, as WOFF2 files kept in read-only program data.
//
// The table and the bytes are immutable; the CSS is built once on first use
// (concurrent first callers wait for that one build). Every function may be
// called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace core::fonts {

struct BuiltinFont {
  std::string_view family;         // e.g. "Inter"
  std::string_view file_name;      // e.g. "inter-latin-700-normal.woff2"
  std::uint16_t weight;            // 400 or 700
  std::string_view unicode_range;  // as CSS takes it
  std::span<const unsigned char> bytes;  // a complete WOFF2 file
};

// The 20 rows: per family (Atkinson Hyperlegible Next, Atkinson Hyperlegible
// Mono, Lexend, Inter, Open Sans) latin 400, latin 700, latin-ext 400, latin-ext 700.
std::span<const BuiltinFont> builtin_fonts();

// True when `family` is one of the five families, ignoring ASCII case (no trimming).
bool is_builtin_family(std::string_view family);

// The bytes of the file with exactly this name (case-sensitive), pointing
// into program data that lives as long as the process; nullopt when unknown.
std::optional<std::span<const unsigned char>> font_file(std::string_view file_name);

// One "@font-face{...}" line per row, in table order, each ending in a line
// feed; the URLs are "/fonts/<file name>". Built once, then kept.
std::string_view font_face_css();

// True when a user-typed family name is acceptable: not empty, starts with a
// letter or digit (Unicode sense), does not end with a space, at most 64
// characters, and holds only letters, digits, space, "&", "+", "-", "." and "_".
bool is_valid_font_name(std::string_view name);

}  // namespace core::fonts
