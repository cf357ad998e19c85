// Live audio: the block reader and the source test on stand-in FFmpeg
// children, and (group `Capture`) microphones and one application's sound on
// a private sound server.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>

#include "core/text.hpp"
#include "media/app_audio.hpp"
#include "media/bounded_process.hpp"
#include "media/capture.hpp"
#include "media_support.hpp"
#include "platform/system.hpp"
#include "support/paths.hpp"
#include "support/sound_server.hpp"
#include "support/xvfb.hpp"

namespace {

namespace proc = platform::process;
namespace capture = media::capture;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::TempDir;

void write_floats(const std::filesystem::path& file, const std::vector<float>& samples, std::size_t extra_bytes = 0) {
  std::ofstream out(file, std::ios::binary);
  for (float s : samples) {
    const auto raw = std::bit_cast<std::uint32_t>(s);
    const char bytes[4] = {static_cast<char>(raw & 0xFF), static_cast<char>((raw >> 8) & 0xFF),
                           static_cast<char>((raw >> 16) & 0xFF), static_cast<char>(raw >> 24)};
    out.write(bytes, 4);
  }
  for (std::size_t i = 0; i < extra_bytes; ++i) out.put('\0');
}

// A stand-in "ffmpeg" that records its arguments and writes `data` (when
// there is one) to its output, then waits `linger` seconds.
// Stand-in captures run where no sound server answers, so that the source
// watch of a capture finds none, whatever runs on the machine.
struct NoSoundServer {
  test_support::ScopedEnv server{"PULSE_SERVER", "unix:/nonexistent/kivo-no-server"};
};

std::filesystem::path fake_capture(const TempDir& dir, const std::string& data, int linger = 0) {
  const auto program = dir / "ffmpeg";
  test_support::write_script(program, "printf '%s\\n' \"$@\" > '" + (dir / "args").string() + "'\n" +
                                          (data.empty() ? "" : "cat '" + data + "'\n") +
                                          (linger > 0 ? "exec sleep " + std::to_string(linger) + "\n" : ""));
  return program;
}

// Stops `capture` after `limit` so that a read never waits for ever.
struct Deadline {
  Deadline(const capture::AudioCapture& c, std::chrono::seconds limit)
      : thread(media::bounded_process::watchdog,
               media::bounded_process::WatchdogInput{{}, done, c.control(), Clock::now(), limit}) {}
  ~Deadline() {
    done->store(true);
    thread.join();
  }
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
};

TEST(CaptureNames, RefusesBlankLongAndControlNames) {
  struct Case {
    std::string name;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"", false},
      {"   ", false},
      {std::string(512, 'a'), true},
      {std::string(513, 'a'), false},
      {"Mic\tA", false},
      {"Mic\x7f", false},
      {"Mic \xc2\x85", false},  // U+0085, a C1 control
      {"  Mic A", true},
      {"-attack", true},
      {"alsa_input.usb-Mic_\xc3\xa9-00.analog-stereo", true},
  };
  for (const auto& c : cases) {
    auto checked = capture::check_device_name(c.name);
    EXPECT_EQ(checked.has_value(), c.accepted) << '"' << c.name << '"';
    if (!checked) {
      EXPECT_EQ(checked.error(), "Select a microphone");
    }
  }
}

TEST(CaptureBlocks, MicrophoneNameIsOneArgumentAndSamplesAreCleaned) {
  const NoSoundServer no_server;
  TempDir dir;
  const auto data = dir / "samples";
  std::vector<float> samples(1600 + 5, 0.25f);
  samples[0] = 1.5f;
  samples[1] = -3.0f;
  samples[2] = std::numeric_limits<float>::quiet_NaN();
  samples[3] = std::numeric_limits<float>::infinity();
  write_floats(data, samples);
  // A leading dash and leading blanks reach FFmpeg unchanged, as the input.
  auto started = capture::start_microphone(fake_capture(dir, data.string()), "  -attack");
  ASSERT_TRUE(started) << started.error();
  auto first = started->read_block();
  ASSERT_TRUE(first && *first) << (first ? "end" : first.error());
  ASSERT_EQ((*first)->size(), 1600u);
  EXPECT_EQ((**first)[0], 1.0f);
  EXPECT_EQ((**first)[1], -1.0f);
  EXPECT_EQ((**first)[2], 0.0f);
  EXPECT_EQ((**first)[3], 0.0f);
  EXPECT_EQ((**first)[4], 0.25f);
  auto second = started->read_block();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->size(), 5u);
  auto end = started->read_block();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  auto again = started->read_block();
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);

  const std::string args = test_support::read_text(dir / "args");
  EXPECT_NE(args.find("-f\npulse\n-i\n  -attack\n-vn\n-ac\n1\n-ar\n16000\n-f\nf32le\npipe:1\n"), std::string::npos)
      << args;
}

