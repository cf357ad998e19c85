// Word timing and sentence grouping of timed caption text: the words of a
// block share its time span by their lengths, and words are grouped into
// sentence-sized units at sentence ends, pauses and a word limit. Pure
// functions, any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "captions/transcribe.hpp"

namespace captions {
using Segment = transcribe::Segment;
}

namespace captions::translate {

// A pause of this many seconds or more between two words ends a group.
inline constexpr double sentence_pause = 1.5;
// Most words in one group.
inline constexpr std::size_t sentence_max_words = 60;

struct TimedWord {
  double start = 0;
  double end = 0;
  std::string text;
  bool operator==(const TimedWord&) const = default;
};

// Each block's words (split at Unicode white space) with a share of the
// block's span proportional to their character count plus one.
std::vector<TimedWord> timed_words(std::span<const Segment> blocks);

// Whether a word ends a sentence: "!", "?", "…", or a full stop that does not
// close a known abbreviation or a single upper-case initial; closing quotes
// and brackets at its end do not count.
bool ends_sentence(std::string_view word);

// Groups words: a group ends at the last word, before a pause of 1.5 s or
// more, at a sentence end, or at 60 words. Each group is one segment of its
// words joined with single spaces, from its first word's start to its last
// word's end.
std::vector<Segment> split_sentences(std::span<const TimedWord> words);

// `split_sentences` of the blocks' timed words.
std::vector<Segment> sentence_groups(std::span<const Segment> blocks);

// The words of `text` split at Unicode white space, empty ones dropped.
std::vector<std::string> split_words(std::string_view text);

}  // namespace captions::translate
