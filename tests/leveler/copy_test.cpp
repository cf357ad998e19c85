// Leveled copies through the real FFmpeg: loudness and ceiling reached, length
// kept, other streams copied, and the source never touched, also for awkward
// names and sources and on every failure path.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "leveler/process.hpp"
#include "leveler/tasks.hpp"
#include "leveler_support.hpp"
#include "media/stream.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace lt = leveler_test;
using leveler::Settings;
namespace fs = std::filesystem;

const std::string PINK_STRETCHES =
    "anoisesrc=c=pink:d=12:a=0.5:r=48000,volume='if(lt(mod(t,4),2),1,0.05)':eval=frame";

struct Prepared {
  leveler::process::SourceInfo source;
  leveler::Measurement measured;
};

Prepared prepare(const fs::path& file, const Settings& s = Settings{}.normalized()) {
  auto probe = media::ffmpeg::probe(lt::ffprobe(), file);
  EXPECT_TRUE(probe) << (probe ? "" : probe.error());
  auto source = leveler::process::SourceInfo::make(file, std::move(*probe));
  EXPECT_TRUE(source) << (source ? "" : source.error());
  auto measured = leveler::process::measure(lt::ffmpeg(), *source, s, {}, {});
  EXPECT_TRUE(measured) << (measured ? "" : measured.error());
  return {std::move(*source), measured.value_or(leveler::Measurement{})};
}

std::uint64_t decoded_frames(const fs::path& file, std::uint32_t rate, std::uint16_t channels) {
  auto d = media::stream::AudioDecoder::spawn(lt::ffmpeg(), file, rate, channels, 0, false, std::nullopt);
  if (!d) return 0;
  std::vector<float> buf;
  std::uint64_t samples = 0;
  while (auto more = d->read(buf, 1 << 16)) {
    if (!*more) break;
    samples += buf.size();
  }
  return samples / channels;
}

struct SourceCase {
  const char* name;
  std::vector<std::string> make;  // ffmpeg arguments before the file
  leveler::OutputFormat format;
  bool lossless;
};

TEST(LevelerCopy, ReachesTargetAndCeilingForEveryOutputType) {
  test_support::TempDir dir;
  const std::vector<SourceCase> cases = {
      {"pink.wav", {"-f", "lavfi", "-i", PINK_STRETCHES, "-ac", "2"}, leveler::OutputFormat::source, true},
      {"quiet-tone.flac", {"-f", "lavfi", "-i", "sine=f=440:d=8:r=44100,volume=0.02", "-ac", "1"},
       leveler::OutputFormat::source, true},
      {"speech-like.m4a",
       {"-f", "lavfi", "-i", "sine=f=220:d=10:r=48000,tremolo=f=3:d=0.9", "-ac", "1", "-c:a", "alac"},
       leveler::OutputFormat::source, true},
      {"surround.wav", {"-f", "lavfi", "-i", "anoisesrc=c=pink:d=6:a=0.2:r=96000", "-ac", "6"},
       leveler::OutputFormat::flac, true},
      {"narrow.wav", {"-f", "lavfi", "-i", "anoisesrc=c=pink:d=6:a=0.2:r=8000", "-ac", "1"},
       leveler::OutputFormat::wav, true},
      {"song.mp3", {"-f", "lavfi", "-i", PINK_STRETCHES, "-ac", "2", "-b:a", "128k"}, leveler::OutputFormat::m4a,
       false},
  };
  test_support::DataFolder data;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / c.name;
    auto args = c.make;
    args.push_back(file.string());
    ASSERT_TRUE(lt::make(args));
    const std::string before = lt::bytes_of(file);
    Settings s;
    s.format = c.format;
    auto written = leveler::tasks::level_file(data.path(), file, dir.path() / "out", s.normalized(), nullptr, {});
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(lt::bytes_of(file), before) << "the source was written";
    const auto loud = lt::ebur128(*written);
    if (c.lossless) {
      EXPECT_NEAR(loud.integrated, -14.0, 0.5) << *written;
      EXPECT_LE(loud.true_peak, -1.0 + 0.1) << *written;
    } else {
      std::cout << c.name << " (lossy): I " << loud.integrated << " LUFS, peak " << loud.true_peak << " dBTP\n";
    }
    EXPECT_TRUE(lt::parts_in(dir / "out").empty());
  }
  // The WAV-family source stays WAV at its rate, with every frame.
  const fs::path pink_copy = dir / "out" / "pink-leveled.wav";
  ASSERT_TRUE(fs::exists(pink_copy));
  EXPECT_EQ(lt::probe_entries(pink_copy, "stream=codec_name,sample_rate,channels"), "pcm_s24le,48000,2\n");
  EXPECT_EQ(decoded_frames(pink_copy, 48000, 2), decoded_frames(dir / "pink.wav", 48000, 2));
  EXPECT_EQ(lt::probe_entries(dir / "out" / "speech-like-leveled.m4a", "stream=codec_name"), "alac\n");
  EXPECT_EQ(lt::probe_entries(dir / "out" / "surround-leveled.flac", "stream=channels,sample_rate"), "48000,2\n");
  EXPECT_EQ(lt::probe_entries(dir / "out" / "narrow-leveled.wav", "stream=channels,sample_rate"), "48000,1\n");
}

