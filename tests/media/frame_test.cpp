#include <gtest/gtest.h>

#include <thread>

#include "media/ffmpeg.hpp"
#include "media_support.hpp"

using namespace media::ffmpeg;
using core::blocking::CancelToken;

namespace {
struct FrameTest : ::testing::Test {
  static inline test_support::TempDir* dir = nullptr;
  static void SetUpTestSuite() {
    dir = new test_support::TempDir();
    ASSERT_TRUE(media_test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=s=160x120:d=1:r=25", "-c:v", "libx264", "-preset",
                                        "ultrafast", (dir->path() / "clip.mp4").string()}));
    ASSERT_TRUE(media_test::run_ffmpeg({"-f", "lavfi", "-i", "sine=d=1", (dir->path() / "tone.wav").string()}));
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
};
}  // namespace

TEST_F(FrameTest, GrabsOneScaledPicture) {
  auto frame = grab_frame(media_test::real_ffmpeg(), dir->path() / "clip.mp4", 0.5, 32, 24, {});
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->width, 32u);
  EXPECT_EQ(frame->height, 24u);
  EXPECT_EQ(frame->pixels.size(), 32u * 24u * 4u);
  // A negative time seeks to the start.
  EXPECT_TRUE(grab_frame(media_test::real_ffmpeg(), dir->path() / "clip.mp4", -3, 8, 8, {}));
}

TEST_F(FrameTest, FailuresOfTheGrab) {
  auto no_video = grab_frame(media_test::real_ffmpeg(), dir->path() / "tone.wav", 0, 8, 8, {});
  ASSERT_FALSE(no_video);
  EXPECT_FALSE(no_video.error().empty());
  EXPECT_FALSE(no_video.error().starts_with("no frame")) << no_video.error();

  auto past_end = grab_frame(media_test::real_ffmpeg(), dir->path() / "clip.mp4", 12.345, 8, 8, {});
  ASSERT_FALSE(past_end);
  EXPECT_EQ(past_end.error(), "no frame at 12.35s");
}

TEST_F(FrameTest, RetriesOnceOnlyAfterASilentFailure) {
  test_support::TempDir scripts;
  media_test::write_script(scripts / "ffmpeg", "echo run >> \"${0%/*}/runs\"; exit 1");
  auto twice = grab_frame(scripts / "ffmpeg", "x.mp4", -3, 8, 8, {});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "no frame at -3.00s");
  EXPECT_EQ(test_support::read_text(scripts / "runs"), "run\nrun\n");

  media_test::write_script(scripts / "big", "/usr/bin/head -c 1000 /dev/zero");
  auto extra = grab_frame(scripts / "big", "x.mp4", 0, 4, 4, {});
  ASSERT_TRUE(extra) << extra.error();
  EXPECT_EQ(extra->pixels.size(), 64u);
}

TEST_F(FrameTest, CancelEndsTheGrabQuickly) {
  test_support::TempDir scripts;
  media_test::write_script(scripts / "ffmpeg", "exec /bin/sleep 100");
  CancelToken cancel;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = grab_frame(scripts / "ffmpeg", "x.mp4", 0, 8, 8, cancel);
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(FrameTest, EndlessOutputKeepsOnePictureAndEndsOnCancel) {
  test_support::TempDir scripts;
  media_test::write_script(scripts / "ffmpeg", "exec /usr/bin/yes");
  CancelToken cancel;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cancel.cancel();
  });
  auto r = grab_frame(scripts / "ffmpeg", "x.mp4", 0, 8, 8, cancel);
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cancelled");
}

TEST(ReadFrame, AnFfmpegThatLingersAfterItsOutputIsEndedNotWaitedFor) {
  test_support::TempDir dir;
  // Prints one 2x2 picture, closes its output and stays.
  media_test::write_script(dir / "ffmpeg", "head -c 16 /dev/zero; exec 1>&-; exec /bin/sleep 100");
  platform::process::Command c;
  c.program = dir / "ffmpeg";
  auto frame = read_frame(c, 2, 2, {}, std::chrono::milliseconds(100));
  ASSERT_TRUE(frame) << frame.error().text;
  EXPECT_EQ(frame->pixels.size(), 16u);

  // A cancel while it lingers counts too.
  CancelToken cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel.cancel();
  });
  auto cancelled = read_frame(c, 2, 2, cancel, std::chrono::hours(1));
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().text, "cancelled");
}