TEST(CaptureBlocks, StreamEndingInsideASampleFails) {
  const NoSoundServer no_server;
  TempDir dir;
  const auto data = dir / "samples";
  write_floats(data, std::vector<float>(1600, 0.1f), 2);  // 6,402 bytes
  auto started = capture::start_microphone(fake_capture(dir, data.string()), "Mic");
  ASSERT_TRUE(started);
  auto first = started->read_block();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->size(), 1600u);
  auto broken = started->read_block();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Incomplete microphone sample");
}

TEST(CaptureBlocks, ProgramThatCannotStart) {
  TempDir dir;
  auto started = capture::start_microphone(dir / "no-ffmpeg", "Mic");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Cannot start microphone capture");
  auto refused = capture::start_microphone(dir / "no-ffmpeg", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Select a microphone");
}

TEST(CaptureHandle, LastHolderStopsTheSource) {
  const NoSoundServer no_server;
  TempDir dir;
  auto started = capture::start_microphone(fake_capture(dir, "", 60), "Mic");
  ASSERT_TRUE(started);
  std::shared_ptr<capture::CaptureHandle> second = started->control();
  std::weak_ptr<capture::CaptureHandle> watch = second;
  { capture::AudioCapture dropped = std::move(*started); }
  EXPECT_TRUE(second->is_running()) << "one holder left: the source runs on";
  second->stop();
  second->stop();  // again: harmless
  EXPECT_FALSE(second->is_running());
  second.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(CaptureHandle, WatchdogStopsOnCancelAndAfterDone) {
  const NoSoundServer no_server;
  TempDir dir;
  {
    auto started = capture::start_microphone(fake_capture(dir, "", 60), "Mic");
    ASSERT_TRUE(started);
    core::blocking::CancelToken cancel;
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread dog(media::bounded_process::watchdog,
                    media::bounded_process::WatchdogInput{cancel, done, started->control(), Clock::now(), 60s});
    const auto before = Clock::now();
    cancel.cancel();
    // A silent device's read ends once the watchdog has stopped the source.
    auto end = started->read_block();
    EXPECT_LT(Clock::now() - before, 5s);
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
    dog.join();
    EXPECT_FALSE(started->control()->is_running());
  }
  {
    auto started = capture::start_microphone(fake_capture(dir, "", 60), "Mic");
    ASSERT_TRUE(started);
    auto done = std::make_shared<std::atomic<bool>>(true);
    media::bounded_process::watchdog({{}, done, started->control(), Clock::now(), 60s});
    EXPECT_FALSE(started->control()->is_running()) << "a watchdog always stops the source when it leaves";
  }
}

TEST(CaptureSourceTest, SilentDeviceAndCancelling) {
  const NoSoundServer no_server;
  TempDir dir;
  const auto ffmpeg = fake_capture(dir, "", 60);
  {
    auto started = capture::start_microphone(ffmpeg, "Mic");
    ASSERT_TRUE(started);
    auto control = started->control();
    auto job = core::blocking::JobState::create();
    const auto before = Clock::now();
    auto tested = capture::test_source(std::move(*started), *job, {}, "Microphone", 500ms);
    EXPECT_LT(Clock::now() - before, 10s);
    ASSERT_FALSE(tested);
    EXPECT_EQ(tested.error(),
              "No microphone samples received. Check the selected device and the system's sound settings.");
    EXPECT_FALSE(control->is_running());
  }
  {
    auto started = capture::start_microphone(ffmpeg, "Mic");
    ASSERT_TRUE(started);
    auto control = started->control();
    auto job = core::blocking::JobState::create();
    core::blocking::CancelToken cancel;
    std::thread canceller([cancel] {
      std::this_thread::sleep_for(100ms);  // the test must already be reading
      cancel.cancel();
    });
    const auto before = Clock::now();
    auto tested = capture::test_source(std::move(*started), *job, cancel, "Application audio", 60s);
    canceller.join();
    EXPECT_LT(Clock::now() - before, 10s);
    EXPECT_TRUE(core::is_cancelled(tested));
    EXPECT_FALSE(control->is_running());
  }
}

TEST(CaptureSourceTest, DigitalSilenceCountsAsSamples) {
  const NoSoundServer no_server;
  TempDir dir;
  const auto data = dir / "samples";
  write_floats(data, std::vector<float>(3200, 0.0f));
  auto started = capture::start_microphone(fake_capture(dir, data.string(), 60), "Mic");
  ASSERT_TRUE(started);
  auto job = core::blocking::JobState::create();
  auto tested = capture::test_source(std::move(*started), *job, {}, "Microphone", 500ms);
  ASSERT_TRUE(tested) << tested.error();
  EXPECT_EQ(job->detail(), "Microphone test finished. Device released.");
  EXPECT_EQ(job->status().text, "Microphone test finished. Device released.");
  EXPECT_EQ(capture::block_level(std::vector<float>(1600, 0.0f)).dbfs, -120.0);
  const auto loud = capture::block_level(std::vector<float>(1600, 0.99f));
  EXPECT_TRUE(loud.clipping);
  EXPECT_NEAR(loud.dbfs, -0.087, 0.01);
}

TEST(CaptureWithoutServer, ListAndApplicationSayThereIsNone) {
  TempDir dir;
  test_support::ScopedEnv server("PULSE_SERVER", "unix:" + (dir / "none").string());
  auto listed = capture::list_dshow_devices(2s);
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().starts_with("Cannot list microphones: no sound server is running (")) << listed.error();
  auto app = media::app_audio::start_application_capture(platform::system::process_id());
  ASSERT_FALSE(app);
  EXPECT_TRUE(app.error().starts_with("Cannot capture application audio (")) << app.error();
  EXPECT_TRUE(app.error().ends_with("). It needs a running sound server (PulseAudio or PipeWire).")) << app.error();
}

TEST(CaptureWithoutServer, AServerThatNeverAnswersIsGivenUpOn) {
  TempDir dir;
  // A socket that takes connections and never says a word.
  const std::string path = (dir / "silent").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 16), 0);
  test_support::ScopedEnv server("PULSE_SERVER", "unix:" + path);

  auto before = Clock::now();
  auto listed = capture::list_dshow_devices(1s);
  EXPECT_LT(Clock::now() - before, 5s);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "Cannot list microphones: the sound server did not answer within 1 second");

  before = Clock::now();
  auto app = media::app_audio::start_application_capture(platform::system::process_id());
  EXPECT_LT(Clock::now() - before, 9s);
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "The sound server did not open the application audio in time");
  ::close(listener);
}