TEST(LevelerCopy, VideoKeepsItsPacketsSubtitlesAndChapters) {
  test_support::TempDir dir;
  const fs::path subs = dir / "subs.srt";
  std::ofstream(subs) << "1\n00:00:00,500 --> 00:00:02,000\nHello\n";
  const fs::path chapters = dir / "chapters.txt";
  std::ofstream(chapters) << ";FFMETADATA1\ntitle=Show\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=3000\ntitle=One\n"
                             "[CHAPTER]\nTIMEBASE=1/1000\nSTART=3000\nEND=6000\ntitle=Two\n";
  const fs::path video = dir / "Lecture.MP4";
  ASSERT_TRUE(lt::make({"-f", "lavfi", "-i", "testsrc=s=160x120:d=6:r=25", "-f", "lavfi", "-i", PINK_STRETCHES, "-i",
                        subs.string(), "-i", chapters.string(), "-map", "0:v", "-map", "1:a", "-map", "2:s",
                        "-map_metadata", "3", "-map_chapters", "3", "-t", "6", "-c:v", "libx264", "-preset",
                        "ultrafast", "-c:a", "aac", "-c:s", "mov_text", video.string()}));
  const fs::path webm = dir / "clip.webm";
  ASSERT_TRUE(lt::make({"-f", "lavfi", "-i", "testsrc=s=160x120:d=4:r=25", "-f", "lavfi", "-i",
                        "sine=f=300:d=4:r=48000", "-t", "4", "-c:v", "libvpx", "-deadline", "realtime", "-c:a",
                        "libopus", webm.string()}));
  const fs::path avi = dir / "show.avi";
  ASSERT_TRUE(lt::make({"-f", "lavfi", "-i", "testsrc=s=160x120:d=4:r=25", "-f", "lavfi", "-i",
                        "sine=f=300:d=4:r=44100", "-t", "4", "-c:v", "mpeg4", "-c:a", "pcm_s16le", avi.string()}));
  test_support::DataFolder data;
  struct Want {
    fs::path source;
    std::string copy;
    std::string streams;
  };
  for (const Want& w : {Want{video, "Lecture-leveled.mp4", "video\naudio\nsubtitle\n"},
                        Want{webm, "clip-leveled.webm", "video\naudio\n"},
                        Want{avi, "show-leveled.mkv", "video\naudio\n"}}) {
    SCOPED_TRACE(w.source.filename().string());
    const std::string before = lt::bytes_of(w.source);
    auto written = leveler::tasks::level_file(data.path(), w.source, dir.path() / "out", Settings{}.normalized(),
                                              nullptr, {});
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->filename(), w.copy);
    EXPECT_EQ(lt::bytes_of(w.source), before);
    EXPECT_EQ(lt::packet_md5(*written, "0:v"), lt::packet_md5(w.source, "0:v"));
    EXPECT_EQ(lt::probe_entries(*written, "stream=codec_type"), lt::probe_entries(w.source, "stream=codec_type"));
    EXPECT_EQ(lt::probe_entries(*written, "stream=codec_type").rfind(w.streams, 0), 0u);
    std::cout << w.copy << ": " << lt::ebur128(*written).integrated << " LUFS (lossy)\n";
  }
  EXPECT_EQ(lt::probe_entries(dir / "out" / "Lecture-leveled.mp4", "chapter=start_time", {"-show_chapters"}).empty(),
            false);
  EXPECT_EQ(lt::probe_entries(dir / "out" / "Lecture-leveled.mp4", "chapter=id", {}).size(),
            lt::probe_entries(video, "chapter=id", {}).size());
  EXPECT_EQ(lt::probe_entries(dir / "out" / "clip-leveled.webm", "stream=codec_name"), "vp8\nopus\n");
}

