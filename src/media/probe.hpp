// What ffprobe says about a media file, and readers that answer questions
// about it: the summary most tools need, the picture stream's start offset,
// usable duration and displayed size, and the full media description that the
// conversion planner checks.
//
// The probe runs ffprobe under a time-out, an output cap and the caller's
// cancel token. The readers are pure functions of the parsed document and
// never fail: odd values read as absent, 0 or empty.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/blocking.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace media::transcode {

// One probed stream.
struct Stream {
  std::uint32_t index = 0;
  std::string kind;
  std::string codec;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string pixel;
  std::uint32_t fps_num = 0;
  std::uint32_t fps_den = 1;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::string layout;
  std::string sample_format;
  std::uint32_t bits = 0;
  std::optional<double> duration;
  double start = 0.0;
  std::int32_t rotation = 0;
  std::string color_space;
  std::string color_transfer;
  std::string color_primaries;
  std::string color_range;
  std::string field_order;
  std::string aspect;
  std::string language;
  std::string title;
  bool is_default = false;
  bool forced = false;
  bool cover = false;
  bool dynamic_hdr = false;
  bool operator==(const Stream&) const = default;
};

// One probed file.
struct Media {
  std::string format;
  std::optional<double> duration;
  std::vector<Stream> streams;
  std::uint32_t chapters = 0;
  bool operator==(const Media&) const = default;
};

}  // namespace media::transcode

namespace media::ffmpeg {

using Json = core::json::Json;

// How long ffprobe may take, and the most it may print.
inline constexpr std::uint64_t probe_timeout_seconds = 120;
inline constexpr std::uint64_t probe_output_cap = 16u << 20;

struct VideoSummary {
  std::optional<double> frame_rate;
  std::string codec;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AudioSummary {
  std::string codec;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

struct ProbeSummary {
  std::optional<double> duration;
  std::optional<VideoSummary> video;
  std::string format_name;
  std::optional<AudioSummary> audio;
  Json document;
  std::uint32_t audio_streams = 0;
};

// Runs ffprobe on the file. Failures: "<ffprobe>: <system text>",
// "<file>: <explanation or ffprobe's error output>", the JSON reader's message,
// "<file>: ffprobe did not finish within 120 seconds", "<file>: ffprobe printed
// more than 16 MiB", "cancelled".
core::Result<ProbeSummary> probe(const std::filesystem::path& ffprobe, const std::filesystem::path& file,
                                 const core::blocking::CancelToken& cancel = {});

ProbeSummary read_summary(Json document);

// "30000/1001", "25": a rate above 0, else none.
std::optional<double> parse_rate(const Json& value);

// The picture stream's start relative to the container's.
std::optional<double> video_start_offset(const ProbeSummary& summary);
// The picture stream's usable duration (Matroska keeps it in a tag).
std::optional<double> check_video_probe(const ProbeSummary& summary);
std::optional<double> usable_duration(std::string_view format_name, const Json& stream);
// The displayed size with the sample aspect ratio and a quarter turn applied.
std::optional<std::pair<std::uint32_t, std::uint32_t>> display_size(const ProbeSummary& summary);

// The probe as the caption copy and the planner's callers keep it.
struct VideoProbe {
  bool has_duration = false;
  double duration = 0.0;
  struct Video {
    std::optional<double> frame_rate;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  std::optional<Video> video;
  std::optional<std::string> audio_codec;
  Json document;
};
core::Result<VideoProbe> read_video_probe(const std::filesystem::path& ffprobe, const std::filesystem::path& file,
                                          const core::blocking::CancelToken& cancel = {});
VideoProbe video_probe_of(ProbeSummary summary);
// Width and height of the video, swapped for an odd number of quarter turns.
std::optional<std::pair<std::uint32_t, std::uint32_t>> display_size(const VideoProbe& probe);

// The whole description with its checks. Failures: "No media streams",
// "Choose media with 1 to 128 streams", "Media exceeds supported dimensions or
// audio limits", "Duplicate stream index".
core::Result<transcode::Media> read_probe_media(Json document);
core::Result<transcode::Media> read_probe_format(const ProbeSummary& summary);
const transcode::Stream* first_video_stream(const std::vector<transcode::Stream>& streams);

}  // namespace media::ffmpeg
