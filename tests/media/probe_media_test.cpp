#include <gtest/gtest.h>

#include "media/probe.hpp"

using namespace media::ffmpeg;
using Json = core::json::Json;

namespace {
Json streams_of(const std::vector<std::string>& streams, const std::string& rest = "") {
  std::string text = R"({"streams": [)";
  for (std::size_t i = 0; i < streams.size(); ++i) text += (i ? "," : "") + streams[i];
  return Json::parse(text + "]" + rest + "}");
}
}  // namespace

TEST(ReadProbeMedia, ReadsEveryField) {
  auto media = read_probe_media(Json::parse(R"({
    "streams": [
      {"index": "3", "codec_type": "video", "codec_name": "hevc", "width": 3840, "height": "2160", "pix_fmt": "yuv420p10le",
       "avg_frame_rate": "30000/1001", "bits_per_raw_sample": "10", "duration": "12.5", "start_time": "0.04",
       "side_data_list": [{"side_data_type": "Mastering display metadata"}, {"side_data_type": "DOVI configuration record"},
                          {"rotation": -90}],
       "color_space": "bt2020nc", "color_transfer": "smpte2084", "color_primaries": "bt2020", "color_range": "tv",
       "field_order": "progressive", "sample_aspect_ratio": "1:1",
       "tags": {"language": "eng", "title": "Main"}, "disposition": {"default": 1, "forced": 0, "attached_pic": 0}},
      {"index": 4, "codec_type": "audio", "sample_rate": "48000", "channels": 6, "channel_layout": "5.1",
       "sample_fmt": "fltp", "avg_frame_rate": "0/0", "disposition": {"default": 1.0}}
    ],
    "format": {"format_name": "matroska,webm", "duration": "12.5"},
    "chapters": [{}, {}]
  })"));
  ASSERT_TRUE(media) << media.error();
  EXPECT_EQ(media->format, "matroska,webm");
  EXPECT_EQ(media->duration, 12.5);
  EXPECT_EQ(media->chapters, 2u);
  const auto& v = media->streams[0];
  EXPECT_EQ(v.index, 3u);
  EXPECT_EQ(v.codec, "hevc");
  EXPECT_EQ(v.height, 2160u);
  EXPECT_EQ(v.fps_num, 30000u);
  EXPECT_EQ(v.fps_den, 1001u);
  EXPECT_EQ(v.bits, 10u);
  EXPECT_EQ(v.rotation, -90);
  EXPECT_TRUE(v.dynamic_hdr);
  EXPECT_EQ(v.language, "eng");
  EXPECT_TRUE(v.is_default);
  EXPECT_FALSE(v.cover);
  const auto& a = media->streams[1];
  EXPECT_EQ(a.fps_num, 0u);
  EXPECT_EQ(a.fps_den, 1u);
  EXPECT_EQ(a.channels, 6u);
  EXPECT_FALSE(a.is_default);  // 1.0 is not the integer 1
  EXPECT_EQ(first_video_stream(media->streams), &media->streams[0]);
}

TEST(ReadProbeMedia, FrameRatesAndRotations) {
  struct Case {
    std::string stream;
    std::uint32_t num, den;
    std::int32_t rotation;
  } cases[] = {
      {R"({"avg_frame_rate": "0/0"})", 0, 1, 0},
      {R"({"avg_frame_rate": "25"})", 25, 1, 0},
      {R"({"avg_frame_rate": "x/2"})", 0, 2, 0},
      {R"({"avg_frame_rate": "+30/+1"})", 30, 1, 0},
      {R"({"avg_frame_rate": "99999999999/1"})", 0, 1, 0},
      {R"({"tags": {"rotate": "270"}})", 0, 1, 270},
      {R"({"side_data_list": [{"rotation": "-90.4"}]})", 0, 1, -90},
      {R"({"side_data_list": [{"rotation": 1e300}]})", 0, 1, 2147483647},
  };
  for (const auto& c : cases) {
    auto media = read_probe_media(streams_of({c.stream}));
    ASSERT_TRUE(media) << c.stream;
    EXPECT_EQ(media->streams[0].fps_num, c.num) << c.stream;
    EXPECT_EQ(media->streams[0].fps_den, c.den) << c.stream;
    EXPECT_EQ(media->streams[0].rotation, c.rotation) << c.stream;
  }
}

TEST(ReadProbeMedia, LimitsAndRefusals) {
  auto refused = [](const Json& doc) {
    auto m = read_probe_media(doc);
    return m ? std::string() : m.error();
  };
  EXPECT_EQ(refused(Json::parse(R"({"format": {}})")), "No media streams");
  EXPECT_EQ(refused(Json::parse(R"({"streams": {}})")), "No media streams");
  EXPECT_EQ(refused(streams_of({})), "Choose media with 1 to 128 streams");
  std::vector<std::string> many;
  for (int i = 0; i < 129; ++i) many.push_back(R"({"index": )" + std::to_string(i) + "}");
  EXPECT_EQ(refused(streams_of(many)), "Choose media with 1 to 128 streams");
  many.pop_back();
  EXPECT_EQ(refused(streams_of(many)), "");
  EXPECT_EQ(refused(streams_of({R"({"width": 8192, "height": 4096})"})), "");
  EXPECT_EQ(refused(streams_of({R"({"width": 8192, "height": 4097})"})), "Media exceeds supported dimensions or audio limits");
  EXPECT_EQ(refused(streams_of({R"({"sample_rate": "384001"})"})), "Media exceeds supported dimensions or audio limits");
  EXPECT_EQ(refused(streams_of({R"({"channels": 33})"})), "Media exceeds supported dimensions or audio limits");
  EXPECT_EQ(refused(streams_of({"{}", "{}"})), "Duplicate stream index");
  EXPECT_EQ(refused(streams_of({R"({"index": "3"})", R"({"index": 3})"})), "Duplicate stream index");
  // Limits are checked before duplicates.
  EXPECT_EQ(refused(streams_of({"{}", R"({"channels": 40})"})), "Media exceeds supported dimensions or audio limits");
}

TEST(ReadProbeMedia, DurationsAndChapters) {
  auto mp3 = read_probe_media(streams_of({R"({"duration": "10"})"}, R"(, "format": {"format_name": "mp3", "duration": "10"})"));
  ASSERT_TRUE(mp3);
  EXPECT_FALSE(mp3->duration);
  EXPECT_FALSE(mp3->streams[0].duration);
  Json doc = streams_of({R"({"duration": "-1", "start_time": "nan"})"}, R"(, "format": {"duration": "inf"})");
  doc["chapters"] = Json::array();
  for (int i = 0; i < 20000; ++i) doc["chapters"].push_back(Json::object());
  auto media = read_probe_media(doc);
  ASSERT_TRUE(media);
  EXPECT_EQ(media->chapters, 10001u);
  EXPECT_FALSE(media->duration);
  EXPECT_FALSE(media->streams[0].duration);
  EXPECT_EQ(media->streams[0].start, 0.0);
}

TEST(ReadProbeMedia, FirstVideoSkipsCoverArt) {
  auto media = read_probe_media(streams_of({R"({"index": 0, "codec_type": "video", "disposition": {"attached_pic": 1}})",
                                            R"({"index": 1, "codec_type": "audio"})"}));
  ASSERT_TRUE(media);
  EXPECT_EQ(first_video_stream(media->streams), nullptr);
}
