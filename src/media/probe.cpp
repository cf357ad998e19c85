#include "media/probe.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "media/bounded_process.hpp"
#include "media/ffmpeg.hpp"
#include "media/numbers.hpp"

namespace media::ffmpeg {

namespace proc = platform::process;

namespace {

using detail::parse_decimal;

using core::json::member;

// A JSON number, or a string whose whole text is a decimal number.
std::optional<double> number_value(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number()) {
    const double v = value->get<double>();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  }
  if (value->is_string()) return parse_decimal(value->get_ref<const std::string&>());
  return std::nullopt;
}

// The stream's rotation in degrees: the display matrix's side data first,
// else the older "rotate" tag.
std::optional<double> stream_rotation(const Json& stream) {
  if (const Json* list = member(stream, "side_data_list"); list && list->is_array()) {
    for (const Json& entry : *list) {
      if (auto rotation = number_value(member(entry, "rotation"))) return rotation;
    }
  }
  const Json* tags = member(stream, "tags");
  return number_value(tags ? member(*tags, "rotate") : nullptr);
}

// A non-negative integer JSON number.
std::optional<std::uint64_t> whole_number(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::uint64_t>();
  return std::nullopt;
}

std::string string_value(const Json* value) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

bool is_cover_art(const Json& stream) {
  const Json* disposition = member(stream, "disposition");
  auto pic = whole_number(disposition ? member(*disposition, "attached_pic") : nullptr);
  return pic && *pic == 1;
}

const Json* first_video(const Json& document) {
  const Json* streams = member(document, "streams");
  if (streams == nullptr || !streams->is_array()) return nullptr;
  for (const Json& s : *streams) {
    if (s.is_object() && string_value(member(s, "codec_type")) == "video" && !is_cover_art(s)) return &s;
  }
  return nullptr;
}

const Json* first_audio(const Json& document) {
  const Json* streams = member(document, "streams");
  if (streams == nullptr || !streams->is_array()) return nullptr;
  for (const Json& s : *streams) {
    if (s.is_object() && string_value(member(s, "codec_type")) == "audio") return &s;
  }
  return nullptr;
}

// Huge values stop at the type's largest value instead of wrapping around.
template <class T>
T saturate(std::uint64_t v) {
  return v > std::numeric_limits<T>::max() ? std::numeric_limits<T>::max() : static_cast<T>(v);
}

std::string text_of(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

core::Result<ProbeSummary> probe(const std::filesystem::path& ffprobe, const std::filesystem::path& file,
                                 const core::blocking::CancelToken& cancel) {
  proc::Command c;
  c.program = ffprobe;
  c.args = {"-hide_banner", "-loglevel", "error", "-print_format", "json", "-show_format", "-show_streams",
            input_arg(file)};
  auto ran = bounded_process::collect(std::move(c), cancel, std::chrono::seconds(probe_timeout_seconds),
                                      probe_output_cap);
  if (!ran) return core::fail(ran.error());
  const std::string shown = core::text::lossy_utf8(file.string());
  using Stop = bounded_process::Collected::Stop;
  if (ran->stop == Stop::cancelled) return core::cancelled();
  if (ran->stop == Stop::timeout) {
    return core::fail(shown + ": ffprobe did not finish within " + std::to_string(probe_timeout_seconds) + " seconds");
  }
  if (ran->stop == Stop::limit || ran->over_limit) return core::fail(shown + ": ffprobe printed more than 16 MiB");
  if (!ran->status.success()) {
    const std::string errors(core::text::trim(ran->stderr_text));
    const std::string explained = explain_failure(errors);
    if (explained.starts_with("ffmpeg: ")) {
      if (errors.empty()) return core::fail(shown + ": ffprobe " + ran->status.ended());
      return core::fail(shown + ": " + errors);
    }
    return core::fail(shown + ": " + explained);
  }
  auto doc = core::json::parse(text_of(ran->stdout_bytes));
  if (!doc) return core::fail(doc.error());
  return read_summary(std::move(doc->root()));
}

ProbeSummary read_summary(Json document) {
  ProbeSummary summary;
  if (const Json* v = first_video(document)) {
    VideoSummary video;
    video.codec = string_value(member(*v, "codec_name"));
    video.width = saturate<std::uint32_t>(whole_number(member(*v, "width")).value_or(0));
    video.height = saturate<std::uint32_t>(whole_number(member(*v, "height")).value_or(0));
    video.frame_rate = parse_rate(v->value("avg_frame_rate", Json()));
    if (!video.frame_rate) video.frame_rate = parse_rate(v->value("r_frame_rate", Json()));
    summary.video = std::move(video);
  }
  if (const Json* a = first_audio(document)) {
    AudioSummary audio;
    audio.codec = string_value(member(*a, "codec_name"));
    if (auto rate = number_value(member(*a, "sample_rate"))) {
      audio.sample_rate = static_cast<std::uint32_t>(std::clamp(*rate, 0.0, 4294967295.0));
    }
    audio.channels = saturate<std::uint16_t>(whole_number(member(*a, "channels")).value_or(0));
    summary.audio = std::move(audio);
  }
  const Json* format = member(document, "format");
  summary.format_name = string_value(format ? member(*format, "format_name") : nullptr);
  summary.duration = number_value(format ? member(*format, "duration") : nullptr);
  if (const Json* streams = member(document, "streams"); streams && streams->is_array()) {
    for (const Json& s : *streams) {
      if (s.is_object() && string_value(member(s, "codec_type")) == "audio") ++summary.audio_streams;
    }
  }
  summary.document = std::move(document);
  return summary;
}

std::optional<double> parse_rate(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  const auto slash = text.find('/');
  const std::string_view num = std::string_view(text).substr(0, slash);
  const std::string_view den = slash == std::string::npos ? std::string_view("1") : std::string_view(text).substr(slash + 1);
  auto n = parse_decimal(num);
  auto d = parse_decimal(den);
  if (!n || !d || !(*n > 0) || !(*d > 0)) return std::nullopt;
  const double rate = *n / *d;
  return std::isfinite(rate) ? std::optional<double>(rate) : std::nullopt;
}

std::optional<double> video_start_offset(const ProbeSummary& summary) {
  const Json* format = member(summary.document, "format");
  const double s0 = number_value(format ? member(*format, "start_time") : nullptr).value_or(0.0);
  const Json* v = first_video(summary.document);
  if (v == nullptr) return std::nullopt;
  const double s1 = number_value(member(*v, "start_time")).value_or(s0);
  const double d = s1 - s0;
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

std::optional<double> usable_duration(std::string_view format_name, const Json& stream) {
  if (auto d = number_value(member(stream, "duration")); d && *d > 0) return d;
  bool matroska = false;
  for (std::string_view piece : core::text::split(format_name, ',')) matroska = matroska || piece == "webm" || piece == "matroska";
  if (!matroska) return std::nullopt;
  const Json* tags = member(stream, "tags");
  const Json* tag = tags ? member(*tags, "DURATION") : nullptr;
  if (tag == nullptr || !tag->is_string()) tag = tags ? member(*tags, "duration") : nullptr;
  if (tag == nullptr || !tag->is_string()) return std::nullopt;
  auto clock = core::time::parse_clock(tag->get_ref<const std::string&>());
  if (!clock) return std::nullopt;
  const double d = *clock - number_value(member(stream, "start_time")).value_or(0.0);
  return std::isfinite(d) && d > 0 ? std::optional<double>(d) : std::nullopt;
}

std::optional<double> check_video_probe(const ProbeSummary& summary) {
  const Json* v = first_video(summary.document);
  if (v == nullptr) return std::nullopt;
  return usable_duration(summary.format_name, *v);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> display_size(const ProbeSummary& summary) {
  if (!summary.video) return std::nullopt;
  const Json* v = first_video(summary.document);
  if (v == nullptr) return std::nullopt;
  const double r = std::round(stream_rotation(*v).value_or(0.0));
  std::int64_t turns = 0;
  if (std::isnan(r)) {
    turns = 0;
  } else if (r >= 9.2e18) {
    turns = INT64_MAX;
  } else if (r <= -9.2e18) {
    turns = INT64_MIN;
  } else {
    turns = static_cast<std::int64_t>(r);
  }
  const std::int64_t rest = turns % 180;
  const bool turned = rest == 90 || rest == -90;
  double factor = 1.0;
  if (const Json* sar = member(*v, "sample_aspect_ratio"); sar && sar->is_string()) {
    const std::string& text = sar->get_ref<const std::string&>();
    if (const auto colon = text.find(':'); colon != std::string::npos) {
      auto a = parse_decimal(std::string_view(text).substr(0, colon));
      auto b = parse_decimal(std::string_view(text).substr(colon + 1));
      if (a && b) {
        const double f = *a / *b;
        if (std::isfinite(f) && f > 0) factor = f;
      }
    }
  }
  const double shown = std::round(static_cast<double>(summary.video->width) * factor);
  if (!(shown >= 1) || shown > 4294967295.0) return std::nullopt;
  const auto w = static_cast<std::uint32_t>(shown);
  const std::uint32_t h = summary.video->height;
  return turned ? std::make_pair(h, w) : std::make_pair(w, h);
}

VideoProbe video_probe_of(ProbeSummary summary) {
  VideoProbe p;
  if (summary.duration && *summary.duration > 0) {
    p.has_duration = true;
    p.duration = *summary.duration;
  }
  if (summary.video) p.video = VideoProbe::Video{summary.video->frame_rate, summary.video->width, summary.video->height};
  if (summary.audio) p.audio_codec = summary.audio->codec;
  p.document = std::move(summary.document);
  return p;
}

core::Result<VideoProbe> read_video_probe(const std::filesystem::path& ffprobe, const std::filesystem::path& file,
                                          const core::blocking::CancelToken& cancel) {
  auto summary = probe(ffprobe, file, cancel);
  if (!summary) return core::fail(summary.error());
  return video_probe_of(std::move(*summary));
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> display_size(const VideoProbe& probe) {
  if (!probe.video) return std::nullopt;
  const Json* v = first_video(probe.document);
  if (v == nullptr) return std::nullopt;
  double rotation = 0.0;
  bool found = false;
  if (const Json* list = member(*v, "side_data_list"); list && list->is_array()) {
    for (const Json& entry : *list) {
      const Json* r = member(entry, "rotation");
      if (r != nullptr && r->is_number()) {
        rotation = r->get<double>();
        found = true;
        break;
      }
    }
  }
  if (!found) {
    const Json* tags = member(*v, "tags");
    const Json* rotate = tags ? member(*tags, "rotate") : nullptr;
    if (rotate != nullptr && rotate->is_string()) rotation = parse_decimal(rotate->get_ref<const std::string&>()).value_or(0.0);
  }
  const double q = std::round(rotation / 90.0);
  std::int64_t turns = 0;
  if (!std::isnan(q)) turns = q >= 9.2e18 ? INT64_MAX : q <= -9.2e18 ? INT64_MIN : static_cast<std::int64_t>(q);
  if (turns % 2 != 0) return std::make_pair(probe.video->height, probe.video->width);
  return std::make_pair(probe.video->width, probe.video->height);
}

// ---------------------------------------------------------------------------
// The full description

namespace {

std::string text512(const Json* value) {
  if (value == nullptr || !value->is_string()) return {};
  const std::string& s = value->get_ref<const std::string&>();
  std::size_t i = 0, chars = 0;
  while (i < s.size() && chars < 512) {
    ++i;
    while (i < s.size() && detail::is_continuation(s[i])) ++i;
    ++chars;
  }
  return core::text::lossy_utf8(std::string_view(s).substr(0, i));
}

std::uint32_t u32(const Json* value) {
  auto v = number_value(value);
  if (!v) return 0;
  return static_cast<std::uint32_t>(std::clamp(*v, 0.0, 4294967295.0));
}

std::optional<double> seconds(const Json* value) {
  auto v = number_value(value);
  return v && *v > 0 ? v : std::nullopt;
}

bool flag(const Json* value) {
  return value != nullptr && value->is_number_integer() && value->get<std::int64_t>() == 1;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

transcode::Stream read_stream(const Json& s) {
  transcode::Stream st;
  if (!s.is_object()) return st;
  const Json* tags = member(s, "tags");
  const Json* disposition = member(s, "disposition");
  st.index = u32(member(s, "index"));
  st.kind = text512(member(s, "codec_type"));
  st.codec = text512(member(s, "codec_name"));
  st.width = u32(member(s, "width"));
  st.height = u32(member(s, "height"));
  st.pixel = text512(member(s, "pix_fmt"));
  const Json* rate = member(s, "avg_frame_rate");
  const std::string rate_text = rate && rate->is_string() ? rate->get<std::string>() : "0/1";
  const auto slash = rate_text.find('/');
  st.fps_num = parse_u32(std::string_view(rate_text).substr(0, slash)).value_or(0);
  const auto den = parse_u32(slash == std::string::npos ? std::string_view("1") : std::string_view(rate_text).substr(slash + 1));
  st.fps_den = den && *den != 0 ? *den : 1;
  st.sample_rate = u32(member(s, "sample_rate"));
  st.channels = u32(member(s, "channels"));
  st.layout = text512(member(s, "channel_layout"));
  st.sample_format = text512(member(s, "sample_fmt"));
  st.bits = u32(member(s, "bits_per_raw_sample"));
  st.duration = seconds(member(s, "duration"));
  st.start = number_value(member(s, "start_time")).value_or(0.0);
  const Json* side = member(s, "side_data_list");
  st.rotation = static_cast<std::int32_t>(
      std::clamp(std::round(stream_rotation(s).value_or(0.0)), -2147483648.0, 2147483647.0));
  if (side && side->is_array()) {
    for (const Json& entry : *side) {
      const std::string type = core::text::ascii_lower(text512(member(entry, "side_data_type")));
      if (type.find("dovi") != std::string::npos || type.find("dolby") != std::string::npos ||
          type.find("smpte2094") != std::string::npos) {
        st.dynamic_hdr = true;
      }
    }
  }
  st.color_space = text512(member(s, "color_space"));
  st.color_transfer = text512(member(s, "color_transfer"));
  st.color_primaries = text512(member(s, "color_primaries"));
  st.color_range = text512(member(s, "color_range"));
  st.field_order = text512(member(s, "field_order"));
  st.aspect = text512(member(s, "sample_aspect_ratio"));
  st.language = text512(tags ? member(*tags, "language") : nullptr);
  st.title = text512(tags ? member(*tags, "title") : nullptr);
  st.is_default = flag(disposition ? member(*disposition, "default") : nullptr);
  st.forced = flag(disposition ? member(*disposition, "forced") : nullptr);
  st.cover = flag(disposition ? member(*disposition, "attached_pic") : nullptr);
  return st;
}

}  // namespace

core::Result<transcode::Media> read_probe_media(Json document) {
  const Json* streams = member(document, "streams");
  if (streams == nullptr || !streams->is_array()) return core::fail("No media streams");
  if (streams->empty() || streams->size() > 128) return core::fail("Choose media with 1 to 128 streams");
  transcode::Media media;
  for (const Json& s : *streams) {
    transcode::Stream st = read_stream(s);
    if (st.width > 8192 || st.height > 8192 || st.sample_rate > 384000 ||
        static_cast<std::uint64_t>(st.width) * st.height > 33'554'432 || st.channels > 32) {
      return core::fail("Media exceeds supported dimensions or audio limits");
    }
    for (const auto& earlier : media.streams) {
      if (earlier.index == st.index) return core::fail("Duplicate stream index");
    }
    media.streams.push_back(std::move(st));
  }
  const Json* format = member(document, "format");
  media.format = text512(format ? member(*format, "format_name") : nullptr);
  if (media.format == "mp3" || media.format == "aac") {
    for (auto& st : media.streams) st.duration.reset();
  } else {
    media.duration = seconds(format ? member(*format, "duration") : nullptr);
  }
  if (const Json* chapters = member(document, "chapters"); chapters && chapters->is_array()) {
    media.chapters = static_cast<std::uint32_t>(std::min<std::size_t>(chapters->size(), 10'001));
  }
  return media;
}

core::Result<transcode::Media> read_probe_format(const ProbeSummary& summary) { return read_probe_media(summary.document); }

const transcode::Stream* first_video_stream(const std::vector<transcode::Stream>& streams) {
  for (const auto& s : streams) {
    if (s.kind == "video" && !s.cover) return &s;
  }
  return nullptr;
}

}  // namespace media::ffmpeg
