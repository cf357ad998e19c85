#include "app/notices.hpp"

#include <gtest/gtest.h>

namespace {

using app::notices::Attention;
using namespace std::chrono_literals;

std::shared_ptr<ui::job::JobEntry> ended(std::string tool, std::chrono::seconds ran, bool failed, bool quiet = false) {
  auto entry = std::make_shared<ui::job::JobEntry>(ui::job::JobEntry::Init{
      .tool = std::move(tool),
      .title = "Work",
      .state = core::blocking::JobState::create(),
      .cancel = {},
      .running = std::make_shared<std::atomic<bool>>(false),
      .id = 1,
      .quiet = quiet,
  });
  entry->set_status(failed ? ui::job::JobStatus::failed("Disk full") : ui::job::JobStatus::finished());
  entry->set_final_elapsed(std::chrono::duration_cast<ui::job::JobEntry::Duration>(ran));
  return entry;
}

TEST(JobNotices, AttentionForLongWorkEndingInTheBackground) {
  const struct {
    std::chrono::seconds ran;
    bool failed;
    bool quiet;
    bool focused;
    Attention expected;
  } cases[] = {
      {59s, false, false, false, Attention::none},        {60s, false, false, false, Attention::informational},
      {60s, true, false, false, Attention::critical},     {600s, true, true, false, Attention::none},
      {600s, true, false, true, Attention::none},
  };
  for (const auto& c : cases) {
    const auto job = ended("Clips", c.ran, c.failed, c.quiet);
    EXPECT_EQ(app::notices::notice_jobs({job}, c.focused, "Settings"), c.expected)
        << c.ran.count() << " s, failed " << c.failed << ", quiet " << c.quiet << ", focused " << c.focused;
    // Noticed once in its life.
    EXPECT_EQ(app::notices::notice_jobs({job}, c.focused, "Settings"), Attention::none);
  }
  // Two ends in one frame: the critical one wins.
  EXPECT_EQ(app::notices::notice_jobs({ended("A", 70s, true), ended("B", 70s, false)}, false, "A"),
            Attention::critical);
}

TEST(JobNotices, SeenAtOnceOnlyForTheShownToolWithTheWindowFocused) {
  const auto mine = ended("Clips", 1s, true);
  const auto other = ended("Relay", 1s, true);
  const auto running = ended("Clips", 1s, false);
  running->running->store(true);
  app::notices::notice_jobs({mine, other, running}, true, "Clips");
  EXPECT_TRUE(mine->seen);
  EXPECT_FALSE(other->seen);
  EXPECT_FALSE(running->noticed);
}

TEST(JobNotices, StatusLinesThatEnd) {
  std::map<std::string, std::chrono::steady_clock::time_point> followed;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
  EXPECT_EQ(app::notices::notice_lines(followed, {"Relay: Streaming", "Captions: Live"}, t0, false), Attention::none);
  // Gone after 30 s: forgotten without a request.
  EXPECT_EQ(app::notices::notice_lines(followed, {"Relay: Streaming"}, t0 + 30s, false), Attention::none);
  EXPECT_EQ(followed.size(), 1u);
  // Gone after 60 s, focused: only forgotten.
  std::map<std::string, std::chrono::steady_clock::time_point> focused_case = followed;
  EXPECT_EQ(app::notices::notice_lines(focused_case, {}, t0 + 60s, true), Attention::none);
  EXPECT_TRUE(focused_case.empty());
  // Gone after 60 s in the background: informational.
  EXPECT_EQ(app::notices::notice_lines(followed, {}, t0 + 60s, false), Attention::informational);
  // Back again: a new span starts.
  app::notices::notice_lines(followed, {"Relay: Streaming"}, t0 + 100s, false);
  EXPECT_EQ(app::notices::notice_lines(followed, {}, t0 + 130s, false), Attention::none);
}

}  // namespace