TEST(LevelerCopy, AwkwardNamesReachFfmpegAsFiles) {
  test_support::TempDir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  struct Restore {
    fs::path p;
    ~Restore() { fs::current_path(p); }
  } restore{previous};
  const std::vector<std::string> names = {"x:y.wav", "-talk.wav", "a, b; [c] 'd' \"e\".wav", "concat:z.wav"};
  test_support::DataFolder data;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(lt::make({"-f", "lavfi", "-i", "sine=f=500:d=3:r=48000,volume=0.1", "file:" + (dir / name).string()}));
    const std::string before = lt::bytes_of(dir / name);
    // Relative input and relative output folder.
    auto written = leveler::tasks::level_file(data.path(), fs::path(name), fs::path("out"), Settings{}.normalized(),
                                              nullptr, {});
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(fs::exists(*written));
    EXPECT_EQ(lt::bytes_of(dir / name), before);
    EXPECT_NEAR(lt::ebur128(fs::absolute(*written)).integrated, -14.0, 0.5);
  }
}

TEST(LevelerCopy, TemporaryNameNeverTakesAnExistingFile) {
  // The pattern "talk" writes talk.wav, whose temporary name talk.part.wav is the source itself.
  test_support::TempDir dir;
  const fs::path source = dir / "talk.part.wav";
  ASSERT_TRUE(lt::make({"-f", "lavfi", "-i", "sine=f=500:d=3:r=48000,volume=0.1", source.string()}));
  const std::string before = lt::bytes_of(source);
  auto prepared = prepare(source);
  auto written = leveler::process::write_leveled_copy(lt::ffmpeg(), prepared.source, Settings{}.normalized(),
                                                      prepared.measured, dir / "talk.wav", {}, {});
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->path, dir / "talk.wav");
  EXPECT_EQ(lt::bytes_of(source), before);

  // Failing there does not remove the source either: an encoder that refuses.
  Settings s = Settings{}.normalized();
  s.bitrateKbps = 0;  // not normalized: the file action never passes this, but a refusal must leave things alone
  auto refused = leveler::process::write_leveled_copy("/nonexistent/ffmpeg", prepared.source, s, prepared.measured,
                                                      dir / "talk.wav", {}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(lt::bytes_of(source), before);
  EXPECT_EQ(lt::parts_in(dir.path()), std::vector<std::string>{"talk.part.wav"});
}

