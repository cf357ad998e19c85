// Small readers shared by the FFmpeg layer's parsers.
#pragma once

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <optional>
#include <string_view>

namespace media::detail {

// The whole text as a finite decimal number ("0.040000", "1e3"); "nan",
// "inf", blanks and trailing characters are no numbers.
inline std::optional<double> parse_decimal(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// One 32-bit float from four little-endian bytes, as FFmpeg's f32le writes it.
inline float f32le(const char* bytes) {
  std::uint32_t raw = 0;
  std::memcpy(&raw, bytes, sizeof raw);
  if constexpr (std::endian::native == std::endian::big) raw = std::byteswap(raw);
  return std::bit_cast<float>(raw);
}

inline bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace media::detail
