// The audio a transcription reads: 16 kHz mono 32-bit float samples, either
// already in memory (live captions hand over one block) or pulled lazily from
// a reader such as a file decoder, at most 30 seconds ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/result.hpp"

namespace captions::audio {

// Where samples come from when they are not all in memory.
class SampleReader {
 public:
  virtual ~SampleReader() = default;
  // Empties `out` and fills it with up to `max` samples: true when at least
  // one was delivered, false at the end of the stream, or the reader's error.
  virtual core::Result<bool> read(std::vector<float>& out, std::size_t max) = 0;
  // Called once at the end of the stream: the reader's own verdict on it.
  virtual core::Status finish() = 0;
};

struct SampleSource {
  std::unique_ptr<SampleReader> decoder;  // absent for in-memory audio and once it ended
  std::vector<float> samples;             // from sample number `consumed` on
  std::vector<float> read_buffer;         // the scratch one read fills
  std::uint64_t consumed = 0;             // samples already dropped from the front

  // A source of samples held in memory (moved in, not copied).
  static SampleSource from_samples(std::vector<float> samples);
  static SampleSource from_reader(std::unique_ptr<SampleReader> reader);
};

}  // namespace captions::audio
