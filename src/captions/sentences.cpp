#include "captions/sentences.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"

namespace captions::translate {

namespace {

std::u32string decode(std::string_view s) {
  return core::text::decode_utf8(core::text::lossy_utf8(s)).value_or(U"");
}

bool is_closing_mark(char32_t c) {
  return c == U'"' || c == U'\'' || c == U')' || c == U']' || c == U'\u2019' || c == U'\u201D';
}
bool is_opening_mark(char32_t c) {
  return c == U'"' || c == U'\'' || c == U'(' || c == U'[' || c == U'\u2018' || c == U'\u201C';
}

// Upper-case letters of the Latin, Greek and Cyrillic blocks, without
// depending on the process's locale.
bool is_upper(char32_t c) {
  if (c >= U'A' && c <= U'Z') return true;
  if (c >= 0xC0 && c <= 0xDE) return c != 0xD7;
  if (c >= 0x100 && c <= 0x137) return c % 2 == 0;
  if (c >= 0x139 && c <= 0x148) return c % 2 == 1;
  if (c >= 0x14A && c <= 0x177) return c % 2 == 0;
  if (c == 0x178 || c == 0x179 || c == 0x17B || c == 0x17D) return true;
  if (c >= 0x391 && c <= 0x3AB) return c != 0x3A2;
  if (c >= 0x400 && c <= 0x42F) return true;
  return false;
}

// The abbreviations are ASCII, so ASCII lower case is all the comparison needs.
char32_t to_lower(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; }

}  // namespace

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  const std::u32string chars = decode(text);
  std::u32string current;
  for (const char32_t c : chars) {
    if (core::text::is_unicode_space(c)) {
      if (!current.empty()) words.push_back(core::text::encode_utf8(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) words.push_back(core::text::encode_utf8(current));
  return words;
}

std::vector<TimedWord> timed_words(std::span<const Segment> blocks) {
  std::vector<TimedWord> out;
  for (const Segment& block : blocks) {
    const auto words = split_words(block.text);
    if (words.empty()) continue;
    double total = 0;
    std::vector<double> weights;
    for (const auto& w : words) {
      weights.push_back(static_cast<double>(core::text::char_count(w)) + 1.0);
      total += weights.back();
    }
    const double d = std::max(block.end - block.start, 0.0);
    double s = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
      TimedWord word;
      word.start = block.start + d * s / total;
      s += weights[i];
      word.end = block.start + d * s / total;
      word.text = words[i];
      out.push_back(std::move(word));
    }
  }
  return out;
}

bool ends_sentence(std::string_view word) {
  std::u32string w = decode(word);
  while (!w.empty() && is_closing_mark(w.back())) w.pop_back();
  if (w.empty()) return false;
  const char32_t last = w.back();
  if (last == U'!' || last == U'?' || last == U'\u2026') return true;
  if (last != U'.') return false;
  while (!w.empty() && w.back() == U'.') w.pop_back();
  std::size_t first = 0;
  while (first < w.size() && is_opening_mark(w[first])) ++first;
  std::u32string core = w.substr(first);
  if (core.size() == 1 && is_upper(core[0])) return false;
  for (char32_t& c : core) c = to_lower(c);
  static const std::array<std::u32string_view, 16> abbreviations = {
      U"mr", U"ms", U"dr", U"st", U"jr", U"sr", U"vs", U"no", U"mt", U"mrs", U"etc", U"e.g", U"i.e", U"u.s",
      U"prof", U"approx"};
  return std::find(abbreviations.begin(), abbreviations.end(), std::u32string_view(core)) == abbreviations.end();
}

std::vector<Segment> split_sentences(std::span<const TimedWord> words) {
  std::vector<Segment> groups;
  std::size_t begin = 0;
  for (std::size_t j = 0; j < words.size(); ++j) {
    const bool last = j + 1 == words.size();
    const bool ends = last || words[j + 1].start - words[j].end >= sentence_pause || ends_sentence(words[j].text) ||
                      j + 1 - begin >= sentence_max_words;
    if (!ends) continue;
    Segment group;
    for (std::size_t k = begin; k <= j; ++k) {
      if (k > begin) group.text += ' ';
      group.text += words[k].text;
    }
    group.start = words[begin].start;
    group.end = words[j].end;
    groups.push_back(std::move(group));
    begin = j + 1;
  }
  return groups;
}

std::vector<Segment> sentence_groups(std::span<const Segment> blocks) {
  const auto words = timed_words(blocks);
  return split_sentences(words);
}

}  // namespace captions::translate
