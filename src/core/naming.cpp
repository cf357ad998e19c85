#include "core/naming.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "core/text.hpp"

namespace core::naming {
namespace {

constexpr std::size_t kMaxPatternChars = 200;
constexpr std::size_t kMaxNameChars = 150;

constexpr std::array<Token, 9> kAllTokens = {Token::name, Token::n,  Token::date,   Token::time,  Token::source_date,
                                             Token::in,   Token::out, Token::layout, Token::preset};

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_forbidden_printable(char32_t c) {
  return c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '\\' || c == '|';
}

bool is_forbidden(char32_t c) { return is_control(c) || is_forbidden_printable(c); }

// Scalar values of a text; ill-formed bytes read as U+FFFD, which is allowed.
std::u32string chars_of(std::string_view s) { return *core::text::decode_utf8(core::text::lossy_utf8(s)); }

std::string cannot_contain(char32_t c) {
  std::string message = "A file name cannot contain ";
  core::text::append_utf8(message, c);
  return message;
}

std::optional<Token> token_named(std::string_view name) {
  for (Token t : kAllTokens)
    if (token_name(t) == name) return t;
  return std::nullopt;
}

std::string date_text(const time::LocalDateTime& t) { return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day); }

// Whole seconds as "0h12m03s"; negative and non-finite values count as 0.
std::string position_text(double seconds) {
  std::uint64_t whole = 0;
  if (std::isfinite(seconds) && seconds > 0)
    whole = seconds < 18446744073709551616.0 ? static_cast<std::uint64_t>(seconds) : UINT64_MAX;
  return fmt::format("{}h{:02}m{:02}s", whole / 3600, whole / 60 % 60, whole % 60);
}

std::string value_of(Token token, const NameContext& context, std::uint32_t n) {
  switch (token) {
    case Token::name: return context.name;
    case Token::n: return fmt::format("{}", n);
    case Token::date: return date_text(context.now);
    case Token::time: return fmt::format("{:02}-{:02}", context.now.hour, context.now.minute);
    case Token::source_date: return date_text(context.source_date.value_or(context.now));
    case Token::in: return position_text(context.range ? context.range->start_s : 0.0);
    case Token::out: return position_text(context.range ? context.range->end_s : 0.0);
    case Token::layout: return context.layout;
    case Token::preset: return context.preset;
  }
  return {};
}

void append_sanitized(std::string& out, std::string_view value) {
  for (char32_t c : chars_of(value)) {
    if (is_forbidden(c)) out.push_back('_');
    else core::text::append_utf8(out, c);
  }
}

bool is_reserved_device(std::string_view name) {
  const std::string stem = core::text::ascii_upper(core::text::trim_end(name.substr(0, name.find('.'))));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

std::string_view token_name(Token token) {
  switch (token) {
    case Token::name: return "name";
    case Token::n: return "n";
    case Token::date: return "date";
    case Token::time: return "time";
    case Token::source_date: return "source-date";
    case Token::in: return "in";
    case Token::out: return "out";
    case Token::layout: return "layout";
    case Token::preset: return "preset";
  }
  return {};
}

NameContext NameContext::for_file(const std::filesystem::path& source) {
  NameContext context;
  // A trailing separator still names the folder before it.
  std::string native = source.native();
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  const std::filesystem::path file_name = std::filesystem::path(native).filename();
  // stem() keeps ".." and names that start with their only dot whole.
  context.name = core::text::lossy_utf8(file_name.stem().native());

  context.now = time::local_date_time(time::now_file_time());

  std::error_code ec;
  const auto modified = std::filesystem::last_write_time(source, ec);
  if (!ec) {
    const auto system = std::chrono::file_clock::to_sys(modified);
    context.source_date = time::local_date_time(time::file_time_from_system(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(system)));
  }
  return context;
}

NameContext NameContext::with_preset(std::string preset_name) const {
  NameContext copy = *this;
  copy.preset = std::move(preset_name);
  return copy;
}

Result<std::vector<Segment>> parse_pattern(std::string_view pattern, std::span<const Token> allowed) {
  if (core::text::trim(pattern).empty()) return fail("Enter a name pattern");
  if (core::text::char_count(pattern) > kMaxPatternChars)
    return fail(fmt::format("Keep the pattern under {} characters", kMaxPatternChars));

  std::vector<Segment> segments;
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    if (pattern[pos] == '{') {
      const std::size_t close = pattern.find('}', pos + 1);
      if (close == std::string_view::npos) return fail("A { has no closing }");
      const std::string_view name = pattern.substr(pos + 1, close - pos - 1);
      const auto token = token_named(name);
      if (!token || std::find(allowed.begin(), allowed.end(), *token) == allowed.end())
        return fail(fmt::format("Unknown token {{{}}}", name));
      segments.emplace_back(*token);
      pos = close + 1;
      continue;
    }
    const std::size_t next = std::min(pattern.find('{', pos), pattern.size());
    const std::string_view run = pattern.substr(pos, next - pos);
    if (run.find('}') != std::string_view::npos) return fail("A } has no opening {");
    for (char32_t c : chars_of(run)) {
      if (is_control(c)) return fail("The pattern holds a control character");
      if (is_forbidden_printable(c)) return fail(cannot_contain(c));
    }
    segments.emplace_back(std::string(run));
    pos = next;
  }
  return segments;
}

Result<std::string> render_pattern(std::span<const Segment> segments, const NameContext& context, std::uint32_t n) {
  std::string out;
  for (const Segment& segment : segments) {
    if (const auto* literal = std::get_if<std::string>(&segment)) out += *literal;
    else append_sanitized(out, value_of(std::get<Token>(segment), context, n));
  }
  if (auto ok = safe_file_name(out); !ok) return std::unexpected(std::move(ok.error()));
  return out;
}

Status safe_file_name(std::string_view name) {
  if (core::text::trim(name).empty()) return fail("The name pattern gives an empty name");
  const std::u32string chars = chars_of(name);
  if (chars.size() > kMaxNameChars) return fail(fmt::format("Names are limited to {} characters", kMaxNameChars));
  if (chars.back() == U'.' || chars.back() == U' ') return fail("A file name cannot end with a dot or space");
  if (is_reserved_device(name)) return fail(fmt::format("{} is reserved by Windows", name));
  for (char32_t c : chars)
    if (is_forbidden(c)) return fail(cannot_contain(c));
  return {};
}

NameContext example_name() {
  const time::LocalDateTime when{2026, 10, 22, 19, 5, 0};
  NameContext context;
  context.name = "Stream 2026-10-22";
  context.source_date = when;
  context.now = when;
  context.range = Range{723.0, 751.5};
  context.layout = "Facecam above gameplay";
  context.preset = "Streaming";
  return context;
}

std::string copy_name(std::string_view name, std::size_t limit_chars) {
  const std::u32string chars = chars_of(core::text::trim_end(name));
  const std::size_t keep = limit_chars > 5 ? limit_chars - 5 : 0;
  const std::string kept = core::text::encode_utf8(std::u32string_view(chars).substr(0, keep));
  if (core::text::trim(kept).empty()) return "Copy";
  return std::string(core::text::trim_end(kept)) + " copy";
}

}  // namespace core::naming
