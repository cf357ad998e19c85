#include "media/probe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "media/ffmpeg.hpp"
#include "media_support.hpp"

using namespace media::ffmpeg;
using media_test::real_ffprobe;
using media_test::run_ffmpeg;
using Json = core::json::Json;

namespace {

// Small media made on demand, once per test process.
class Library {
 public:
  std::filesystem::path get(const std::string& name) {
    const auto path = dir_ / name;
    if (std::filesystem::exists(path)) return path;
    const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc=s=160x120:d=1:r=25"};
    const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=d=1"};
    const std::vector<std::string> x264 = {"-c:v", "libx264", "-preset", "ultrafast"};
    std::vector<std::string> args;
    auto add = [&](const std::vector<std::string>& more) { args.insert(args.end(), more.begin(), more.end()); };
    if (name == "av.mp4") {
      add(video), add(tone), add(x264), add({"-c:a", "aac", "-shortest", path.string()});
    } else if (name == "silent.mp4") {
      add(video), add(x264), add({path.string()});
    } else if (name == "tone.m4a") {
      add(tone), add({"-c:a", "aac", path.string()});
    } else if (name == "offset.mkv") {
      add({"-itsoffset", "0.5"}), add(video), add(tone), add(x264), add({"-c:a", "libopus", path.string()});
    } else if (name == "rotated.mp4") {
      add({"-i", get("silent.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", path.string()});
    } else if (name == "anamorphic.mp4") {
      add({"-f", "lavfi", "-i", "testsrc=s=120x90:d=1:r=25", "-vf", "setsar=4/3"}), add(x264), add({path.string()});
    } else if (name == "truncated.mp4") {
      const auto whole = test_support::read_text(get("av.mp4"));
      test_support::write_text(path, whole.substr(0, whole.size() / 3));
      return path;
    } else if (name == "text.mp4") {
      test_support::write_text(path, "This is not a video.\n");
      return path;
    }
    EXPECT_TRUE(run_ffmpeg(args)) << name;
    return path;
  }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  test_support::TempDir dir_;
};

Library& library() {
  static Library lib;
  return lib;
}

Json parse(const std::string& text) { return Json::parse(text); }

ProbeSummary summary_of(const std::string& text) { return read_summary(parse(text)); }

}  // namespace

TEST(Probe, VideoWithSound) {
  auto s = probe(real_ffprobe(), library().get("av.mp4"));
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE(s->video);
  EXPECT_EQ(s->video->codec, "h264");
  EXPECT_EQ(s->video->width, 160u);
  EXPECT_EQ(s->video->height, 120u);
  EXPECT_DOUBLE_EQ(s->video->frame_rate.value_or(0), 25.0);
  ASSERT_TRUE(s->audio);
  EXPECT_EQ(s->audio->codec, "aac");
  EXPECT_EQ(s->audio->sample_rate, 44100u);
  EXPECT_EQ(s->audio->channels, 1u);
  EXPECT_EQ(s->audio_streams, 1u);
  EXPECT_NEAR(s->duration.value_or(0), 1.0, 0.1);
  EXPECT_TRUE(s->format_name.starts_with("mov,mp4"));
  EXPECT_EQ(display_size(*s), std::make_pair(160u, 120u));
  EXPECT_NEAR(check_video_probe(*s).value_or(0), 1.0, 0.1);
  auto media = read_probe_format(*s);
  ASSERT_TRUE(media) << media.error();
  EXPECT_EQ(media->streams.size(), 2u);
}

TEST(Probe, SoundOnlyAndVideoOnly) {
  auto tone = probe(real_ffprobe(), library().get("tone.m4a"));
  ASSERT_TRUE(tone) << tone.error();
  EXPECT_FALSE(tone->video);
  EXPECT_TRUE(tone->audio);
  EXPECT_FALSE(display_size(*tone));
  EXPECT_FALSE(video_start_offset(*tone));
  auto silent = probe(real_ffprobe(), library().get("silent.mp4"));
  ASSERT_TRUE(silent) << silent.error();
  EXPECT_TRUE(silent->video);
  EXPECT_FALSE(silent->audio);
  EXPECT_EQ(silent->audio_streams, 0u);
}

TEST(Probe, OffsetRotatedAndAnamorphicPictures) {
  auto offset = probe(real_ffprobe(), library().get("offset.mkv"));
  ASSERT_TRUE(offset) << offset.error();
  // The shift plus the encoders' own start delay.
  EXPECT_NEAR(video_start_offset(*offset).value_or(0), 0.5, 0.06);
  // Matroska streams carry their length only in a tag.
  EXPECT_NEAR(check_video_probe(*offset).value_or(0), 1.0, 0.1);

  auto rotated = probe(real_ffprobe(), library().get("rotated.mp4"));
  ASSERT_TRUE(rotated) << rotated.error();
  EXPECT_EQ(display_size(*rotated), std::make_pair(120u, 160u));
  EXPECT_EQ(display_size(video_probe_of(*rotated)), std::make_pair(120u, 160u));

  auto wide = probe(real_ffprobe(), library().get("anamorphic.mp4"));
  ASSERT_TRUE(wide) << wide.error();
  EXPECT_EQ(display_size(*wide), std::make_pair(160u, 90u));
}

TEST(Probe, DamagedAndWrongFilesGiveOneSentence) {
  const std::string no_index =
      "This MP4 has no index. That happens when a recording stops before it is finished, for example when OBS or the "
      "computer crashes. MKV and Hybrid MP4 recordings in OBS survive a crash. FFmpeg: ";
  const auto truncated = library().get("truncated.mp4");
  auto t = probe(real_ffprobe(), truncated);
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().starts_with(truncated.string() + ": " + no_index)) << t.error();

