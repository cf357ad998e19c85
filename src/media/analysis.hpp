// The check that a stored speech analysis (word spans with times and
// relevance scores, made for one recording) fits the recording it is about
// to be used with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace media::analysis {

inline constexpr std::uint32_t format_version = 1;
inline constexpr std::size_t max_query_bytes = 2'048;
inline constexpr std::size_t max_spans = 100'000;
inline constexpr std::size_t max_span_text_bytes = 16'384;
// How far past the media's end a span may reach, in seconds.
inline constexpr double end_slack = 0.5;

struct Span {
  std::string text;
  double start = 0.0;
  double end = 0.0;
  float score = 0.0f;
};

struct SpeechAnalysis {
  std::uint32_t version = format_version;
  std::string query;
  std::vector<Span> spans;
};

// "Unsupported speech analysis" (version, query length or span count out of
// range) or "Invalid speech analysis timestamps or scores" (a span with
// non-finite or inverted times, one past the end, one that starts before
// the previous one or before 0, an over-long text, or a score outside 0..1).
core::Status read_speech_analysis(const SpeechAnalysis& analysis, double media_duration);

}  // namespace media::analysis
