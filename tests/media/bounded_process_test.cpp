#include "media/bounded_process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "media_support.hpp"

namespace bp = media::bounded_process;
using core::blocking::CancelToken;

namespace {
platform::process::Command sh(const std::string& script) {
  platform::process::Command c;
  c.program = "/bin/sh";
  c.args = {"-c", script};
  return c;
}
std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
}  // namespace

TEST(BoundedRun, OutputCapIsInclusive) {
  auto exact = bp::run(sh("printf 12345"), {}, 10, 5);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(text(exact->stdout_bytes), "12345");
  auto over = bp::run(sh("printf 123456"), {}, 10, 5);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Media inspection exceeded its output limit");
  auto zero = bp::run(sh("true"), {}, 10, 0);
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->stdout_bytes.empty());
}

TEST(BoundedRun, EndlessOutputAndDiagnosticsAreStopped) {
  auto out = bp::run(sh("exec /usr/bin/yes"), {}, 10, 4096);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Media inspection exceeded its output limit");
  auto err = bp::run(sh("exec /usr/bin/yes >&2"), {}, 10, 4096);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error(), "Media inspection exceeded its output limit");
}

TEST(BoundedRun, CancelledBeforeStartRunsNothing) {
  test_support::TempDir dir;
  CancelToken cancel;
  cancel.cancel();
  auto r = bp::run(sh("touch '" + (dir / "ran").string() + "'"), cancel, 10, 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cancelled");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

TEST(BoundedRun, CancelAndTimeOutEndTheChild) {
  CancelToken cancel;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel.cancel();
  });
  auto cancelled = bp::run(sh("exec /bin/sleep 100"), cancel, 100, 10);
  stopper.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "cancelled");

  const auto start = std::chrono::steady_clock::now();
  auto late = bp::run(sh("exec /bin/sleep 100"), {}, 1, 10);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "Media processing timed out");
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST(BoundedRun, APipeHeldOutsideTheChildDoesNotKeepTheRunGoing) {
  // Someone outside the child's tree holds its output pipe open; the run
  // still ends soon after its time-out instead of waiting for that pipe.
  test_support::TempDir dir;
  const auto pid_file = dir / "pid";
  auto run = std::async(std::launch::async, [&] {
    return bp::run(sh("echo $$ > '" + pid_file.string() + ".tmp'; mv '" + pid_file.string() + ".tmp' '" +
                      pid_file.string() + "'; exec /bin/sleep 100"),
                   {}, 1, 10);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(pid_file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(std::filesystem::exists(pid_file)) << "waited 20 s for the child to start";
  const std::string pid = test_support::read_text(pid_file);
  const int held = ::open(("/proc/" + pid.substr(0, pid.size() - 1) + "/fd/1").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const bool ended = run.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  ::close(held);
  ASSERT_TRUE(ended) << "waited 30 s for a 1 s run to end";
  auto r = run.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Media processing timed out");
}

TEST(BoundedRun, ExitFailuresAreExplained) {
  struct Case {
    std::string script;
    std::string error;
  } cases[] = {
      {"exit 3", "Media process exited with exit code: 3: ffmpeg: "},
      {"echo 'out.mp4: No space left on device' >&2; exit 1",
       "Media process exited with exit code: 1: The drive is full. Free some space or choose a folder on another "
       "drive. FFmpeg: out.mp4: No space left on device"},
      {"kill -9 $$", "Media process was ended by signal 9 (SIGKILL): ffmpeg: "},
      {"printf 'bad \\377 byte' >&2; exit 2", "Media process exited with exit code: 2: ffmpeg: bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    auto r = bp::run(sh(c.script), {}, 10, 10);
    ASSERT_FALSE(r) << c.script;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(BoundedRun, InputIsFedOnItsOwnThread) {
  // A child that echoes while it reads: both pipes flow at once, nothing deadlocks.
  std::string big(512 * 1024, 'a');
  auto r = bp::run(sh("cat"), {}, 10, 1 << 20, bp::InputWriter([&](platform::process::Pipe& pipe) -> core::Status {
                     if (pipe.write_all(big)) return core::fail("Cannot write frames");
                     return {};
                   }));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stdout_bytes.size(), big.size());

  auto writer_fails = [] {
    return bp::InputWriter([](platform::process::Pipe&) -> core::Status { return core::fail("Cannot render frames"); });
  };
  auto ok_exit = bp::run(sh("cat >/dev/null"), {}, 10, 10, writer_fails());
  ASSERT_FALSE(ok_exit);
  EXPECT_EQ(ok_exit.error(), "Cannot render frames");
  auto bad_exit = bp::run(sh("cat >/dev/null; exit 4"), {}, 10, 10, writer_fails());
  ASSERT_FALSE(bad_exit);
  EXPECT_EQ(bad_exit.error(), "Media process exited with exit code: 4: ffmpeg: ");
}

TEST(BoundedRun, RealProbeAndStartFailure) {
  auto version = bp::run({media_test::real_ffprobe(), {"-version"}, {}, {}, {}, {}}, {}, 20, 1 << 20);
  ASSERT_TRUE(version) << version.error();
  EXPECT_TRUE(text(version->stdout_bytes).starts_with("ffprobe version"));
  auto missing = bp::run({"/no/such/ffmpeg", {}, {}, {}, {}, {}}, {}, 20, 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "/no/such/ffmpeg: No such file or directory");
}

TEST(BoundedRun, LastCharactersCountCharacters) {
  EXPECT_EQ(bp::last_chars("abc", 5), "abc");
  EXPECT_EQ(bp::last_chars("a\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(bp::last_chars("abc", 0), "");
}