  const auto text = library().get("text.mp4");
  auto x = probe(real_ffprobe(), text);
  ASSERT_FALSE(x);
  // The MP4 reader finds no index first; the last line names the input.
  EXPECT_EQ(x.error(), text.string() + ": " + no_index + text.string() + ": Invalid data found when processing input");

  const auto text_mkv = library().dir() / "text.mkv";
  std::filesystem::copy_file(text, text_mkv);
  auto y = probe(real_ffprobe(), text_mkv);
  ASSERT_FALSE(y);
  EXPECT_EQ(y.error(), text_mkv.string() +
                           ": FFmpeg cannot read this file. It may be damaged, cut off or still being copied. FFmpeg: " +
                           text_mkv.string() + ": Invalid data found when processing input");

  auto missing = probe(real_ffprobe(), library().dir() / "missing.mp4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (library().dir() / "missing.mp4").string() + ": " + (library().dir() / "missing.mp4").string() +
                                 ": No such file or directory");

  auto no_program = probe(library().dir() / "no-ffprobe", text);
  ASSERT_FALSE(no_program);
  EXPECT_EQ(no_program.error(), (library().dir() / "no-ffprobe").string() + ": No such file or directory");
}

TEST(Probe, AwkwardFileNamesAreNeverOptionsOrProtocols) {
  const auto source = library().get("av.mp4");
  for (const std::string name : {"-i it's \"odd\" name.mp4", "concat:x.mp4", "-version"}) {
    std::filesystem::copy_file(source, library().dir() / name);
  }
  std::filesystem::current_path(library().dir());
  for (const std::string name : {"-i it's \"odd\" name.mp4", "concat:x.mp4", "-version"}) {
    auto s = probe(real_ffprobe(), name);
    ASSERT_TRUE(s) << name << ": " << s.error();
    EXPECT_TRUE(s->video) << name;
  }
}

TEST(Probe, OutputThatIsNotJsonOrNeverEnds) {
  test_support::TempDir dir;
  const auto file = library().get("text.mp4");
  media_test::write_script(dir / "empty", "exit 0");
  media_test::write_script(dir / "nan", "printf '{\"format\": {\"duration\": nan}}'");
  media_test::write_script(dir / "garbage", "printf '{\"streams\": []}\\n{}'");
  media_test::write_script(dir / "endless", "exec /usr/bin/yes");
  media_test::write_script(dir / "silent-failure", "exit 3");
  struct Case {
    std::string program;
    std::string error;
  } cases[] = {
      {"empty", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 1"},
      {"nan", "syntax error while parsing value - invalid literal; last read: '\"duration\": na' at line 1 column 26"},
      {"garbage", "syntax error while parsing value - unexpected '{'; expected end of input at line 2 column 1"},
      {"endless", file.string() + ": ffprobe printed more than 16 MiB"},
      {"silent-failure", file.string() + ": ffprobe exited with exit code: 3"},
  };
  for (const auto& c : cases) {
    auto s = probe(dir / c.program, file);
    ASSERT_FALSE(s) << c.program;
    EXPECT_EQ(s.error(), c.error) << c.program;
  }
}

TEST(Probe, AHangingProbeEndsOnCancel) {
  test_support::TempDir dir;
  media_test::write_script(dir / "hang", "exec /bin/sleep 100");
  core::blocking::CancelToken cancel;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel.cancel();
  });
  auto s = probe(dir / "hang", library().get("text.mp4"), cancel);
  stopper.join();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "cancelled");
}

