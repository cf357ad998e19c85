// Output file names from short user patterns such as "{name}-clip-{n}", and
// names for duplicated items ("Scene A copy").
//
// Usage: parse a pattern once when it is set or edited (with the placeholders
// the calling tool allows), build one `NameContext` per source, and render once
// per output. Rendering already checks the result as a file name; the caller
// appends its own extension. Names follow the Windows rules on every platform
// so output stays usable when files move between computers.
//
// All functions are pure (apart from the clock and the file's attributes in
// `NameContext::for_file`) and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"

namespace core::naming {

// Placeholder kinds; a pattern writes each as its name in braces ({source-date}).
enum class Token { name, n, date, time, source_date, in, out, layout, preset };

// The name written between the braces, e.g. "source-date".
std::string_view token_name(Token token);

// One piece of a parsed pattern: literal text (never empty) or a placeholder.
using Segment = std::variant<std::string, Token>;

// Part of the source being exported, in seconds.
struct Range {
  double start_s = 0;
  double end_s = 0;
};

// The values the placeholders take for one output.
struct NameContext {
  std::optional<time::LocalDateTime> source_date;  // source's last change, local time
  std::optional<Range> range;
  std::string name;    // normally the source's file name without extension
  std::string layout;  // panel layout used
  std::string preset;  // preset used
  time::LocalDateTime now;  // when the context was made, local time

  // Context for a source file: its name without the last extension (ill-formed
  // text replaced by U+FFFD), its last-modified time (following links; absent
  // when it cannot be read), the current time, no range, no layout or preset.
  // Never fails.
  static NameContext for_file(const std::filesystem::path& source);

  // The same context with another preset name.
  NameContext with_preset(std::string preset_name) const;
};

// Parses a pattern, allowing only the `allowed` placeholders. The caller
// replaces a blank pattern by its default first. Fails with the first problem:
// "Enter a name pattern", "Keep the pattern under 200 characters",
// "A { has no closing }", "Unknown token {x}", "A } has no opening {",
// "The pattern holds a control character", "A file name cannot contain :".
Result<std::vector<Segment>> parse_pattern(std::string_view pattern, std::span<const Token> allowed);

// Fills a parsed pattern for one output with counter `n`. Characters a file
// name cannot hold are replaced by "_" in placeholder values (never in literal
// text); the result is then checked with `safe_file_name`, whose failure is
// returned. The result carries no extension.
Result<std::string> render_pattern(std::span<const Segment> segments, const NameContext& context, std::uint32_t n);

// Checks (never changes) a file name without extension: not blank, at most 150
// characters, no trailing dot or space, no reserved device name (CON, PRN,
// AUX, NUL, COM1-9, LPT1-9 before the first dot), no control character and
// none of " * / : < > ? \ |.
Status safe_file_name(std::string_view name);

// The example values shown beside a pattern field: name "Stream 2026-10-22",
// source date and now 2026-10-22 19:05:00, range 723.0-751.5 s, layout
// "Facecam above gameplay", preset "Streaming".
NameContext example_name();

// Name for a duplicate: the name without trailing white space, cut to
// `limit_chars` - 5 characters, plus " copy"; "Copy" when nothing is left.
// Callers pass limits above 5.
std::string copy_name(std::string_view name, std::size_t limit_chars);

}  // namespace core::naming