TEST(CaptureWithoutServer, ApplicationThatIsGone) {
  proc::Command c;
  c.program = "/bin/true";
  auto child = proc::spawn(c);
  ASSERT_TRUE(child);
  const auto pid = static_cast<std::uint32_t>(child->pid());
  ASSERT_TRUE(child->wait());
  auto app = media::app_audio::start_application_capture(pid);
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "The application is no longer running");
}

// ---------------------------------------------------------------------------
// On the sound server

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.available()) GTEST_SKIP() << "no sound server: " << server.why_not();
  }

  std::filesystem::path tone(double frequency, double seconds = 30) {
    const auto file = dir / ("tone-" + std::to_string(static_cast<int>(frequency)) + ".wav");
    if (!std::filesystem::exists(file)) {
      EXPECT_TRUE(test_support::make_tone(file, frequency, seconds));
    }
    return file;
  }

  // Reads blocks until the third in a row of 1,600 samples (0.1 s) louder
  // than `floor` (past the tone's onset); its samples, or empty when the
  // capture ended first.
  static std::vector<float> first_loud_block(capture::AudioCapture& c, double floor = 0.05) {
    int loud = 0;
    for (;;) {
      auto block = c.read_block();
      if (!block || !*block) return {};
      const bool is_loud = (*block)->size() == capture::block_samples && test_support::rms(**block) > floor;
      loud = is_loud ? loud + 1 : 0;
      if (loud == 3) return **block;
    }
  }

  // A display for the application's window, started on first use.
  bool need_display() {
    if (!display) display.emplace();
    return display->available();
  }

  // Starts the helper application titled `title`, playing `file` when given,
  // once `go` exists when that is given too.
  proc::Child application(const std::string& title, std::optional<std::filesystem::path> file,
                          std::optional<std::filesystem::path> go = std::nullopt) {
    proc::Command c;
    c.program = test_support::helper_dir() / "app_window_helper";
    c.args = {title};
    if (file && go) {
      std::string play = "exec paplay";
      for (auto& a : server.play_args(*file)) play += " '" + a + "'";
      c.args.insert(c.args.end(), {"/bin/sh", "-c",
                                   "while [ ! -e '" + go->string() + "' ]; do sleep 0.05; done; " + play});
    } else if (file) {
      c.args.push_back("paplay");
      for (auto& a : server.play_args(*file)) c.args.push_back(a);
    }
    c.in = proc::Stream::pipe;
    c.out = proc::Stream::pipe;
    auto child = proc::spawn(c);
    EXPECT_TRUE(child) << child.error().message();
    std::string line;
    char ch = 0;
    while (child && line.size() < 16) {
      auto n = child->out.read_for({&ch, 1}, 20s);
      if (!n || *n == 0 || ch == '\n') break;
      line += ch;
    }
    EXPECT_EQ(line, "ready") << "the helper did not open its window within 20 s";
    return std::move(*child);
  }

  test_support::SoundServer server;
  TempDir dir;
  std::optional<test_support::VirtualDisplay> display;
};

