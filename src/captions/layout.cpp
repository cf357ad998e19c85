#include "captions/layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/text.hpp"

namespace captions::layout {

namespace {

struct Token {
  std::u32string text;
  std::size_t chars = 0;
  double start = 0;
  double end = 0;
  bool glued = false;
};

struct Limits {
  std::size_t max_chars;
  std::size_t max_lines;
  double min_duration;
  double max_duration;
};

bool is_closing_mark(char32_t c) {
  return c == U'"' || c == U'\'' || c == U')' || c == U']' || c == U'\u2019' || c == U'\u201D';
}

std::optional<char32_t> last_significant(const Token& token) {
  for (auto it = token.text.rbegin(); it != token.text.rend(); ++it) {
    if (!is_closing_mark(*it)) return *it;
  }
  return std::nullopt;
}

bool is_sentence_end(std::optional<char32_t> c) {
  if (!c) return false;
  switch (*c) {
    case U'.': case U'!': case U'?': case U'\u2026': case U'\u3002': case U'\uFF01': case U'\uFF1F': return true;
    default: return false;
  }
}

bool is_soft_break(std::optional<char32_t> c) {
  if (!c) return false;
  switch (*c) {
    case U',': case U':': case U';': case U'\u2013': case U'\u2014': case U'\u3001': case U'\uFF0C': return true;
    default: return false;
  }
}

// Tokens [b, e) of `tokens`.
struct Run {
  std::span<const Token> tokens;
  std::size_t length() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) n += tokens[i].chars + (i > 0 && !tokens[i].glued ? 1 : 0);
    return n;
  }
  std::string joined() const {
    std::u32string out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (i > 0 && !tokens[i].glued) out += U' ';
      out += tokens[i].text;
    }
    return core::text::encode_utf8(out);
  }
};

std::optional<std::vector<std::string>> wrap_lines(Run run, std::size_t max_chars, std::size_t max_lines) {
  const std::size_t n = run.tokens.size();
  const std::size_t length = run.length();
  if (length <= max_chars) return std::vector<std::string>{run.joined()};
  if (max_lines < 2 || n < 2 || length > 2 * max_chars + 1) return std::nullopt;
  std::optional<std::size_t> best;
  long long best_cost = 0;
  for (std::size_t s = 1; s < n; ++s) {
    const Run first{run.tokens.subspan(0, s)};
    const Run second{run.tokens.subspan(s)};
    const auto a = first.length(), b = second.length();
    if (a > max_chars || b > max_chars) continue;
    long long cost = std::llabs(static_cast<long long>(a) - static_cast<long long>(b));
    if (is_soft_break(last_significant(run.tokens[s - 1]))) cost -= 4;
    if (!best || cost < best_cost) {
      best = s;
      best_cost = cost;
    }
  }
  if (!best) return std::nullopt;
  return std::vector<std::string>{Run{run.tokens.subspan(0, *best)}.joined(), Run{run.tokens.subspan(*best)}.joined()};
}

bool allowed(std::span<const Token> phrase, std::size_t j, std::size_t i, const Limits& limits) {
  if (i - j == 1) return true;
  if (phrase[i - 1].end - phrase[j].start > limits.max_duration) return false;
  return wrap_lines(Run{phrase.subspan(j, i - j)}, limits.max_chars, limits.max_lines).has_value();
}

