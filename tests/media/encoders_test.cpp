#include <gtest/gtest.h>

#include "media/ffmpeg.hpp"
#include "media_support.hpp"

using namespace media::ffmpeg;

namespace {
FfmpegTools tools_at(const std::filesystem::path& ffmpeg) { return {ffmpeg, {}, {}}; }
}  // namespace

TEST(Encoders, ParsesTheListAfterItsHeader) {
  const std::string listing =
      "Encoders:\n V..... = Video\n ------\n V....D libx264  libx264 H.264\n V..... h264_nvenc NVIDIA\n\n solo\n"
      "  A....D aac   AAC\r\n";
  EXPECT_EQ(parse_encoder_list(listing), (std::vector<std::string>{"libx264", "h264_nvenc", "aac"}));
  EXPECT_TRUE(parse_encoder_list(" V..... libx264 no header\n").empty());
}

TEST(Encoders, ArgumentsAndChoice) {
  EXPECT_EQ(h264_encoder_args("libx264", 0),
            (std::vector<std::string>{"-c:v", "libx264", "-preset", "medium", "-crf", "14", "-pix_fmt", "yuv420p"}));
  EXPECT_EQ(h264_encoder_args("h264_mf", 40),
            (std::vector<std::string>{"-c:v", "libx264", "-preset", "medium", "-crf", "32", "-pix_fmt", "yuv420p"}));
  EXPECT_EQ(h264_encoder_args("h264_nvenc", 23),
            (std::vector<std::string>{"-c:v", "h264_nvenc", "-preset", "p5", "-rc", "vbr", "-cq", "23", "-b:v", "0",
                                      "-pix_fmt", "yuv420p"}));
  EXPECT_EQ(h264_encoder_args("h264_qsv", 20),
            (std::vector<std::string>{"-c:v", "h264_qsv", "-preset", "medium", "-global_quality", "20", "-pix_fmt", "nv12"}));
  EXPECT_EQ(h264_encoder_args("h264_amf", 18),
            (std::vector<std::string>{"-c:v", "h264_amf", "-quality", "quality", "-rc", "cqp", "-qp_i", "18", "-qp_p",
                                      "18", "-qp_b", "18", "-pix_fmt", "yuv420p"}));
  EXPECT_EQ(choose_encoder({"h264_nvenc", "libx264"}, "h264_qsv"), "h264_nvenc");
  EXPECT_EQ(choose_encoder({"h264_nvenc", "libx264"}, "libx264"), "libx264");
  EXPECT_EQ(choose_encoder({}, "libx264"), "");
}

TEST(Encoders, HardwareEncodersFailHereAndSoftwareIsChosen) {
  FfmpegTools tools = tools_at(media_test::real_ffmpeg());
  // This build lists hardware encoders that have no hardware behind them here.
  platform::process::Command list = command(tools.ffmpeg_path);
  list.args.push_back("-encoders");
  list.out = platform::process::Stream::pipe;
  auto child = platform::process::spawn(list);
  ASSERT_TRUE(child);
  const auto listed = parse_encoder_list(platform::process::read_all(child->out).value_or(""));
  ASSERT_TRUE(child->wait());
  const bool lists_nvenc = std::find(listed.begin(), listed.end(), "h264_nvenc") != listed.end();
  if (lists_nvenc) {
    EXPECT_FALSE(test_h264_encoder(tools, "h264_nvenc", {}));
  }

  auto working = detect_h264_encoder(tools);
  ASSERT_TRUE(working) << working.error();
  EXPECT_EQ(*working, std::vector<std::string>{"libx264"});
  EXPECT_EQ(choose_encoder(*working, "h264_nvenc"), "libx264");
}

TEST(Encoders, HangingOrMissingEncodersAreLeftOut) {
  test_support::TempDir dir;
  // Lists every candidate; the NVIDIA test hangs, the others fail but libx264.
  media_test::write_script(dir / "ffmpeg", R"(case "$*" in
  *-encoders*) printf ' ------\n V h264_nvenc x\n V h264_qsv x\n V h264_amf x\n V libx264 x\n'; exit 0;;
  *h264_nvenc*) exec /bin/sleep 100;;
  *libx264*) exit 0;;
  *) exit 1;;
esac)");
  EncoderTimeouts quick{std::chrono::milliseconds(5000), std::chrono::milliseconds(300)};
  auto working = detect_h264_encoder(tools_at(dir / "ffmpeg"), {}, quick);
  ASSERT_TRUE(working) << working.error();
  EXPECT_EQ(*working, std::vector<std::string>{"libx264"});

  media_test::write_script(dir / "bare", "printf 'no header\\n'");
  auto none = detect_h264_encoder(tools_at(dir / "bare"), {}, quick);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "This FFmpeg build has no working H.264 encoder. Install a full build, for example `sudo apt-get install "
            "ffmpeg`.");
  auto missing = detect_h264_encoder(tools_at(dir / "missing"), {}, quick);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (dir / "missing").string() + ": No such file or directory");
}
