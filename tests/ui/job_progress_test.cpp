#include "ui/job_progress.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "support/clock.hpp"
#include "support/ui/harness.hpp"

namespace {

using namespace std::chrono_literals;
using core::blocking::JobState;
using test_support::FakeClock;

TEST(JobProgressTexts, Durations) {
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0 s"},          {59, "59 s"},          {60, "1 min 0 s"},   {61, "1 min 1 s"},
      {3599, "59 min 59 s"}, {3600, "1 h 0 min"}, {3661, "1 h 1 min"}, {90061, "25 h 1 min"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(ui::widgets::duration_text(seconds), text) << seconds;
}

TEST(JobProgressTexts, RemainingRoundsToTheNearestMinute) {
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "Less than a minute left."},    {29, "Less than a minute left."},
      {30, "About 1 min left."},          {89, "About 1 min left."},
      {90, "About 2 min left."},          {3569, "About 59 min left."},
      {3570, "About 1 h 0 min left."},    {7229, "About 2 h 0 min left."},
      {7230, "About 2 h 1 min left."},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(ui::widgets::remaining_text(seconds), text) << seconds;
}

TEST(JobProgressTexts, BarTextCutsThePercentage) {
  struct Case {
    float fraction;
    std::string text;
    std::string bar;
  };
  const Case cases[] = {
      {0.999f, "", "99%"},
      {0.5f, "Rendering", "Rendering  50%"},
      {0.0f, "Starting", "Starting  0%"},
      {1.0f, "", "100%"},
      {1.7f, "", "100%"},
      {-0.2f, "", "0%"},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::widgets::progress_bar_text(c.fraction, c.text), c.bar) << c.fraction;
}

TEST(JobProgressTexts, TimeLine) {
  struct Case {
    std::uint64_t elapsed;
    std::uint64_t idle;
    std::optional<std::uint64_t> remaining;
    std::string line;
  };
  const Case cases[] = {
      {59, 0, std::nullopt, "Running for 59 s."},
      {29, 0, 600, "Running for 29 s."},  // too early for an estimate
      {30, 9, std::nullopt, "Running for 30 s."},
      {30, 9, 600, "Running for 30 s. About 10 min left."},
      {3661, 0, 29, "Running for 1 h 1 min. Less than a minute left."},
      {75, 10, 600, "Running for 1 min 15 s. Last update 10 s ago."},
      {75, 10, std::nullopt, "Running for 1 min 15 s. Last update 10 s ago."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::widgets::progress_time_line(c.elapsed, c.idle, c.remaining), c.line) << c.elapsed << "/" << c.idle;
  }
}

TEST(JobProgressTexts, FollowTheJobState) {
  FakeClock clock;
  auto state = JobState::create(clock.fn());
  state->set_progress(0.1f, "Rendering");
  clock.advance(20s);
  state->set_progress(0.5f, std::nullopt);
  // An estimate exists (25 s) but the job has run only 20 s.
  auto texts = ui::widgets::progress_texts(*state);
  EXPECT_FLOAT_EQ(texts.fraction, 0.5f);
  EXPECT_EQ(texts.bar, "Rendering  50%");
  EXPECT_EQ(texts.line, "Running for 20 s.");

  clock.advance(10s);
  state->set_progress(0.75f, std::nullopt);  // 30 s for 0.65: 0.25 more takes about 11.5 s
  texts = ui::widgets::progress_texts(*state);
  EXPECT_EQ(texts.line, "Running for 30 s. Less than a minute left.");

  clock.advance(10s);
  texts = ui::widgets::progress_texts(*state);
  EXPECT_EQ(texts.line, "Running for 40 s. Last update 10 s ago.");

  // No rise since the oldest sample: no estimate.
  auto flat = JobState::create(clock.fn());
  flat->set_progress(0.3f, std::nullopt);
  clock.advance(35s);
  flat->set_progress(std::nullopt, "Still here");
  EXPECT_EQ(ui::widgets::progress_texts(*flat).line, "Running for 35 s.");
}

TEST(JobProgress, DrawsOneGroupAndKeepsTheTimesMoving) {
  test_support::UiHarness ui;
  auto state = JobState::create();
  state->set_progress(0.4f, "Rendering clip 2 of 5");
  ui::widgets::Box box{};
  float available = 0;
  ui.frame([&] {
    available = ImGui::GetContentRegionAvail().x;
    box = ui::widgets::job_progress(ui.ctx(), state);
  });
  EXPECT_NEAR(box.max.x - box.min.x, available, 1.0f) << "the bar takes the available width";
  EXPECT_GT(box.max.y - box.min.y, 2 * ImGui::GetTextLineHeight()) << "bar and time line";
  const auto deadline = ui.ctx().repaint_deadline();
  ASSERT_TRUE(deadline);
  EXPECT_GT(*deadline - std::chrono::steady_clock::now(), 500ms);
}

}  // namespace