void layout_phrase(std::span<const Token> phrase, const Limits& limits, std::vector<Caption>& out) {
  const std::size_t n = phrase.size();
  // The fewest captions: extend each caption greedily.
  std::size_t K = 0;
  for (std::size_t j = 0; j < n;) {
    std::size_t i = j + 1;
    while (i < n && allowed(phrase, j, i + 1, limits)) ++i;
    ++K;
    j = i;
  }
  const double ideal = static_cast<double>(Run{phrase}.length()) / static_cast<double>(K);
  const auto cost = [&](std::size_t j, std::size_t i) {
    const double length = static_cast<double>(Run{phrase.subspan(j, i - j)}.length());
    double c = (length - ideal) * (length - ideal);
    if (i < n && is_soft_break(last_significant(phrase[i - 1]))) c -= (ideal / 2) * (ideal / 2);
    return c;
  };
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<std::vector<double>> best(K + 1, std::vector<double>(n + 1, inf));
  std::vector<std::vector<std::size_t>> from(K + 1, std::vector<std::size_t>(n + 1, 0));
  best[0][0] = 0;
  for (std::size_t c = 1; c <= K; ++c) {
    for (std::size_t i = c; i <= n; ++i) {
      for (std::size_t j = i; j-- > c - 1;) {
        if (i - j >= 2 && !allowed(phrase, j, i, limits)) break;
        if (best[c - 1][j] == inf) continue;
        const double total = best[c - 1][j] + cost(j, i);
        if (total < best[c][i]) {
          best[c][i] = total;
          from[c][i] = j;
        }
      }
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> spans(K);
  for (std::size_t c = K, i = n; c > 0; --c) {
    const std::size_t j = from[c][i];
    spans[c - 1] = {j, i};
    i = j;
  }
  for (const auto& [j, i] : spans) {
    const Run run{phrase.subspan(j, i - j)};
    Caption caption;
    caption.lines = wrap_lines(run, limits.max_chars, limits.max_lines).value_or(std::vector<std::string>{run.joined()});
    caption.start = phrase[j].start;
    caption.end = phrase[i - 1].end;
    out.push_back(std::move(caption));
  }
}

}  // namespace

std::vector<Caption> layout_captions(std::span<const Segment> segments, const CaptionLayout& layout) {
  Limits limits;
  limits.max_chars = static_cast<std::size_t>(std::clamp<std::uint64_t>(layout.maxChars, 8, 200));
  limits.max_lines = static_cast<std::size_t>(std::clamp<std::uint64_t>(layout.maxLines, 1, 2));
  limits.min_duration = std::isnan(layout.minDuration) ? 0.0 : std::clamp(layout.minDuration, 0.0, 10.0);
  const double low = std::max(limits.min_duration, 0.5);
  limits.max_duration = std::isnan(layout.maxDuration) ? low : std::clamp(layout.maxDuration, low, 60.0);

  std::vector<Token> tokens;
  for (const Segment& segment : segments) {
    std::vector<Token> pieces;
    for (const auto& word : translate::split_words(segment.text)) {
      const auto chars = core::text::decode_utf8(word).value_or(U"");
      for (std::size_t at = 0; at < chars.size(); at += limits.max_chars) {
        Token token;
        token.text = chars.substr(at, limits.max_chars);
        token.chars = token.text.size();
        token.glued = at > 0;
        pieces.push_back(std::move(token));
      }
    }
    if (pieces.empty()) continue;
    double total = 0;
    for (const auto& t : pieces) total += static_cast<double>(t.chars + 1);
    const double d = std::max(segment.end - segment.start, 0.0);
    double before = 0;
    for (auto& t : pieces) {
      t.start = segment.start + d * before / total;
      before += static_cast<double>(t.chars + 1);
      t.end = segment.start + d * before / total;
    }
    tokens.insert(tokens.end(), pieces.begin(), pieces.end());
  }

  std::vector<Caption> out;
  std::size_t begin = 0;
  for (std::size_t t = 0; t < tokens.size(); ++t) {
    const bool last = t + 1 == tokens.size();
    const bool ends = last || is_sentence_end(last_significant(tokens[t])) ||
                      tokens[t + 1].start - tokens[t].end >= 0.6 || t + 1 - begin >= max_phrase_tokens;
    if (!ends) continue;
    layout_phrase(std::span<const Token>(tokens).subspan(begin, t + 1 - begin), limits, out);
    begin = t + 1;
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i].end - out[i].start < limits.min_duration) out[i].end = out[i].start + limits.min_duration;
  }
  for (std::size_t i = 0; i + 1 < out.size(); ++i) out[i].end = std::min(out[i].end, out[i + 1].start);
  return out;
}

}  // namespace captions::layout