TEST(LevelerCopy, AFileThatAppearsUnderTheNameIsKept) {
  test_support::TempDir dir;
  const fs::path source = dir / "talk.wav";
  ASSERT_TRUE(lt::make({"-f", "lavfi", "-i", "sine=f=500:d=3:r=48000,volume=0.1", source.string()}));
  auto prepared = prepare(source);
  std::ofstream(dir / "talk-leveled.wav") << "made meanwhile";
  auto written = leveler::process::write_leveled_copy(lt::ffmpeg(), prepared.source, Settings{}.normalized(),
                                                      prepared.measured, dir / "talk-leveled.wav", {}, {});
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->path, dir / "talk-leveled-2.wav");
  EXPECT_EQ(lt::bytes_of(dir / "talk-leveled.wav"), "made meanwhile");
}

TEST(LevelerCopy, RefusalsAndFailuresLeaveNothingBehind) {
  test_support::TempDir dir;
  const fs::path source = dir / "talk.wav";
  ASSERT_TRUE(lt::make({"-f", "lavfi", "-i", "sine=f=500:d=4:r=48000,volume=0.1", source.string()}));
  const std::string before = lt::bytes_of(source);
  auto prepared = prepare(source);
  const Settings s = Settings{}.normalized();

  // The source itself, written relative to the current folder.
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  auto same = leveler::process::write_leveled_copy(lt::ffmpeg(), prepared.source, s, prepared.measured, "talk.wav",
                                                   {}, {});
  fs::current_path(previous);
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(), "The leveled copy would replace the source file talk.wav. Choose another folder.");

  // A source that changed length between the passes.
  auto changed = prepared.measured;
  changed.frames += 100;
  auto grown = leveler::process::write_leveled_copy(lt::ffmpeg(), prepared.source, s, changed, dir / "copy.wav", {}, {});
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error(), fmt::format("{} decoded to a different length the second time ({} frames, not {}). The "
                                       "file may be damaged or still being written.",
                                       source.string(), prepared.measured.frames, changed.frames));

  // Cancelled while writing.
  core::blocking::CancelToken token;
  token.cancel();
  auto cancelled = leveler::process::write_leveled_copy(lt::ffmpeg(), prepared.source, s, prepared.measured,
                                                        dir / "copy.wav", {}, token);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(core::is_cancelled(cancelled));
  auto cancelled_measure = leveler::process::measure(lt::ffmpeg(), prepared.source, s, {}, token);
  EXPECT_TRUE(core::is_cancelled(cancelled_measure));

  // An output folder that cannot be written.
  fs::create_directory(dir / "locked");
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  auto locked = leveler::process::write_leveled_copy(lt::ffmpeg(), prepared.source, s, prepared.measured,
                                                     dir / "locked" / "copy.wav", {}, {});
  fs::permissions(dir / "locked", fs::perms::owner_all);
  if (::geteuid() != 0) {
    ASSERT_FALSE(locked);
    EXPECT_TRUE(fs::is_empty(dir / "locked"));
  }

  EXPECT_EQ(lt::bytes_of(source), before);
  EXPECT_FALSE(fs::exists(dir / "copy.wav"));
  EXPECT_TRUE(lt::parts_in(dir.path()).empty());
}

