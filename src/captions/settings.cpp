#include "captions/settings.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "core/text.hpp"

namespace captions {

namespace {

float finite_or(float value, float fallback, float lo, float hi) {
  if (!std::isfinite(value)) value = fallback;
  return std::clamp(value, lo, hi);
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

ScreenStyle ScreenStyle::normalized() const {
  ScreenStyle out = *this;
  std::u32string kept;
  const auto decoded = core::text::decode_utf8(core::text::lossy_utf8(font)).value_or(U"");
  for (const char32_t c : decoded) {
    if (is_control(c)) continue;
    if (kept.size() == 64) break;
    kept.push_back(c);
  }
  out.font = std::string(core::text::trim(core::text::encode_utf8(kept)));
  if (out.font.empty()) out.font = "Segoe UI";
  out.size = finite_or(size, 36.0f, 12.0f, 120.0f);
  out.position = finite_or(position, 8.0f, 0.0f, 90.0f);
  out.width = finite_or(width, 70.0f, 20.0f, 100.0f);
  out.lines = std::clamp<std::uint32_t>(lines, 1, 4);
  out.background = finite_or(background, 60.0f, 0.0f, 100.0f);
  return out;
}

std::vector<Term> glossary::builtin_terms() {
  struct Row {
    const char* english;
    const char* translation;
    const char* plural;
    bool feminine;
  };
  static const Row spanish[] = {
      {"stream", "stream", "", false},    {"streamer", "streamer", "", false},
      {"raid", "raid", "", false},        {"chat", "chat", "", false},
      {"sub", "sub", "", false},          {"follower", "seguidor", "seguidores", false},
      {"VOD", "VOD", "", false},          {"clip", "clip", "", false},
      {"giveaway", "sorteo", "", false},  {"emote", "emote", "", false},
      {"GG", "GG", "", false},
  };
  static const Row french[] = {
      {"stream", "stream", "", false},     {"streamer", "streamer", "", false},
      {"raid", "raid", "", false},         {"chat", "chat", "", false},
      {"sub", "sub", "", false},           {"follower", "follower", "", false},
      {"VOD", "VOD", "VOD", true},         {"clip", "clip", "", false},
      {"giveaway", "giveaway", "", false}, {"emote", "emote", "", true},
      {"GG", "GG", "", false},
  };
  std::vector<Term> terms;
  for (const auto& [code, rows] : {std::pair{"es", std::span<const Row>(spanish)},
                                   std::pair{"fr", std::span<const Row>(french)}}) {
    for (const Row& row : rows) terms.push_back(Term{code, row.english, row.translation, row.plural, row.feminine});
  }
  return terms;
}

std::string language_label(std::string_view code) {
  if (code == "es") return "Spanish";
  if (code == "fr") return "French";
  return "Original";
}

}  // namespace captions
