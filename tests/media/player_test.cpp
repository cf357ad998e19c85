// The preview player's still picture: size and time choices, and the job on
// real FFmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "media/player.hpp"
#include "media_support.hpp"

namespace {

namespace player = media::player;

TEST(PreviewFrame, SizeFitsTheBox) {
  struct Case {
    std::uint32_t w, h, out_w, out_h;
  };
  const std::vector<Case> cases = {
      {1920, 1080, 640, 360}, {1080, 1920, 202, 360},  // 202.5 rounds to 203, made even
      {320, 240, 480, 360},   {640, 0, 640, 360},      {4000, 1, 640, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(player::preview_size(c.w, c.h), std::make_pair(c.out_w, c.out_h)) << c.w << "x" << c.h;
  }
}

TEST(PreviewFrame, TimeStaysBeforeTheEnd) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NEAR(player::preview_time(10, 10, 30), 10 - (1.0 / 30 + 0.001), 1e-9);
  EXPECT_NEAR(player::preview_time(99, 10, 30), 10 - (1.0 / 30 + 0.001), 1e-9);
  EXPECT_EQ(player::preview_time(2.5, 10, 30), 2.5);
  EXPECT_EQ(player::preview_time(1, 0.03, std::nullopt), 0.0);
  EXPECT_NEAR(player::preview_time(nan, 10, std::nullopt), 9.95, 1e-9);
  EXPECT_NEAR(player::preview_time(20, 10, 0.0), 9.95, 1e-9);
}

struct PreviewJob : ::testing::Test {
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

  core::Result<player::FrameResult> run(player::FrameRequest request, const core::blocking::CancelToken& cancel = {}) {
    auto job = core::blocking::JobState::create();
    player::FrameSlot slot;
    player::frame_job(std::move(request), *job, cancel, slot);
    std::lock_guard lock(slot.mutex);
    EXPECT_TRUE(slot.outcome.has_value());
    return slot.outcome ? std::move(*slot.outcome) : core::fail("no outcome");
  }

  test_support::DataFolder data;
};

TEST_F(PreviewJob, FindsProbesAndGrabsThenReusesTheProbe) {
  auto first = run({data.path(), std::nullopt, dir->path() / "clip.mp4", 50.0});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->frame.width, 480u);
  EXPECT_EQ(first->frame.height, 360u);
  EXPECT_EQ(first->frame.pixels.size(), 480u * 360u * 4u);
  EXPECT_EQ(first->requested, 50.0);

  // With the tools and probe given, nothing is searched for: an empty PATH
  // and a data folder that names no FFmpeg do not matter.
  test_support::TempDir empty;
  test_support::ScopedEnv path("PATH", empty.path().string());
  auto second = run({empty.path(), std::make_pair(first->tools, first->summary), dir->path() / "clip.mp4", 0.2});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->frame.width, 480u);
  EXPECT_EQ(second->requested, 0.2);
}

TEST_F(PreviewJob, AudioOnlyAndCancelled) {
  auto audio = run({data.path(), std::nullopt, dir->path() / "tone.wav", 0.0});
  ASSERT_FALSE(audio);
  EXPECT_EQ(audio.error(), "Choose a video recording");

  auto known = run({data.path(), std::nullopt, dir->path() / "clip.mp4", 0.0});
  ASSERT_TRUE(known);
  core::blocking::CancelToken cancel;
  cancel.cancel();
  auto cancelled = run({data.path(), std::make_pair(known->tools, known->summary), dir->path() / "clip.mp4", 0.0}, cancel);
  EXPECT_TRUE(core::is_cancelled(cancelled));

  media::ffmpeg::ProbeSummary no_duration = known->summary;
  no_duration.duration.reset();
  no_duration.document = media::ffmpeg::Json::object();
  EXPECT_EQ(player::video_end(no_duration).error(), "Video has no usable duration");
}

}  // namespace