TEST_F(Capture, ListsTheServersSources) {
  auto listed = capture::list_dshow_devices();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_NE(std::find(listed->begin(), listed->end(), test_support::SoundServer::monitor), listed->end());
  EXPECT_TRUE(std::is_sorted(listed->begin(), listed->end()));
  EXPECT_EQ(std::adjacent_find(listed->begin(), listed->end()), listed->end());
}

TEST_F(Capture, MicrophoneHearsTheToneAtItsLevel) {
  auto player = server.play(tone(1000));
  auto started = capture::start_microphone(media_test::real_ffmpeg(), test_support::SoundServer::monitor);
  ASSERT_TRUE(started) << started.error();
  const Deadline deadline(*started, 30s);
  const auto block = first_loud_block(*started);
  ASSERT_FALSE(block.empty()) << "no tone within 30 s";
  EXPECT_EQ(test_support::strongest_of(block, {440, 1000, 2500}), 1000);
  EXPECT_NEAR(test_support::rms(block), 0.5 / std::sqrt(2.0), 0.08);
  started->control()->stop();
  EXPECT_FALSE(started->control()->is_running());
}

TEST_F(Capture, SourceRemovedMidCaptureEndsTheStream) {
  auto module = server.pactl({"load-module", "module-null-sink", "sink_name=kivo_extra"});
  ASSERT_TRUE(module);
  auto started = capture::start_microphone(media_test::real_ffmpeg(), "kivo_extra.monitor");
  ASSERT_TRUE(started) << started.error();
  const Deadline deadline(*started, 60s);
  auto first = started->read_block();
  ASSERT_TRUE(first && *first) << "the source gave nothing";
  ASSERT_TRUE(server.pactl({"unload-module", std::string(core::text::trim(*module))}));
  const auto unloaded = Clock::now();
  for (;;) {
    auto block = started->read_block();
    if (!block || !*block) break;
  }
  EXPECT_LT(Clock::now() - unloaded, 20s) << "the stream ended only at the test's deadline";
}

TEST_F(Capture, SourceTestShowsTheLevelAndReleasesTheDevice) {
  auto player = server.play(tone(1000));
  auto started = capture::start_microphone(media_test::real_ffmpeg(), test_support::SoundServer::monitor);
  ASSERT_TRUE(started) << started.error();
  auto control = started->control();
  auto job = core::blocking::JobState::create();
  auto tested = capture::test_source(std::move(*started), *job, {}, "Microphone");
  ASSERT_TRUE(tested) << tested.error();
  EXPECT_EQ(job->detail(), "Microphone test finished. Device released.");
  EXPECT_FALSE(control->is_running());
}

