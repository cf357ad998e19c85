// Raw audio through FFmpeg (decoder and encoder), the tail readers, the
// speech-analysis check and contained children.
#include <gtest/gtest.h>

#include <signal.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "media/analysis.hpp"
#include "media/bounded_process.hpp"
#include "media/stream.hpp"
#include "media/transcode_process.hpp"
#include "media_support.hpp"
#include "platform/system.hpp"
#include "support/paths.hpp"
#include "support/sound_server.hpp"

namespace {

namespace proc = platform::process;
namespace stream = media::stream;
using namespace std::chrono_literals;
using test_support::TempDir;

proc::Command sh(const std::string& script) {
  proc::Command c;
  c.program = "/bin/sh";
  c.args = {"-c", script};
  return c;
}

bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A zombie waiting for its reaper counts as gone: it runs nothing.
    const std::string stat = test_support::read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

TEST(AudioDecoder, ArgumentsForARange) {
  const auto args = stream::AudioDecoder::arguments("-x.wav", 16000, 1, 2, true, stream::DecodeRange{12.3456, 2.0});
  ASSERT_GE(args.size(), 4u);
  EXPECT_EQ(args[0], "-ss");
  EXPECT_EQ(args[1], "12.346");
  EXPECT_EQ(args[2], "-i");
  EXPECT_TRUE(std::filesystem::path(args[3]).is_absolute()) << "a name with a dash must not read as an option";
  const std::vector<std::string> rest(args.begin() + 4, args.end());
  const std::vector<std::string> expected = {"-t", "2.000", "-vn", "-map", "0:a:2", "-af", "aresample=async=1:first_pts=0",
                                             "-ac", "1", "-ar", "16000", "-f", "f32le", "pipe:1"};
  EXPECT_EQ(rest, expected);
  const auto whole = stream::AudioDecoder::arguments("/m.mkv", 48000, 2, 0, false, std::nullopt);
  const std::vector<std::string> plain = {"-i", "/m.mkv", "-vn", "-map", "0:a:0", "-ac", "2", "-ar", "48000",
                                          "-f", "f32le", "pipe:1"};
  EXPECT_EQ(whole, plain);
}

TEST(AudioDecoder, DecodesATrackAndReportsAMissingOne) {
  TempDir dir;
  const auto wav = dir / "tone.wav";
  ASSERT_TRUE(media_test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=1", "-ac", "2",
                                      wav.string()}));
  auto decoder = stream::AudioDecoder::spawn(media_test::real_ffmpeg(), wav, 16000, 1, 0, false, std::nullopt);
  ASSERT_TRUE(decoder) << decoder.error();
  std::vector<float> samples;
  std::size_t total = 0;
  double peak = 0;
  for (;;) {
    auto got = decoder->read(samples, 4000);
    ASSERT_TRUE(got) << got.error();
    if (!*got) break;
    total += samples.size();
    for (float s : samples) peak = std::max(peak, static_cast<double>(std::fabs(s)));
  }
  EXPECT_EQ(total, 16000u);
  EXPECT_NEAR(peak, 0.125, 0.01);  // the test source's level
  EXPECT_TRUE(std::move(*decoder).finish());

  auto missing = stream::AudioDecoder::spawn(media_test::real_ffmpeg(), wav, 16000, 1, 1, false, std::nullopt);
  ASSERT_TRUE(missing);
  auto first = missing->read(samples, 100);
  ASSERT_TRUE(first);
  EXPECT_FALSE(*first);
  auto finished = std::move(*missing).finish();
  ASSERT_FALSE(finished);
  EXPECT_FALSE(core::is_cancelled(finished));
  EXPECT_TRUE(finished.error().starts_with("ffmpeg: ")) << finished.error();

  auto absent = stream::AudioDecoder::spawn(dir / "no-ffmpeg", wav, 16000, 1, 0, false, std::nullopt);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), (dir / "no-ffmpeg").string() + ": No such file or directory");
}

TEST(AudioDecoder, ReadSizesAndATrailingPartialSample) {
  TempDir dir;
  // 1,002 whole samples and 3 stray bytes.
  test_support::write_script(dir / "ffmpeg", "head -c 4011 /dev/zero");
  auto decoder = stream::AudioDecoder::spawn(dir / "ffmpeg", "/m.wav", 48000, 2, 0, false, std::nullopt);
  ASSERT_TRUE(decoder);
  std::vector<float> samples = {9.0f};
  auto one = decoder->read(samples, 0);
  ASSERT_TRUE(one && *one);
  EXPECT_EQ(samples.size(), 1u) << "n = 0 asks for one sample";
  auto odd = decoder->read(samples, 1001);
  ASSERT_TRUE(odd && *odd);
  EXPECT_EQ(samples.size(), 1001u) << "a stereo frame may be split between reads";
  auto last = decoder->read(samples, 1001);
  ASSERT_TRUE(last);
  EXPECT_FALSE(*last) << "three stray bytes never become a sample";
  EXPECT_TRUE(samples.empty());
  auto after = decoder->read(samples, 10);
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
  EXPECT_TRUE(std::move(*decoder).finish());
}

