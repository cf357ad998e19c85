// Raw audio to and from FFmpeg: a decoder that turns one audio track of a
// media file into 32-bit float samples on a pipe, read at the caller's pace,
// and an encoder that takes such samples on its input and writes a file.
//
// Each belongs to one thread (a job's worker). FFmpeg's error output is
// drained on its own thread so that a chatty FFmpeg never blocks. Dropping an
// unfinished decoder or encoder ends its FFmpeg (and whatever that started).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "media/ffmpeg.hpp"
#include "platform/process.hpp"

namespace media::stream {

// A stretch of the file, in seconds.
struct DecodeRange {
  double start = 0.0;
  double duration = 0.0;
};

class AudioDecoder {
 public:
  // Starts FFmpeg decoding the `track`-th audio stream (0 for the first) of
  // `media` to `channels` interleaved channels at `sample_rate`, little-endian
  // 32-bit float. `resync` stretches or pads the audio to its timestamps. A
  // range is passed with three decimals ("-ss 12.346"). Fails with
  // "<ffmpeg path>: <system text>" when FFmpeg cannot start.
  static core::Result<AudioDecoder> spawn(const std::filesystem::path& ffmpeg, const std::filesystem::path& media,
                                          std::uint32_t sample_rate, std::uint16_t channels, std::uint32_t track,
                                          bool resync, std::optional<DecodeRange> range);

  // The arguments after FFmpeg's base command, for the same request.
  static std::vector<std::string> arguments(const std::filesystem::path& media, std::uint32_t sample_rate,
                                            std::uint16_t channels, std::uint32_t track, bool resync,
                                            std::optional<DecodeRange> range);

  AudioDecoder(AudioDecoder&&) noexcept = default;
  AudioDecoder& operator=(AudioDecoder&&) noexcept = default;
  // Ends FFmpeg when the decoder was not finished (before its error reader
  // is joined, which waits for FFmpeg's end).
  ~AudioDecoder();

  // Empties `samples` and fills it with up to max(n, 1) samples, fewer only
  // at the end of the stream (a channel pair may be split between reads).
  // True when at least one sample came, false at the end (and ever after);
  // the system's text when reading fails. Bytes of an incomplete last sample
  // never become one.
  core::Result<bool> read(std::vector<float>& samples, std::size_t n);

  // Waits for FFmpeg after the last read: success, or the sentence that
  // explains its failure. The decoder is spent afterwards.
  core::Status finish() &&;

  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint16_t channels() const { return channels_; }

 private:
  AudioDecoder() = default;
  std::optional<platform::process::Child> child_;
  platform::process::Pipe output_;
  std::optional<ffmpeg::ErrorReader> errors_;
  std::vector<char> pending_;  // 0..3 bytes of a sample carried over
  std::vector<char> buffer_;
  bool ended_ = false;
  std::uint32_t sample_rate_ = 0;
  std::uint16_t channels_ = 0;
};

class AudioEncoder {
 public:
  // Starts FFmpeg reading f32le at `sample_rate` with `channels` interleaved
  // channels on its input, followed by `output_args` (codec options and the
  // output file). Fails with "<ffmpeg path>: <system text>".
  static core::Result<AudioEncoder> spawn(const std::filesystem::path& ffmpeg, std::uint32_t sample_rate,
                                          std::uint16_t channels, const std::vector<std::string>& output_args);

  AudioEncoder(AudioEncoder&&) noexcept = default;
  AudioEncoder& operator=(AudioEncoder&&) noexcept = default;
  // Ends FFmpeg when the encoder was not finished, as the decoder does.
  ~AudioEncoder();

  // Sends the samples' bytes as they are (little-endian, no clamping). Fails
  // with "ffmpeg stopped reading: <system text>" once FFmpeg has closed its
  // input (it exited, usually because it failed), or when already finished.
  core::Status write(std::span<const float> samples);

  // Closes FFmpeg's input and waits for it: success or the sentence that
  // explains its failure (never "cancelled").
  core::Status finish() &&;

 private:
  AudioEncoder() = default;
  std::optional<platform::process::Child> child_;
  platform::process::Pipe input_;
  std::optional<ffmpeg::ErrorReader> errors_;
  std::vector<char> buffer_;
};

}  // namespace media::stream
