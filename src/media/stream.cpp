#include "media/stream.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstring>

#include "core/text.hpp"
#include "media/numbers.hpp"

namespace media::stream {

namespace proc = platform::process;

namespace {

std::string start_failure(const std::filesystem::path& ffmpeg, const proc::StartError& error) {
  return core::text::lossy_utf8(ffmpeg.string()) + ": " + proc::message(error.code);
}

void put_sample(std::vector<char>& out, float sample) {
  std::uint32_t raw = std::bit_cast<std::uint32_t>(sample);
  if constexpr (std::endian::native == std::endian::big) raw = std::byteswap(raw);
  char bytes[4];
  std::memcpy(bytes, &raw, sizeof raw);
  out.insert(out.end(), bytes, bytes + 4);
}

}  // namespace

// ---------------------------------------------------------------------------
// Decoder

AudioDecoder::~AudioDecoder() {
  if (child_) child_->terminate();
  output_.close();
}

AudioEncoder::~AudioEncoder() {
  input_.close();
  if (child_) child_->terminate();
}

std::vector<std::string> AudioDecoder::arguments(const std::filesystem::path& media, std::uint32_t sample_rate,
                                                 std::uint16_t channels, std::uint32_t track, bool resync,
                                                 std::optional<DecodeRange> range) {
  std::vector<std::string> args;
  if (range) args.insert(args.end(), {"-ss", fmt::format("{:.3f}", range->start)});
  args.insert(args.end(), {"-i", ffmpeg::input_arg(media)});
  if (range) args.insert(args.end(), {"-t", fmt::format("{:.3f}", range->duration)});
  args.insert(args.end(), {"-vn", "-map", fmt::format("0:a:{}", track)});
  if (resync) args.insert(args.end(), {"-af", "aresample=async=1:first_pts=0"});
  args.insert(args.end(), {"-ac", std::to_string(channels), "-ar", std::to_string(sample_rate), "-f", "f32le", "pipe:1"});
  return args;
}

core::Result<AudioDecoder> AudioDecoder::spawn(const std::filesystem::path& ffmpeg, const std::filesystem::path& media,
                                               std::uint32_t sample_rate, std::uint16_t channels, std::uint32_t track,
                                               bool resync, std::optional<DecodeRange> range) {
  proc::Command c = ffmpeg::command(ffmpeg);
  auto args = arguments(media, sample_rate, channels, track, resync, range);
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.out = proc::Stream::pipe;
  c.err = proc::Stream::pipe;
  auto started = proc::spawn(std::move(c));
  if (!started) return core::fail(start_failure(ffmpeg, started.error()));
  AudioDecoder decoder;
  decoder.output_ = std::move(started->out);
  decoder.errors_ = ffmpeg::spawn_stderr_tail(std::move(started->err));
  decoder.child_ = std::move(*started);
  decoder.sample_rate_ = sample_rate;
  decoder.channels_ = channels;
  return decoder;
}

core::Result<bool> AudioDecoder::read(std::vector<float>& samples, std::size_t n) {
  samples.clear();
  if (ended_) return false;
  const std::size_t wanted = std::max<std::size_t>(n, 1) * sizeof(float);
  buffer_.assign(pending_.begin(), pending_.end());
  pending_.clear();
  std::size_t filled = buffer_.size();
  buffer_.resize(wanted);
  while (filled < wanted) {
    auto got = output_.read({buffer_.data() + filled, wanted - filled});
    if (!got) return core::fail(proc::message(got.error()));
    if (*got == 0) {
      ended_ = true;
      break;
    }
    filled += *got;
  }
  const std::size_t whole = filled / sizeof(float);
  samples.reserve(whole);
  for (std::size_t i = 0; i < whole; ++i) samples.push_back(detail::f32le(buffer_.data() + i * sizeof(float)));
  pending_.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(whole * sizeof(float)),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(filled));
  if (ended_) pending_.clear();  // never a sample
  return !samples.empty();
}

core::Status AudioDecoder::finish() && {
  if (!child_) return {};
  proc::Child child = std::move(*child_);
  child_.reset();
  // Nothing cancels this wait: the caller has read to the end.
  auto result = ffmpeg::wait_cancellable(std::move(child), std::move(errors_), core::blocking::CancelToken());
  output_.close();
  return result;
}

// ---------------------------------------------------------------------------
// Encoder

core::Result<AudioEncoder> AudioEncoder::spawn(const std::filesystem::path& ffmpeg, std::uint32_t sample_rate,
                                               std::uint16_t channels, const std::vector<std::string>& output_args) {
  proc::Command c = ffmpeg::command(ffmpeg);
  c.args.insert(c.args.end(), {"-f", "f32le", "-ar", std::to_string(sample_rate), "-ac", std::to_string(channels), "-i",
                               "pipe:0"});
  c.args.insert(c.args.end(), output_args.begin(), output_args.end());
  c.in = proc::Stream::pipe;
  c.err = proc::Stream::pipe;
  auto started = proc::spawn(std::move(c));
  if (!started) return core::fail(start_failure(ffmpeg, started.error()));
  AudioEncoder encoder;
  encoder.input_ = std::move(started->in);
  encoder.errors_ = ffmpeg::spawn_stderr_tail(std::move(started->err));
  encoder.child_ = std::move(*started);
  return encoder;
}

core::Status AudioEncoder::write(std::span<const float> samples) {
  buffer_.clear();
  for (float s : samples) put_sample(buffer_, s);
  if (!input_.is_open()) {
    return core::fail("ffmpeg stopped reading: " + proc::message(std::make_error_code(std::errc::broken_pipe)));
  }
  if (buffer_.empty()) return {};
  if (auto ec = input_.write_all(buffer_)) return core::fail("ffmpeg stopped reading: " + proc::message(ec));
  return {};
}

core::Status AudioEncoder::finish() && {
  input_.close();  // FFmpeg sees the end of the samples
  if (!child_) return {};
  proc::Child child = std::move(*child_);
  child_.reset();
  return ffmpeg::wait_cancellable(std::move(child), std::move(errors_), core::blocking::CancelToken());
}

}  // namespace media::stream
