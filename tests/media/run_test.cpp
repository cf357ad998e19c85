#include <gtest/gtest.h>

#include <thread>

#include "media/ffmpeg.hpp"
#include "media_support.hpp"

using namespace media::ffmpeg;
using core::blocking::CancelToken;
using namespace std::chrono_literals;
namespace proc = platform::process;

namespace {

proc::Child start(const std::string& script) {
  proc::Command c;
  c.program = "/bin/sh";
  c.args = {"-c", script};
  c.err = proc::Stream::pipe;
  auto child = proc::spawn(c);
  EXPECT_TRUE(child);
  return std::move(*child);
}

core::Status wait_script(const std::string& script, const CancelToken& cancel = {}) {
  proc::Child child = start(script);
  auto errors = spawn_stderr_tail(std::move(child.err));
  return wait_cancellable(std::move(child), std::move(errors), cancel);
}

// A stand-in FFmpeg that prints the given progress lines with pauses.
std::filesystem::path progress_script(const std::filesystem::path& dir, const std::string& body) {
  media_test::write_script(dir / "ffmpeg", body);
  return dir / "ffmpeg";
}

struct Recorder {
  std::vector<ProgressEvent> events;
  ProgressObserver observer() {
    return [this](const ProgressEvent& e) { events.push_back(e); };
  }
  int finishing() const {
    return static_cast<int>(std::count(events.begin(), events.end(), ProgressEvent::finishing()));
  }
};

const ProgressTiming fast{std::chrono::milliseconds(20), std::chrono::milliseconds(300)};

}  // namespace

TEST(WaitCancellable, ExitsAreJudged) {
  struct Case {
    std::string script;
    std::optional<std::string> error;
  } cases[] = {
      {"exit 0", std::nullopt},
      {"exit 1", "ffmpeg exited with exit code: 1"},
      {"kill -9 $$", "ffmpeg was ended by signal 9 (SIGKILL)"},
      {"echo 'No space left on device' >&2; exit 1",
       "The drive is full. Free some space or choose a folder on another drive. FFmpeg: No space left on device"},
      {"echo 'odd' >&2; exit 1", "ffmpeg: odd"},
  };
  for (const auto& c : cases) {
    auto r = wait_script(c.script);
    if (!c.error) {
      EXPECT_TRUE(r) << c.script;
    } else {
      ASSERT_FALSE(r) << c.script;
      EXPECT_EQ(r.error(), *c.error);
    }
  }
}

TEST(WaitCancellable, CancelledRunsSayCancelledAndLeaveNothingRunning) {
  CancelToken already;
  already.cancel();
  auto done = wait_script("exit 0", already);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "cancelled");

  CancelToken cancel;
  proc::Child child = start("exec /bin/sleep 100");
  const pid_t pid = child.pid();
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    cancel.cancel();
  });
  const auto begin = std::chrono::steady_clock::now();
  auto r = wait_cancellable(std::move(child), std::nullopt, cancel);
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(ReportProgress, FinishingAndFractions) {
  auto job = core::blocking::JobState::create();
  job->set_progress(0.2f, "Encoding");
  report_encode_progress(false, 0.5f, *job);
  EXPECT_FLOAT_EQ(job->status().fraction, 0.5f);
  EXPECT_EQ(job->status().text, "Encoding");
  report_progress(ProgressEvent::finishing(), *job);
  EXPECT_FLOAT_EQ(job->status().fraction, 0.5f);
  EXPECT_EQ(job->status().text, "Finishing the file");
}

TEST(RunWithProgress, RealEncodeReportsRisingFractions) {
  test_support::TempDir dir;
  Recorder rec;
  auto r = run_with_progress(media_test::real_ffmpeg(), dir.path(),
                             {"-f", "lavfi", "-i", "testsrc=s=64x48:d=2:r=25", "-c:v", "libx264", "-preset", "ultrafast",
                              "out.mkv"},
                             true, 2.0, rec.observer(), {});
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(*r);
  EXPECT_NEAR(**r, 2.0, 0.1);
  EXPECT_TRUE(std::filesystem::exists(dir / "out.mkv"));  // written in the working folder
  ASSERT_FALSE(rec.events.empty());
  float last = 0;
  for (const auto& e : rec.events) {
    if (e.kind != ProgressEvent::Kind::fraction) continue;
    EXPECT_GE(e.value, last);
    last = e.value;
  }
  EXPECT_NEAR(last, 1.0f, 0.05f);
}

TEST(RunWithProgress, FinishingIsSentOnceAfterSilenceNearTheEnd) {
  test_support::TempDir dir;
  Recorder rec;
  auto program = progress_script(dir.path(), "echo out_time_us=9600000; echo progress=continue; /bin/sleep 1; echo out_time_us=10000000");
  auto r = run_with_progress(program, dir.path(), {}, true, 10.0, rec.observer(), {}, fast);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(rec.finishing(), 1);
  ASSERT_EQ(rec.events.size(), 3u);
  EXPECT_EQ(rec.events[0], ProgressEvent::fraction(0.96f));
  EXPECT_EQ(rec.events[1], ProgressEvent::finishing());
  EXPECT_EQ(rec.events[2], ProgressEvent::fraction(1.0f));  // a fraction may follow
  EXPECT_EQ(*r, 10.0);
}

