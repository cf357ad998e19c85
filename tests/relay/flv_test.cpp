#include "relay/flv.hpp"

#include <gtest/gtest.h>

#include "relay/encoder.hpp"

namespace relay::encoder {
namespace {

ReadFn reader_of(const std::string& bytes) {
  auto pos = std::make_shared<std::size_t>(0);
  return [bytes, pos](char* buffer, std::size_t size) -> std::expected<std::size_t, std::error_code> {
    const std::size_t n = std::min(size, bytes.size() - *pos);
    std::copy_n(bytes.data() + *pos, n, buffer);
    *pos += n;
    return n;
  };
}

std::string tag(std::uint8_t type, const std::string& payload, std::uint32_t ts, std::uint32_t footer_extra = 0) {
  const auto size = static_cast<std::uint32_t>(payload.size());
  std::string footer;
  for (int i = 3; i >= 0; --i) footer += static_cast<char>(((size + 11 + footer_extra) >> (8 * i)) & 0xFF);
  return flv_tag_header(type, size, ts) + payload + footer;
}

TEST(RelayFlv, WritesTheHeaderAndTags) {
  EXPECT_EQ(flv_header(), std::string("\x46\x4C\x56\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13));
  EXPECT_EQ(flv_tag_header(9, 5, 0x01020304), std::string("\x09\x00\x00\x05\x02\x03\x04\x01\x00\x00\x00", 11));
}

TEST(RelayFlv, ReadsTagsBackIntoTheHub) {
  MediaHub hub;
  const auto id = *hub.begin_publish();
  auto sub = std::make_shared<Subscriber>();
  ASSERT_TRUE(hub.subscribe(sub));
  const std::string stream = flv_header() + tag(9, std::string("\x17\x00", 2), 0) + tag(18, "script", 0) +
                             tag(9, std::string("\x17\x01xyz", 5), 0x01000000) + tag(8, std::string("\xAF\x01", 2), 0x01000041);
  EXPECT_FALSE(read_flv(hub, id, reader_of(stream)));
  std::vector<Media> items;
  sub->take_batch(items, std::chrono::milliseconds(1));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].media_class, MediaClass::sequence_header);
  EXPECT_TRUE(items[1].is_video_keyframe());
  EXPECT_EQ(*items[1].payload, std::string("\x17\x01xyz", 5));
  EXPECT_EQ(items[2].timestamp, 0x01000041u);
}

TEST(RelayFlv, ReaderFailures) {
  const std::string header = flv_header();
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", "Missing FLV header"},
      {std::string("FLV\x01\x05\x00\x00\x00\x0B", 9), "Invalid encoder FLV header"},
      {std::string("FLV\x02\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13), std::nullopt},
      {header.substr(0, 11), "Truncated FLV header"},
      {header + "\x09\x00", "Truncated FLV tag"},
      {header + tag(9, "abcdef", 0).substr(0, 14), "Truncated FLV body"},
      {header + tag(9, "abcdef", 0).substr(0, 19), "Truncated FLV footer"},
      {header + tag(9, "abcdef", 0, 4), "Invalid FLV footer"},
  };
  for (const auto& [bytes, expected] : cases) {
    MediaHub hub;
    const auto id = *hub.begin_publish();
    EXPECT_EQ(read_flv(hub, id, reader_of(bytes)), expected) << testing::PrintToString(bytes);
  }
}

TEST(RelayEncoder, BuildsTheFfmpegCommandLine) {
  Profile p{1280, 720, 30, 3500, "libx264", false};
  const std::vector<std::string> expected = {
      "-rw_timeout", "5000000", "-f", "flv", "-i", "pipe:0", "-map", "0:v:0", "-map", "0:a:0?", "-vf",
      "scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2,setsar=1", "-c:v",
      "libx264", "-pix_fmt", "yuv420p", "-r", "30", "-g", "60", "-b:v", "3500k", "-maxrate", "3500k", "-bufsize",
      "7000k", "-c:a", "aac", "-b:a", "160k", "-preset", "veryfast", "-tune", "zerolatency", "-f", "flv", "pipe:1"};
  EXPECT_EQ(ffmpeg_args(p), expected);
  p.encoder = "h264_nvenc";
  p.crop = true;
  const auto args = ffmpeg_args(p);
  EXPECT_EQ(std::find(args.begin(), args.end(), "-preset"), args.end());
  EXPECT_NE(std::find(args.begin(), args.end(),
                      "scale=1280:720:force_original_aspect_ratio=increase,crop=1280:720,setsar=1"),
            args.end());
}

TEST(RelayEncoder, ProfileLimits) {
  const Profile ok[] = {{320, 240, 1, 250, "libx264", false}, {3840, 3840, 60, 20000, "h264_qsv", true}};
  for (const Profile& p : ok) EXPECT_TRUE(is_valid_profile(p));
  const Profile bad[] = {{1281, 720, 30, 3000, "libx264", false}, {318, 240, 30, 3000, "libx264", false},
                         {1280, 3842, 30, 3000, "libx264", false}, {1280, 720, 0, 3000, "libx264", false},
                         {1280, 720, 61, 3000, "libx264", false},  {1280, 720, 30, 249, "libx264", false},
                         {1280, 720, 30, 20001, "libx264", false}, {1280, 720, 30, 3000, "H264_NVENC", false}};
  for (const Profile& p : bad) EXPECT_FALSE(is_valid_profile(p)) << p.width << "x" << p.height << " " << p.encoder;
}

}  // namespace
}  // namespace relay::encoder
