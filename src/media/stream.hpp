// FFmpeg decoder pipes: a child that streams a file's audio as 32-bit float
// samples on its standard output.
//
// An AudioDecoder belongs to one thread at a time. Dropping one unfinished
// ends its child (and everything the child started).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "media/ffmpeg.hpp"

namespace media::stream {

class AudioDecoder {
 public:
  AudioDecoder(AudioDecoder&&) noexcept = default;
  AudioDecoder& operator=(AudioDecoder&&) noexcept = default;
  ~AudioDecoder() = default;

  // Starts `ffmpeg` decoding the first audio stream of `file` to `rate` Hz
  // and `channels` interleaved channels. Fails with the start error's sentence.
  static core::Result<AudioDecoder> start(const std::filesystem::path& ffmpeg, const std::filesystem::path& file,
                                          std::uint32_t rate, std::uint32_t channels);

  // Empties `samples` and fills it with up to `max` whole samples (a partial
  // last sample waits for the next read): true when at least one came, false
  // at the end of the stream, or the pipe's error.
  core::Result<bool> read(std::vector<float>& samples, std::size_t max);

  // Waits for the child's end: nothing when it succeeded, else its sentence.
  core::Status finish();

 private:
  AudioDecoder() = default;
  std::optional<platform::process::Child> child_;
  std::optional<ffmpeg::ErrorReader> errors_;
  std::string pending_;  // bytes of an incomplete sample
};

}  // namespace media::stream
