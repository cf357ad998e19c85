#include "captions/file_source.hpp"

#include "media/stream.hpp"

namespace captions::audio {
namespace {

class DecoderReader final : public SampleReader {
 public:
  explicit DecoderReader(media::stream::AudioDecoder decoder) : decoder_(std::move(decoder)) {}
  core::Result<bool> read(std::vector<float>& out, std::size_t max) override { return decoder_.read(out, max); }
  core::Status finish() override { return std::move(decoder_).finish(); }

 private:
  media::stream::AudioDecoder decoder_;
};

}  // namespace

core::Result<SampleSource> decode_file(const std::filesystem::path& ffmpeg, const std::filesystem::path& file) {
  auto decoder = media::stream::AudioDecoder::spawn(ffmpeg, file, 16000, 1, 0, false, std::nullopt);
  if (!decoder) return std::unexpected(decoder.error());
  return SampleSource::from_reader(std::make_unique<DecoderReader>(std::move(*decoder)));
}

}  // namespace captions::audio