TEST_F(Capture, ApplicationIsHeardAndAnotherProcessIsNot) {
  if (!need_display()) GTEST_SKIP() << "no X display: " << display->why_not();
  auto app = application("Kivo tone \xff window", tone(1000));
  auto other = server.play(tone(440));

  auto found = media::app_audio::find_application("APP_WINDOW_HELPER", "no such title");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->exe, "app_window_helper");
  EXPECT_EQ(found->title, "Kivo tone \xef\xbf\xbd window");
  EXPECT_EQ(found->pid, static_cast<std::uint32_t>(app.pid()));

  auto started = media::app_audio::start_application_capture(found->pid);
  ASSERT_TRUE(started) << started.error();
  const Deadline deadline(*started, 30s);
  const auto block = first_loud_block(*started);
  ASSERT_FALSE(block.empty()) << "no tone from the application within 30 s";
  EXPECT_EQ(test_support::strongest_of(block, {440, 1000, 2500}), 1000);
  // Only the application's tone, nothing of the 440 Hz one mixed in. The
  // server's per-stream monitor gives it 3 dB below the output's monitor (as
  // parec --monitor-stream does).
  EXPECT_NEAR(test_support::rms(block), 0.5 / 2.0, 0.05);
  started->control()->stop();
  EXPECT_FALSE(started->control()->is_running());
}

TEST_F(Capture, PlaybackTheApplicationStartsLaterIsHeard) {
  if (!need_display()) GTEST_SKIP() << "no X display: " << display->why_not();
  const auto go = dir / "go";
  auto app = application("Kivo later", tone(1000), go);
  auto started = media::app_audio::start_application_capture(static_cast<std::uint32_t>(app.pid()));
  ASSERT_TRUE(started) << started.error();
  const Deadline deadline(*started, 30s);
  test_support::write_text(go, "");  // only now does the application start playing
  const auto block = first_loud_block(*started);
  ASSERT_FALSE(block.empty()) << "no tone from the application's later playback within 30 s";
  EXPECT_EQ(test_support::strongest_of(block, {440, 1000, 2500}), 1000);
}

TEST_F(Capture, SilentApplicationKeepsPaceThenItsExitEndsTheCapture) {
  if (!need_display()) GTEST_SKIP() << "no X display: " << display->why_not();
  auto app = application("Kivo silent", std::nullopt);
  auto started = media::app_audio::start_application_capture(static_cast<std::uint32_t>(app.pid()));
  ASSERT_TRUE(started) << started.error();
  const Deadline deadline(*started, 30s);
  // Silence arrives in step with the clock although nothing plays.
  std::size_t samples = 0;
  while (samples < 16'000) {
    auto block = started->read_block();
    ASSERT_TRUE(block && *block);
    EXPECT_EQ(test_support::rms(**block), 0.0);
    samples += (*block)->size();
  }
  app.in.close();
  const auto closed = Clock::now();
  for (;;) {
    auto block = started->read_block();
    if (block && *block) continue;
    ASSERT_FALSE(block) << "the capture ended without saying why";
    EXPECT_EQ(block.error(), "The application closed");
    break;
  }
  EXPECT_LT(Clock::now() - closed, 10s);
  auto status = app.wait();
  ASSERT_TRUE(status);
}

TEST_F(Capture, ServerThatGoesAwayEndsBothKindsOfCapture) {
  if (!need_display()) GTEST_SKIP() << "no X display: " << display->why_not();
  auto app = application("Kivo quiet", std::nullopt);
  auto from_app = media::app_audio::start_application_capture(static_cast<std::uint32_t>(app.pid()));
  ASSERT_TRUE(from_app) << from_app.error();
  auto from_mic = capture::start_microphone(media_test::real_ffmpeg(), test_support::SoundServer::monitor);
  ASSERT_TRUE(from_mic) << from_mic.error();
  const Deadline app_deadline(*from_app, 30s);
  const Deadline mic_deadline(*from_mic, 30s);
  auto first = from_mic->read_block();
  ASSERT_TRUE(first && *first) << "the microphone gave nothing";

  server.pactl({"exit"});  // the server answers nothing more, however the call ends
  const auto gone = Clock::now();
  for (;;) {
    auto block = from_app->read_block();
    if (block && *block) continue;
    ASSERT_FALSE(block) << "the application capture ended without saying why";
    EXPECT_TRUE(block.error().starts_with("Application audio stopped: ")) << block.error();
    break;
  }
  for (;;) {
    auto block = from_mic->read_block();
    if (!block || !*block) break;
  }
  EXPECT_LT(Clock::now() - gone, 20s) << "the captures ended only at the test's deadline";
}

TEST(AppAudioList, WithoutADisplay) {
  test_support::ScopedEnv display("DISPLAY", std::nullopt);
  auto listed = media::app_audio::list_applications();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "Cannot list windows: DISPLAY is not set");
  auto found = media::app_audio::find_application("  ", "x");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "Choose an application");
}

}  // namespace