TEST(LevelerCopy, AwkwardSourcesGiveTheirSentence) {
  test_support::TempDir dir;
  test_support::DataFolder data;
  std::ofstream(dir / "notes.mp4") << "this is text, not a video";
  ASSERT_TRUE(lt::make({"-f", "lavfi", "-i", "testsrc=s=160x120:d=2:r=25", "-c:v", "libx264", "-preset", "ultrafast",
                        (dir / "silent-video.mp4").string()}));
  ASSERT_TRUE(lt::make({"-f", "lavfi", "-i", "sine=d=4", "-c:a", "libmp3lame", (dir / "whole.mp3").string()}));
  {
    const std::string whole = lt::bytes_of(dir / "whole.mp3");
    std::ofstream(dir / "truncated.mp3", std::ios::binary) << whole.substr(0, whole.size() / 3);
  }
  ASSERT_TRUE(lt::make({"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", "3", (dir / "silence.wav").string()}));
  ASSERT_TRUE(lt::make({"-f", "lavfi", "-i", "sine=f=1000:d=0.1:r=48000", (dir / "blip.wav").string()}));

  auto level = [&](const char* name) {
    return leveler::tasks::level_file(data.path(), dir / name, dir / "out", Settings{}.normalized(), nullptr, {});
  };
  EXPECT_FALSE(level("notes.mp4"));
  auto video_only = level("silent-video.mp4");
  ASSERT_FALSE(video_only);
  EXPECT_EQ(video_only.error(), (dir / "silent-video.mp4").string() + " has no audio track");
  EXPECT_FALSE(fs::exists(dir / "out")) << "refused before any folder is made";

  auto truncated = level("truncated.mp3");
  EXPECT_TRUE(truncated) << truncated.error();  // what decodes is leveled

  auto prepared = prepare(dir / "silence.wav");
  EXPECT_EQ(prepared.measured.gain_db, 0.0);
  EXPECT_EQ(prepared.measured.makeup_db, 0.0);
  EXPECT_TRUE(std::isinf(prepared.measured.input_lufs) && prepared.measured.input_lufs < 0);
  EXPECT_TRUE(std::isinf(prepared.measured.input_peak) && prepared.measured.input_peak < 0);
  EXPECT_TRUE(std::isinf(prepared.measured.processed_lufs));
  auto silence = level("silence.wav");
  ASSERT_TRUE(silence) << silence.error();

  auto blip = level("blip.wav");
  ASSERT_TRUE(blip) << blip.error();
  EXPECT_EQ(decoded_frames(*blip, 48000, 1), 4800u);
  EXPECT_TRUE(lt::parts_in(dir / "out").empty());
}

TEST(LevelerCopy, NonFiniteSamplesDoNotPoisonTheCopy) {
  test_support::TempDir dir;
  std::vector<float> samples;
  for (int i = 0; i < 48000 * 4; ++i) {
    const float v = static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * 440 * i / 48000.0));
    samples.push_back(v);
    samples.push_back(v);
  }
  samples[1000] = std::numeric_limits<float>::quiet_NaN();
  samples[50001] = std::numeric_limits<float>::infinity();
  samples[90000] = -std::numeric_limits<float>::infinity();
  lt::write_float_wav(dir / "bad.wav", samples, 2, 48000);
  auto prepared = prepare(dir / "bad.wav");
  EXPECT_TRUE(std::isfinite(prepared.measured.input_lufs));
  EXPECT_TRUE(std::isfinite(prepared.measured.gain_db));
  Settings s = Settings{}.normalized();
  s.format = leveler::OutputFormat::wav;
  auto written = leveler::process::write_leveled_copy(lt::ffmpeg(), prepared.source, s, prepared.measured,
                                                      dir / "bad-leveled.wav", {}, {});
  ASSERT_TRUE(written) << written.error();
  EXPECT_TRUE(std::isfinite(written->figures.lufs));
  EXPECT_NEAR(lt::ebur128(written->path).integrated, -14.0, 0.5);
  EXPECT_LE(lt::ebur128(written->path).true_peak, -0.9);
}