TEST(ReadSummary, StreamsAndOddValues) {
  auto s = summary_of(R"({
    "streams": [
      {"codec_type": "video", "codec_name": "mjpeg", "width": 600, "height": 600, "disposition": {"attached_pic": 1}},
      {"codec_type": "audio", "codec_name": "mp3", "sample_rate": "48000", "channels": 2},
      {"codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080.5,
       "avg_frame_rate": "0/0", "r_frame_rate": "25/1", "disposition": {"attached_pic": "1"}},
      {"codec_type": "audio", "sample_rate": "x", "channels": -2},
      "not an object"
    ],
    "format": {"format_name": "mov,mp4", "duration": "12.5"}
  })");
  ASSERT_TRUE(s.video);
  EXPECT_EQ(s.video->codec, "h264");  // the cover picture is skipped, a string "1" is no cover
  EXPECT_EQ(s.video->width, 1920u);
  EXPECT_EQ(s.video->height, 0u);  // fractions are no whole numbers
  EXPECT_EQ(s.video->frame_rate, 25.0);
  ASSERT_TRUE(s.audio);
  EXPECT_EQ(s.audio->codec, "mp3");
  EXPECT_EQ(s.audio->sample_rate, 48000u);
  EXPECT_EQ(s.audio->channels, 2u);
  EXPECT_EQ(s.audio_streams, 2u);
  EXPECT_EQ(s.duration, 12.5);

  auto cover_only = summary_of(R"({"streams": [{"codec_type": "video", "disposition": {"attached_pic": 1}},
                                               {"codec_type": "audio"}], "format": {"format_name": "mp3"}})");
  EXPECT_FALSE(cover_only.video);
  EXPECT_FALSE(display_size(cover_only));
  EXPECT_FALSE(check_video_probe(cover_only));
  EXPECT_TRUE(cover_only.audio);

  auto nothing = summary_of(R"({"format": {"duration": "N/A"}})");
  EXPECT_FALSE(nothing.video);
  EXPECT_FALSE(nothing.audio);
  EXPECT_FALSE(nothing.duration);
  EXPECT_EQ(nothing.format_name, "");
}

TEST(ReadSummary, HugeAndNegativeValuesStayInRange) {
  auto s = summary_of(R"({"streams": [
      {"codec_type": "video", "width": 99999999999, "height": -5},
      {"codec_type": "audio", "sample_rate": "1e20", "channels": 70000}],
    "format": {"duration": "-3"}})");
  EXPECT_EQ(s.video->width, 4294967295u);
  EXPECT_EQ(s.video->height, 0u);
  EXPECT_EQ(s.audio->sample_rate, 4294967295u);
  EXPECT_EQ(s.audio->channels, 65535u);
  EXPECT_EQ(s.duration, -3.0);
  EXPECT_EQ(display_size(s), std::make_pair(4294967295u, 0u));
}