TEST(RunWithProgress, NoFinishingBelowTheEndOrWithoutFractions) {
  test_support::TempDir dir;
  auto program = progress_script(dir.path(), "echo out_time_us=9000000; /bin/sleep 0.8");
  Recorder at_ninety;
  ASSERT_TRUE(run_with_progress(program, dir.path(), {}, true, 10.0, at_ninety.observer(), {}, fast));
  EXPECT_EQ(at_ninety.finishing(), 0);

  auto near_end = progress_script(dir.path(), "echo out_time_us=9900000; /bin/sleep 0.8");
  Recorder off, no_duration;
  auto r = run_with_progress(near_end, dir.path(), {}, false, 10.0, off.observer(), {}, fast);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 9.9);
  EXPECT_TRUE(off.events.empty());
  ASSERT_TRUE(run_with_progress(near_end, dir.path(), {}, true, 0.0, no_duration.observer(), {}, fast));
  EXPECT_TRUE(no_duration.events.empty());
}

TEST(RunWithProgress, OddProgressValues) {
  test_support::TempDir dir;
  Recorder rec;
  auto program = progress_script(
      dir.path(), "echo out_time_us=N/A; echo frame=3; echo 'out_time_us=-5000000\r'; echo out_time_us=50000000; echo out_time_us=x");
  auto r = run_with_progress(program, dir.path(), {}, true, 10.0, rec.observer(), {}, fast);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(rec.events.size(), 2u);
  EXPECT_EQ(rec.events[0], ProgressEvent::fraction(0.0f));
  EXPECT_EQ(rec.events[1], ProgressEvent::fraction(1.0f));
  EXPECT_EQ(*r, 50.0);

  auto quiet = progress_script(dir.path(), "echo frame=1");
  auto none = run_with_progress(quiet, dir.path(), {}, true, 10.0, {}, {}, fast);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(RunWithProgress, FailuresCancelAndMissingProgram) {
  test_support::TempDir dir;
  auto failing = progress_script(dir.path(), "echo 'x.mp4: moov atom not found' >&2; exit 1");
  auto r = run_with_progress(failing, dir.path(), {}, true, 10.0, {}, {}, fast);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("This MP4 has no index.")) << r.error();

  auto finishing = progress_script(dir.path(), "echo out_time_us=9900000; exec /bin/sleep 100");
  CancelToken cancel;
  Recorder rec;
  auto observer = [&](const ProgressEvent& e) {
    rec.events.push_back(e);
    if (e.kind == ProgressEvent::Kind::finishing) cancel.cancel();
  };
  auto cancelled = run_with_progress(finishing, dir.path(), {}, true, 10.0, observer, cancel, fast);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "cancelled");
  EXPECT_EQ(rec.finishing(), 1);

  auto missing = run_with_progress(dir / "nope", dir.path(), {}, true, 1.0, {}, {}, fast);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (dir / "nope").string() + ": No such file or directory");
}

TEST(RunWithProgress, AThrowingObserverFailsTheRunAndLeavesNothingRunning) {
  test_support::TempDir dir;
  auto program = progress_script(dir.path(), "echo $$ > '" + (dir / "pid").string() +
                                                 "'; echo out_time_us=1000000; exec /bin/sleep 100");
  auto observer = [](const ProgressEvent&) { throw std::runtime_error("observer failed"); };
  EXPECT_THROW((void)run_with_progress(program, dir.path(), {}, true, 10.0, observer, {}, fast), std::runtime_error);
  const pid_t pid = std::stoi(test_support::read_text(dir / "pid"));
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(RunWithProgress, RelativeProgramsAndWorkingFolders) {
  test_support::TempDir dir;
  progress_script(dir / "ffbin", "echo out_time_us=2000000; pwd > where");
  std::filesystem::create_directories(dir / "work");
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // A relative FFmpeg folder, as a relative ffmpegDir or PATH entry gives it,
  // still names the program once the child runs in its working folder.
  auto ran = run_with_progress("ffbin/ffmpeg", dir / "work", {}, false, 0, {}, {}, fast);
  std::optional<std::string> on_path_error;
  {
    const test_support::ScopedEnv path("PATH", "ffbin:/usr/bin:/bin");
    auto found = platform::process::find_program("ffmpeg");
    if (!found) {
      on_path_error = "not found on PATH";
    } else {
      auto again = run_with_progress(*found, dir / "work", {}, false, 0, {}, {}, fast);
      if (!again) on_path_error = again.error();
    }
  }
  auto missing = run_with_progress("ffbin/ffmpeg", dir / "nowhere", {}, false, 0, {}, {}, fast);
  auto empty = run_with_progress("ffbin/ffmpeg", "", {}, false, 0, {}, {}, fast);
  std::filesystem::current_path(old);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(*ran, 2.0);
  EXPECT_EQ(test_support::read_text(dir / "work/where"), (dir / "work").string() + "\n");
  EXPECT_FALSE(on_path_error) << *on_path_error;
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "The working folder " + (dir / "nowhere").string() + " does not exist");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "No working folder was given for ffbin/ffmpeg");
}