TEST(LevelerCopy, EncoderArgumentsFollowTheOutputKind) {
  using leveler::AudioCodec;
  using leveler::OutputFormat;
  using leveler::tasks::choose_output_kind;
  struct Case {
    OutputFormat f;
    const char* ext;
    bool video, alac;
    leveler::OutputKind want;
  };
  const Case cases[] = {
      {OutputFormat::source, "mp4", true, false, {"mp4", true, AudioCodec::Aac}},
      {OutputFormat::source, "webm", true, false, {"webm", true, AudioCodec::Opus}},
      {OutputFormat::source, "avi", true, false, {"mkv", true, AudioCodec::Aac}},
      {OutputFormat::source, "m4a", false, true, {"m4a", false, AudioCodec::Alac}},
      {OutputFormat::source, "m4a", false, false, {"m4a", false, AudioCodec::Aac}},
      {OutputFormat::source, "ogg", false, false, {"flac", false, AudioCodec::Flac}},
      {OutputFormat::source, "rf64", false, false, {"wav", false, AudioCodec::Pcm24}},
      {OutputFormat::source, "", false, false, {"flac", false, AudioCodec::Flac}},
      {OutputFormat::wav, "mp4", true, false, {"wav", false, AudioCodec::Pcm24}},
      {OutputFormat::mp3, "wav", false, false, {"mp3", false, AudioCodec::Mp3}},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_output_kind(c.f, c.ext, c.video, c.alac), c.want) << c.ext;
  EXPECT_EQ(leveler::tasks::lowercase_extension("/x/.profile"), "");
  EXPECT_EQ(leveler::tasks::lowercase_extension("/x/name."), "");
  EXPECT_EQ(leveler::tasks::lowercase_extension("/x/a.b.MKV"), "mkv");

  // Start alignment and stream mapping from the probe's document.
  leveler::process::SourceInfo source;
  source.path = "/media/show.mp4";
  source.probe.document = nlohmann::json::parse(R"({
    "streams": [
      {"index": 0, "codec_type": "video"},
      {"index": 1, "codec_type": "audio", "start_time": "0.021333", "disposition": {"default": 1}},
      {"index": 2, "codec_type": "data"},
      {"index": 3, "codec_type": "subtitle"}
    ],
    "format": {"start_time": "0.000000"}
  })");
  auto args = leveler::process::encoder_arguments(source, {"mp4", true, AudioCodec::Aac}, 192, "/media/show.part.mp4",
                                                  48000, 2);
  const std::vector<std::string> want = {
      "-f", "f32le", "-ar", "48000", "-ac", "2", "-i", "pipe:0", "-itsoffset", "-0.021333", "-i",
      "file:/media/show.mp4", "-map", "1:0", "-map_metadata:s:0", "1:s:0", "-map", "0:a:0", "-map_metadata:s:1",
      "1:s:1", "-map", "1:3", "-map_metadata:s:2", "1:s:3", "-map_chapters", "1", "-map_metadata", "1", "-c", "copy",
      "-c:a:0", "aac", "-b:a:0", "192k", "-disposition:a:0", "default", "file:/media/show.part.mp4"};
  EXPECT_EQ(args, want);
  source.probe.document["streams"][1]["start_time"] = "0.0004";
  args = leveler::process::encoder_arguments(source, {"mp4", true, AudioCodec::Aac}, 192, "/o.mp4", 48000, 2);
  EXPECT_EQ(std::find(args.begin(), args.end(), "-itsoffset"), args.end());

  // Audio only: a cover picture stays for MP3, not for WAV.
  source.probe.document = nlohmann::json::parse(R"({"streams": [
      {"index": 0, "codec_type": "audio"},
      {"index": 1, "codec_type": "video", "disposition": {"attached_pic": 1}}]})");
  args = leveler::process::encoder_arguments(source, {"mp3", false, AudioCodec::Mp3}, 192, "/o.mp3", 44100, 2);
  const std::vector<std::string> mp3 = {"-f", "f32le", "-ar", "44100", "-ac", "2", "-i", "pipe:0", "-i",
                                        "file:/media/show.mp4", "-map", "0:a:0", "-map", "1:1", "-c:v", "copy",
                                        "-disposition:v:0", "attached_pic", "-map_metadata", "1", "-c:a:0",
                                        "libmp3lame", "-b:a:0", "192k", "-id3v2_version", "3", "file:/o.mp3"};
  EXPECT_EQ(args, mp3);
  args = leveler::process::encoder_arguments(source, {"wav", false, AudioCodec::Pcm24}, 192, "/o.wav", 44100, 2);
  EXPECT_EQ(std::find(args.begin(), args.end(), "attached_pic"), args.end());
  EXPECT_EQ(args[args.size() - 3], "-rf64");
}

}  // namespace