TEST(AudioEncoder, SendsTheSamplesBytesAndReportsAStoppedReader) {
  TempDir dir;
  test_support::write_script(dir / "ffmpeg", "cat > '" + (dir / "got").string() + "'");
  auto encoder = stream::AudioEncoder::spawn(dir / "ffmpeg", 16000, 1, {"out.wav"});
  ASSERT_TRUE(encoder);
  EXPECT_TRUE(encoder->write({}));
  std::vector<float> samples(1024);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i) * 0.5f - 3.0f;  // unclamped
  samples[7] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(encoder->write(samples));
  EXPECT_TRUE(std::move(*encoder).finish());
  const std::string got = test_support::read_text(dir / "got");
  ASSERT_EQ(got.size(), 4096u);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::uint32_t raw = 0;
    std::memcpy(&raw, got.data() + 4 * i, 4);
    ASSERT_EQ(raw, std::bit_cast<std::uint32_t>(samples[i])) << i;
  }

  test_support::write_script(dir / "quitter", "exit 3");
  auto quitting = stream::AudioEncoder::spawn(dir / "quitter", 16000, 1, {"out.wav"});
  ASSERT_TRUE(quitting);
  // More than a pipe holds: the write meets the closed input.
  auto written = quitting->write(std::vector<float>(1 << 20, 0.0f));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "ffmpeg stopped reading: Broken pipe");
  auto finished = std::move(*quitting).finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), "ffmpeg exited with exit code: 3");
}

