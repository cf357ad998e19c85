// Cuts a timed transcript into captions of one or two lines under the caption
// timing and line-break limits: tokens with times, phrases at sentence ends
// and pauses, the fewest captions per phrase that respect the limits with the
// most even lengths (a caption or line ending after a comma-like mark is
// preferred). Pure; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "captions/sentences.hpp"
#include "captions/settings.hpp"

namespace captions::layout {

// Phrases longer than this many tokens are cut, so that the balanced split's
// tables and work stay bounded on long unpunctuated speech.
inline constexpr std::size_t max_phrase_tokens = 240;

struct Caption {
  std::vector<std::string> lines;
  double start = 0;
  double end = 0;
  bool operator==(const Caption&) const = default;
};

std::vector<Caption> layout_captions(std::span<const Segment> segments, const CaptionLayout& layout);

}  // namespace captions::layout
