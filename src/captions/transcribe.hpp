// Speech to timed text with a loaded Whisper model: 30-second windows,
// silence skipped by an energy gate, log-mel features, the encoder, language
// detection once, decoding under Whisper's timestamp rules with a ladder of
// temperatures, segments split at timestamps and the window advanced to the
// last complete segment.
//
// A call runs on the caller's thread and needs the model to itself; it keeps
// nothing between calls (every call starts with an empty prompt and the same
// sampler seed), so one loaded model serves many calls in turn. A cancelled
// call ends with core::cancelled() within one decoding step or encoder pass;
// a failed or cancelled call returns no segments.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "captions/audio.hpp"
#include "captions/whisper.hpp"
#include "core/blocking.hpp"
#include "core/result.hpp"

namespace captions::transcribe {

struct Segment {
  std::string text;  // trimmed, never empty
  double start = 0;  // seconds from the start of the audio
  double end = 0;    // > start
};

struct TranscribeOptions {
  std::optional<std::string> language;  // a code the tokenizer lists; none: detect
  bool translate = false;               // Whisper's translate task (multilingual models)
};

struct Transcription {
  std::vector<Segment> segments;
  std::optional<std::string> language;  // none for English-only models, or when nothing was detected
};

// Seconds of audio done, once per window, on the calling thread.
using Progress = std::function<void(double seconds)>;

// One decoding attempt of one window at one temperature.
struct Attempt {
  std::vector<std::uint32_t> tokens;  // end-of-text not included
  double avg_logprob = 0;
  double no_speech_prob = 0;
  double compression_ratio = 0;
  double temperature = 0;
};

// SplitMix64: the next draw in [0, 1), advancing `state`.
double next_uniform(std::uint64_t& state);

// The text of `ids`: their bytes in order (ids past the table and empty entries
// add nothing), read as UTF-8 with every invalid sequence replaced.
std::string tokens_to_text(const std::vector<std::string>& token_bytes, std::span<const std::uint32_t> ids);

// One attempt; the model's cross-attention must be set for the window.
core::Result<Attempt> decode_window(whisper::Model& model, std::span<const std::uint32_t> prompt,
                                    std::size_t sot_position, double temperature, std::uint64_t& sampler,
                                    const core::blocking::CancelToken& cancel);

struct TokenSegment {
  std::uint64_t start_step = 0;               // timestamp steps of 0.02 s
  std::optional<std::uint64_t> end_step;
  std::vector<std::uint32_t> tokens;
};

struct Split {
  std::vector<TokenSegment> segments;
  std::optional<std::uint64_t> seek_step;  // the end of the last complete segment
};

Split split_segments(std::span<const std::uint32_t> tokens, std::uint64_t timestamp_begin);

core::Result<Transcription> transcribe(whisper::Model& model, audio::SampleSource& source,
                                       const TranscribeOptions& options, const Progress& progress,
                                       const core::blocking::CancelToken& cancel);

}  // namespace captions::transcribe
