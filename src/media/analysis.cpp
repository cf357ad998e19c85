#include "media/analysis.hpp"

#include <cmath>

namespace media::analysis {

core::Status read_speech_analysis(const SpeechAnalysis& analysis, double media_duration) {
  if (analysis.version != format_version || analysis.query.size() > max_query_bytes ||
      analysis.spans.size() > max_spans) {
    return core::fail("Unsupported speech analysis");
  }
  double previous = 0.0;
  for (const Span& span : analysis.spans) {
    const bool fits = std::isfinite(span.start) && std::isfinite(span.end) &&
                      span.end <= media_duration + end_slack && span.start < span.end && span.start >= previous &&
                      span.text.size() <= max_span_text_bytes && std::isfinite(span.score) && span.score >= 0.0f &&
                      span.score <= 1.0f;
    if (!fits) return core::fail("Invalid speech analysis timestamps or scores");
    previous = span.start;
  }
  return {};
}

}  // namespace media::analysis
