#include "media/stream.hpp"

#include <cstring>

namespace media::stream {

core::Result<AudioDecoder> AudioDecoder::start(const std::filesystem::path& ffmpeg, const std::filesystem::path& file,
                                               std::uint32_t rate, std::uint32_t channels) {
  auto cmd = ffmpeg::command(ffmpeg);
  cmd.args.insert(cmd.args.end(), {"-i", ffmpeg::input_arg(file), "-vn", "-map", "0:a:0", "-f", "f32le", "-acodec",
                                   "pcm_f32le", "-ac", std::to_string(channels), "-ar", std::to_string(rate), "pipe:1"});
  cmd.out = platform::process::Stream::pipe;
  cmd.err = platform::process::Stream::pipe;
  auto child = platform::process::spawn(std::move(cmd));
  if (!child) return core::fail(child.error().message());
  AudioDecoder decoder;
  decoder.errors_ = ffmpeg::spawn_stderr_tail(std::move(child->err));
  decoder.child_ = std::move(*child);
  return decoder;
}

core::Result<bool> AudioDecoder::read(std::vector<float>& samples, std::size_t max) {
  samples.clear();
  if (!child_ || max == 0) return false;
  std::string bytes = std::move(pending_);
  pending_.clear();
  const std::size_t want = max * sizeof(float);
  std::vector<char> buffer(want);
  while (bytes.size() < sizeof(float) || bytes.size() < want) {
    auto got = child_->out.read(std::span<char>(buffer.data(), want - std::min(want, bytes.size())));
    if (!got) return core::fail("Cannot read the decoded audio: " + platform::process::message(got.error()));
    if (*got == 0) break;
    bytes.append(buffer.data(), *got);
    if (bytes.size() >= sizeof(float)) break;
  }
  const std::size_t whole = std::min(bytes.size() / sizeof(float), max);
  samples.resize(whole);
  if (whole > 0) std::memcpy(samples.data(), bytes.data(), whole * sizeof(float));
  pending_ = bytes.substr(whole * sizeof(float));
  return whole > 0;
}

core::Status AudioDecoder::finish() {
  if (!child_) return {};
  platform::process::Child child = std::move(*child_);
  child_.reset();
  auto errors = std::move(errors_);
  errors_.reset();
  return ffmpeg::wait_cancellable(std::move(child), std::move(errors), {});
}

}  // namespace media::stream