TEST(AudioEncoder, RoundTripThroughRealFfmpeg) {
  TempDir dir;
  const auto wav = dir / "out.wav";
  auto encoder = stream::AudioEncoder::spawn(media_test::real_ffmpeg(), 16000, 1, {"-c:a", "pcm_f32le", wav.string()});
  ASSERT_TRUE(encoder);
  std::vector<float> tone(16000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(0.3 * std::sin(i * 0.2));
  ASSERT_TRUE(encoder->write(tone));
  ASSERT_TRUE(std::move(*encoder).finish());
  auto decoder = stream::AudioDecoder::spawn(media_test::real_ffmpeg(), wav, 16000, 1, 0, false, std::nullopt);
  ASSERT_TRUE(decoder);
  std::vector<float> back;
  auto got = decoder->read(back, 20000);
  ASSERT_TRUE(got && *got);
  ASSERT_EQ(back.size(), tone.size());
  for (std::size_t i = 0; i < tone.size(); i += 997) EXPECT_FLOAT_EQ(back[i], tone[i]) << i;
  EXPECT_TRUE(std::move(*decoder).finish());
}

TEST(TailReaders, KeepTheEndAndSayWhenTheyDropped) {
  struct Case {
    std::size_t written;
    bool truncated;
  };
  for (const Case& c : {Case{9u << 20, true}, Case{8'388'608, false}}) {
    proc::Command cmd = sh("yes 0123456789abcdef | head -c " + std::to_string(c.written));
    cmd.out = proc::Stream::pipe;
    auto child = proc::spawn(cmd);
    ASSERT_TRUE(child);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    const auto tail = media::transcode::process::read_output_tail(std::move(child->out), flag);
    ASSERT_TRUE(child->wait());
    EXPECT_EQ(tail.size(), 8'388'608u);
    EXPECT_EQ(flag->load(), c.truncated);
    // The stream repeats 17 bytes: the kept ones are its last ones.
    const std::string pattern = "0123456789abcdef\n";
    EXPECT_EQ(tail.back(), pattern[(c.written - 1) % 17]);
    EXPECT_EQ(tail.front(), pattern[(c.written - tail.size()) % 17]);
  }
  proc::Command cmd = sh("head -c 100000 /dev/zero; printf end");
  cmd.out = proc::Stream::pipe;
  auto child = proc::spawn(cmd);
  ASSERT_TRUE(child);
  const auto errors = media::transcode::process::read_error_bytes(std::move(child->out));
  ASSERT_TRUE(child->wait());
  ASSERT_EQ(errors.size(), 65'536u);
  EXPECT_EQ(std::string(errors.end() - 3, errors.end()), "end");
}

TEST(SpeechAnalysisCheck, SpansMustFitTheMedia) {
  using media::analysis::Span;
  using media::analysis::SpeechAnalysis;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::string unsupported = "Unsupported speech analysis";
  const std::string invalid = "Invalid speech analysis timestamps or scores";
  struct Case {
    const char* what;
    SpeechAnalysis analysis;
    double duration;
    std::string failure;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"ends 0.4 s past the end", {1, "q", {{"a", 0, 10.4, 0.5f}}}, 10, ""},
      {"ends 0.6 s past the end", {1, "q", {{"a", 0, 10.6, 0.5f}}}, 10, invalid},
      {"same starts", {1, "q", {{"a", 1, 2, 1.0f}, {"b", 1, 3, 0.0f}}}, 10, ""},
      {"starts before the previous", {1, "q", {{"a", 2, 3, 1.0f}, {"b", 1, 3, 0.0f}}}, 10, invalid},
      {"negative first start", {1, "q", {{"a", -0.1, 3, 1.0f}}}, 10, invalid},
      {"empty span", {1, "q", {{"a", 3, 3, 1.0f}}}, 10, invalid},
      {"score above 1", {1, "q", {{"a", 0, 1, 1.01f}}}, 10, invalid},
      {"NaN score", {1, "q", {{"a", 0, 1, std::numeric_limits<float>::quiet_NaN()}}}, 10, invalid},
      {"NaN start", {1, "q", {{"a", nan, 1, 0.5f}}}, 10, invalid},
      {"infinite media duration", {1, "q", {{"a", 0, 1e9, 0.5f}}}, inf, ""},
      {"infinite end", {1, "q", {{"a", 0, inf, 0.5f}}}, inf, invalid},
      {"long text", {1, "q", {{std::string(16'385, 'x'), 0, 1, 0.5f}}}, 10, invalid},
      {"version 2", {2, "q", {}}, 10, unsupported},
      {"long query", {1, std::string(2'049, 'q'), {}}, 10, unsupported},
      {"too many spans", {1, "q", std::vector<Span>(100'001, Span{"a", 0, 1, 0.5f})}, 10, unsupported},
  };
  for (const auto& c : cases) {
    auto checked = media::analysis::read_speech_analysis(c.analysis, c.duration);
    EXPECT_EQ(checked ? std::string() : std::string(checked.error()), c.failure) << c.what;
  }
}

TEST(ContainedChild, KillEndsTheWholeTree) {
  proc::Command c = sh("sleep 77 & echo $!; setsid sleep 88 & echo $!; (sleep 66; true) & echo $!; wait");
  c.out = proc::Stream::pipe;
  auto contained = media::bounded_process::spawn_in_job(c);
  ASSERT_TRUE(contained) << contained.error();
  std::vector<pid_t> tree;
  std::string line;
  char ch = 0;
  while (tree.size() < 3) {
    auto n = contained->child.out.read_for({&ch, 1}, 10s);
    ASSERT_TRUE(n && *n == 1) << "the wrapper did not print its children within 10 s";
    if (ch == '\n') {
      tree.push_back(std::stoi(line));
      line.clear();
    } else {
      line += ch;
    }
  }
  media::bounded_process::kill_contained(*contained);
  for (pid_t pid : tree) EXPECT_TRUE(gone_within(pid, 1s)) << pid;
  media::bounded_process::kill_contained(*contained);  // again: nothing happens

  proc::Command none;
  none.program = "/no/such/program";
  auto missing = media::bounded_process::spawn_in_job(none);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "/no/such/program: No such file or directory");
}

}  // namespace

namespace {

// Every process below `root` now, with its command line.
std::vector<std::pair<pid_t, std::string>> descendants(pid_t root) {
  std::vector<std::pair<pid_t, std::string>> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<std::uint32_t>(std::stoul(name));
    std::uint32_t at = pid;
    for (int depth = 0; depth < 32; ++depth) {
      auto parent = platform::system::parent_process_id(at);
      if (!parent || *parent <= 1) break;
      if (static_cast<pid_t>(*parent) == root) {
        std::string cmdline = test_support::read_text(entry.path() / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        found.emplace_back(static_cast<pid_t>(pid), cmdline);
        break;
      }
      at = *parent;
    }
  }
  return found;
}

TEST(Grandchild, NothingOfACaptureOwnerOutlivesItsKill) {
  test_support::SoundServer server;
  if (!server.available()) GTEST_SKIP() << "no sound server: " << server.why_not();
  proc::Command c;
  c.program = test_support::helper_dir() / "media_owner";
  c.args = {media_test::real_ffmpeg().string(), test_support::SoundServer::monitor};
  c.out = proc::Stream::pipe;
  auto owner = proc::spawn(c);
  ASSERT_TRUE(owner);
  std::string line;
  char ch = 0;
  while (line.size() < 16) {
    auto n = owner->out.read_for({&ch, 1}, 20s);
    ASSERT_TRUE(n && *n == 1) << "the owner did not start its children within 20 s";
    if (ch == '\n') break;
    line += ch;
  }
  ASSERT_EQ(line, "ready");
  const auto tree = descendants(owner->pid());
  auto has = [&](const std::string& part) {
    return std::any_of(tree.begin(), tree.end(), [&](const auto& p) { return p.second.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(has("-f pulse")) << "the capture's FFmpeg";
  EXPECT_TRUE(has("pipe:0")) << "the encoder's FFmpeg";
  EXPECT_TRUE(has("sleep 66"));
  EXPECT_TRUE(has("sleep 88"));
  ::kill(owner->pid(), SIGKILL);
  for (const auto& [pid, cmdline] : tree) EXPECT_TRUE(gone_within(pid, 1s)) << pid << " " << cmdline;
  auto status = owner->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
}

}  // namespace