TEST(ReadSummary, Rates) {
  struct Case {
    Json value;
    std::optional<double> rate;
  } cases[] = {
      {"30000/1001", 30000.0 / 1001.0}, {"0/0", std::nullopt}, {"25", 25.0},     {"25/0", std::nullopt},
      {"-25/1", std::nullopt},          {"x/1", std::nullopt}, {25, std::nullopt}, {"nan/1", std::nullopt},
      {"inf/1", std::nullopt},          {"1e3/2", 500.0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rate(c.value), c.rate) << c.value.dump();
}

TEST(ReadSummary, UsableDuration) {
  struct Case {
    std::string format;
    std::string stream;
    std::optional<double> duration;
  } cases[] = {
      {"matroska,webm", R"({"tags": {"DURATION": "00:01:30.500000000"}, "start_time": "0.000000"})", 90.5},
      {"mov,mp4,m4a", R"({"tags": {"DURATION": "00:01:30.500000000"}, "start_time": "0.000000"})", std::nullopt},
      {"mov,mp4", R"({"duration": "0.000000"})", std::nullopt},
      {"webm", R"({"duration": "N/A", "tags": {"duration": "00:00:10.0"}, "start_time": 2})", 8.0},
      {"matroska", R"({"duration": 4.5})", 4.5},
      {"matroska", R"({"tags": {"DURATION": 5, "duration": "0:0:3"}})", 3.0},
      {"matroska", R"({"tags": {"DURATION": "1:70:00"}})", std::nullopt},
      {"matroska", R"({"tags": {"DURATION": "00:00:01"}, "start_time": "2"})", std::nullopt},
      {"Matroska", R"({"tags": {"DURATION": "00:00:01"}})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(usable_duration(c.format, parse(c.stream)), c.duration) << c.stream;
}

TEST(ReadSummary, StartOffset) {
  auto s = summary_of(R"({"streams": [{"codec_type": "video", "start_time": "1.5"}], "format": {"start_time": "1.4"}})");
  EXPECT_NEAR(video_start_offset(s).value_or(-1), 0.1, 1e-9);
  auto same = summary_of(R"({"streams": [{"codec_type": "video"}], "format": {"start_time": "1.4"}})");
  EXPECT_EQ(video_start_offset(same), 0.0);
  auto none = summary_of(R"({"streams": [{"codec_type": "video", "start_time": 2}]})");
  EXPECT_EQ(video_start_offset(none), 2.0);
}

TEST(ReadSummary, DisplaySize) {
  using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  auto stream = [](const std::string& extra, int w = 1440, int h = 1080) {
    return summary_of(R"({"streams": [{"codec_type": "video", "width": )" + std::to_string(w) + R"(, "height": )" +
                      std::to_string(h) + extra + "}]}");
  };
  struct Case {
    std::string extra;
    Size size;
  } cases[] = {
      {R"(, "sample_aspect_ratio": "4:3")", std::make_pair(1920u, 1080u)},
      {R"(, "sample_aspect_ratio": "4:3", "side_data_list": [{"x": 1}, {"rotation": -90}])", std::make_pair(1080u, 1920u)},
      {R"(, "side_data_list": [{"rotation": "270"}])", std::make_pair(1080u, 1440u)},
      {R"(, "tags": {"rotate": "-270"})", std::make_pair(1080u, 1440u)},
      {R"(, "tags": {"rotate": "180"})", std::make_pair(1440u, 1080u)},
      {R"(, "side_data_list": [{"rotation": 1e300}])", std::make_pair(1440u, 1080u)},
      {R"(, "sample_aspect_ratio": "0:1")", std::make_pair(1440u, 1080u)},
      {R"(, "sample_aspect_ratio": "1:0")", std::make_pair(1440u, 1080u)},
      {R"(, "sample_aspect_ratio": "N/A")", std::make_pair(1440u, 1080u)},
  };
  for (const auto& c : cases) EXPECT_EQ(display_size(stream(c.extra)), c.size) << c.extra;
  EXPECT_EQ(display_size(stream("", 0, 1080)), Size());
  EXPECT_EQ(display_size(stream("", 1440, 0)), std::make_pair(1440u, 0u));
}

TEST(VideoProbe, DisplaySizeTurnsOnOddQuarterTurnsOnly) {
  auto probe_with = [](const std::string& extra) {
    return video_probe_of(summary_of(R"({"streams": [{"codec_type": "video", "width": 640, "height": 360)" + extra + "}]}"));
  };
  using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    std::string extra;
    Size size;
  } cases[] = {
      {R"(, "side_data_list": [{"rotation": 270}])", std::make_pair(360u, 640u)},
      {R"(, "side_data_list": [{"rotation": -90}])", std::make_pair(360u, 640u)},
      {R"(, "side_data_list": [{"rotation": 180}])", std::make_pair(640u, 360u)},
      // Strings in side data and numbers in tags are not read here.
      {R"(, "side_data_list": [{"rotation": "90"}])", std::make_pair(640u, 360u)},
      {R"(, "tags": {"rotate": 90})", std::make_pair(640u, 360u)},
      {R"(, "tags": {"rotate": "90"})", std::make_pair(360u, 640u)},
      {R"(, "tags": {"rotate": "x"})", std::make_pair(640u, 360u)},
  };
  for (const auto& c : cases) EXPECT_EQ(display_size(probe_with(c.extra)), c.size) << c.extra;
  EXPECT_EQ(display_size(video_probe_of(summary_of(R"({"streams": []})"))), Size());
}
