// The crash note and the handlers that write it.
#include "app/report.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "app/version.hpp"
#include "core/text.hpp"
#include "support/temp_dir.hpp"
#include "support/ui/harness.hpp"
#include "ui/job.hpp"

namespace {

using app::report::append_entry;
using app::report::crash_entries;
using app::report::crash_entry;

TEST(CrashNote, EntriesSplitAtTheirFirstLine) {
  EXPECT_TRUE(crash_entries("").empty());
  const std::string a = crash_entry("2026-01-01T00:00:00Z", "main", "boom", "unknown");
  const std::string b = crash_entry("2026-01-02T00:00:00Z", "worker", "", "unknown");
  EXPECT_EQ(a, "---- 2026-01-01T00:00:00Z kivo-tools " + std::string(app::kVersion) +
                   "\nthread: main\nmessage: boom\nat: unknown\n");
  EXPECT_NE(b.find("message: unknown error\n"), std::string::npos);
  EXPECT_EQ(crash_entries(a + b), (std::vector<std::string>{a, b}));
  // Text before the first marker line belongs to no entry; a marker counts only at a line start.
  EXPECT_EQ(crash_entries("stray text\n" + a), (std::vector<std::string>{a}));
  EXPECT_EQ(crash_entries("x ---- y\n" + a + "----\n" + b), (std::vector<std::string>{a + "----\n", b}));
  EXPECT_TRUE(crash_entries("x\n----\n").empty());
}

TEST(CrashNote, KeepsTheFiveNewestWithinTheSizeLimit) {
  std::string note;
  for (int i = 0; i < 6; ++i) note = append_entry(note, crash_entry(std::to_string(i), "main", "m", "unknown"));
  const auto entries = crash_entries(note);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_TRUE(entries.front().starts_with("---- 1 "));
  EXPECT_TRUE(entries.back().starts_with("---- 5 "));

  // Big entries push the old ones out; a single oversized one is cut at a character boundary.
  note = append_entry(note, crash_entry("big", "main", std::string(40000, 'x'), "unknown"));
  note = append_entry(note, crash_entry("bigger", "main", std::string(40000, 'y'), "unknown"));
  EXPECT_EQ(crash_entries(note).size(), 1u);
  std::string huge;
  for (int i = 0; i < 40000; ++i) huge += "\xc3\xa9";
  note = append_entry(note, crash_entry("huge", "main", huge, "unknown"));
  EXPECT_LE(note.size(), app::report::max_crash_bytes);
  EXPECT_TRUE(crash_entries(note).front().starts_with("---- huge"));
  EXPECT_TRUE(core::text::is_valid_utf8(note));  // no half character at the cut
}

TEST(CrashNote, WrittenIntoTheDataFolderAndNeverFails) {
  test_support::TempDir dir;
  app::report::write_crash_note(dir.path() / "new", "main", "first");
  app::report::write_crash_note(dir.path() / "new", "worker", "second");
  const auto entries = crash_entries(test_support::read_text(dir / "new/crash.txt"));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries[1].find("thread: worker\nmessage: second\n"), std::string::npos);
  app::report::write_crash_note("/proc/kivo-not-writable", "main", "lost");  // silently dropped
}

TEST(CrashNote, ThreadNames) {
  EXPECT_EQ(app::report::thread_name(), "main");
  std::string named, unnamed;
  std::thread([&] {
    pthread_setname_np(pthread_self(), "export-job");
    named = app::report::thread_name();
  }).join();
  std::thread([&] { unnamed = app::report::thread_name(); }).join();
  EXPECT_EQ(named, "export-job");
  EXPECT_EQ(unnamed, "unnamed");
}

TEST(CrashNote, FailedJobLeavesANoteAndTheProgramGoesOn) {
  test_support::TempDir dir;
  app::report::install_failure_handler(dir.path());
  test_support::UiHarness harness;
  ui::job::JobHandle<void> job("Render");
  ui::job::spawn(job, harness.ctx(), [](const core::blocking::CancelToken&) -> core::Status {
    throw std::runtime_error("index out of range");
  });
  while (job.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(job.take_result()->error(), "Internal worker error");
  ui::job::set_failure_reporter(nullptr);
  std::set_terminate(nullptr);
  const auto entries = crash_entries(test_support::read_text(dir / "crash.txt"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].find("message: index out of range\n"), std::string::npos);
}

TEST(CrashNoteDeathTest, FailureOnTheMainThreadEndsWithStatus101) {
  test_support::TempDir dir;
  EXPECT_EXIT(
      {
        app::report::install_failure_handler(dir.path());
        // Nothing may catch it, as with a broken assumption deep in the frame loop.
        void (*fail)() = [] { throw std::logic_error("broken assumption"); };
        [fail]() noexcept { fail(); }();
      },
      ::testing::ExitedWithCode(101), "broken assumption");
  EXPECT_NE(test_support::read_text(dir / "crash.txt").find("thread: main\nmessage: broken assumption\n"),
            std::string::npos);
}

}  // namespace
