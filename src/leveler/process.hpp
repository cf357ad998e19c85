// One file's road through the leveler: the source as it is decoded, the
// measuring pass (loudness before and after the chain, and the final gain
// that reaches the target after the limiter), the output type and encoder
// arguments of a copy, and the writing pass that streams chain, gain and
// limiter into an FFmpeg encoder under a temporary name beside the output.
//
// Each pass runs on the caller's thread, plus its measuring workers, which
// have always ended when the call returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/blocking.hpp"
#include "core/result.hpp"
#include "leveler/dsp.hpp"
#include "leveler/settings.hpp"
#include "media/probe.hpp"
#include "media/stream.hpp"

#include <ebur128.h>

namespace leveler {

struct Measurement {
  double input_lufs = 0;
  double input_lra = 0;
  double input_peak = 0;
  double processed_lufs = 0;
  double gain_db = 0;
  double makeup_db = 0;
  std::uint64_t frames = 0;
  bool operator==(const Measurement&) const = default;
};

enum class AudioCodec : std::uint8_t { Pcm24 = 0, Flac = 1, Mp3 = 2, Aac = 3, Alac = 4, Opus = 5 };

struct OutputKind {
  std::string extension;
  bool video = false;
  AudioCodec codec = AudioCodec::Flac;
  bool operator==(const OutputKind&) const = default;
};

}  // namespace leveler

namespace leveler::meter {

// Integrated loudness, loudness range and (with a detector) true peak.
class Meter {
 public:
  // The input meter: every mode, with a true-peak detector.
  static core::Result<Meter> create(std::uint32_t sample_rate, std::size_t channels);
  // The processed-loudness meter: integrated only, no detector.
  static core::Result<Meter> create_integrated(std::uint32_t sample_rate, std::size_t channels);
  Meter(Meter&& other) noexcept;
  Meter& operator=(Meter&& other) noexcept;
  ~Meter();

  void add(std::span<const float> samples);
  // Integrated loudness (-inf when not finite).
  double integrated() const;
  // (integrated LUFS, range LU, true peak dBTP).
  std::array<double, 3> finish() &&;

 private:
  Meter() = default;
  ebur128_state* state_ = nullptr;
  std::optional<truepeak::TruePeakDetector> true_peak_;
  float peak_ = 0;
  std::size_t channels_ = 0;
  bool range_ = false;
};

}  // namespace leveler::meter

namespace leveler::process {

using Progress = std::function<void(float)>;

struct SourceInfo {
  media::ffmpeg::ProbeSummary probe;
  std::filesystem::path path;
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;

  // Fails with "<path> has no audio track".
  static core::Result<SourceInfo> make(std::filesystem::path path, media::ffmpeg::ProbeSummary probe);
};

// (gain dB, make-up dB) reaching `target` after the limiter at `ceiling`.
std::pair<double, double> solve_gain(const limiter::LimiterAnalysis& analysis, double processed_lufs, double target,
                                     double ceiling);

core::Result<Measurement> measure(const std::filesystem::path& ffmpeg, const SourceInfo& source,
                                  const Settings& settings, const Progress& progress,
                                  const core::blocking::CancelToken& cancel);

// The absolute, lexically normal form of the path, letter case kept.
std::filesystem::path comparable_path(const std::filesystem::path& path);
// Same comparable path, or the same device and inode.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// FFmpeg's argument for a path: absolute, in "file:" form, so no name is read
// as an option or a protocol.
std::string file_arg(const std::filesystem::path& path);

std::vector<std::string> encoder_arguments(const SourceInfo& source, const OutputKind& kind, std::uint32_t bitrate_kbps,
                                           const std::filesystem::path& temporary, std::uint32_t sample_rate,
                                           std::uint16_t channels);

struct CopyFigures {
  double lufs = 0;
  double lra = 0;
  double peak = 0;
};

// Writes the leveled copy to `output` (or, when a file appeared there since
// it was named, to the next free name) and gives the figures and the path
// written. The source is only read.
struct WrittenCopy {
  CopyFigures figures;
  std::filesystem::path path;
};
core::Result<WrittenCopy> write_leveled_copy(const std::filesystem::path& ffmpeg, const SourceInfo& source,
                                             const Settings& settings, const Measurement& measurement,
                                             const std::filesystem::path& output, const Progress& progress,
                                             const core::blocking::CancelToken& cancel);

// An FFmpeg child writing 32-bit float WAV to `output`.
core::Result<media::stream::AudioEncoder> spawn_wav_writer(const std::filesystem::path& ffmpeg,
                                                           std::uint32_t sample_rate, std::uint16_t channels,
                                                           const std::filesystem::path& output);

}  // namespace leveler::process

namespace leveler::tasks {

// Lower-cased (ASCII) extension of the final component; empty for none.
std::string lowercase_extension(const std::filesystem::path& path);
OutputKind choose_output_kind(OutputFormat format, std::string_view extension, bool is_video, bool is_alac);
OutputKind output_kind(const process::SourceInfo& source, OutputFormat format);
std::uint64_t estimate_output_bytes(const process::SourceInfo& source, std::uint32_t bitrate_kbps, OutputFormat format);

}  // namespace leveler::tasks
