// One item of a relayed stream and the stream's description, shared by the
// ingest, the hubs, the outputs and the re-encoder. Plain values; payload
// buffers are shared and never copied.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace relay {

// An RTMP audio or video message body as received (its first byte is the FLV
// tag header byte).
using Payload = std::shared_ptr<const std::string>;

// The publisher's onMetaData, the values the relay keeps.
struct StreamMetadata {
  std::optional<std::string> encoder;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> video_codec_id;
  std::optional<float> frame_rate;
  std::optional<std::uint32_t> video_data_rate;  // kb/s
  std::optional<std::uint32_t> audio_codec_id;
  std::optional<std::uint32_t> audio_data_rate;  // kb/s
  std::optional<std::uint32_t> audio_sample_rate;
  std::optional<std::uint32_t> audio_channels;
  std::optional<bool> stereo;

  bool operator==(const StreamMetadata&) const = default;
};

// 0: sequence header, 1: keyframe, 2: any other frame.
enum class MediaClass : std::uint8_t { sequence_header = 0, keyframe = 1, frame = 2 };

struct Media {
  enum class Kind : std::uint8_t { video, audio, metadata };
  Kind kind = Kind::video;
  Payload payload;             // video and audio
  std::uint32_t timestamp = 0;  // milliseconds, as carried
  MediaClass media_class = MediaClass::frame;
  std::shared_ptr<const StreamMetadata> metadata;  // metadata

  static Media video(Payload payload, std::uint32_t timestamp, MediaClass c) {
    return {Kind::video, std::move(payload), timestamp, c, nullptr};
  }
  static Media audio(Payload payload, std::uint32_t timestamp, MediaClass c) {
    return {Kind::audio, std::move(payload), timestamp, c, nullptr};
  }
  static Media meta(StreamMetadata m) {
    return {Kind::metadata, nullptr, 0, MediaClass::sequence_header, std::make_shared<const StreamMetadata>(std::move(m))};
  }

  // What the item counts against a queue's byte limit: the payload's
  // length, or 256 for metadata.
  std::uint64_t charge() const { return kind == Kind::metadata ? 256 : (payload ? payload->size() : 0); }
  // Video or audio that is not a sequence header.
  bool is_frame() const { return kind != Kind::metadata && media_class != MediaClass::sequence_header; }
  bool is_video_keyframe() const { return kind == Kind::video && media_class == MediaClass::keyframe; }
};

// The class of an RTMP/FLV video or audio body by its first bytes
// (legacy and extended headers).
MediaClass classify_video(const std::string& payload);
MediaClass classify_audio(const std::string& payload);

}  // namespace relay
