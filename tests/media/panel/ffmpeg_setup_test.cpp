// The FFmpeg setup panel: its check runs the setup jobs in the Activity list,
// and a tab's status line locates again when the setting changes.
#include "media/panel/ffmpeg_setup.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "media/settings.hpp"
#include "media_support.hpp"
#include "support/ui/harness.hpp"

using namespace media::panel;
using media_test::fake_tools;
using media_test::write_script;

namespace {

using SetupJobs = media_test::ToolsFolder;

}  // namespace

TEST_F(SetupJobs, CheckRunsOneJobAtATimeInTheActivityList) {
  test_support::UiHarness ui;
  // A slow FFmpeg keeps the first run going while a second start is tried.
  write_script(tools / "bin" / "ffmpeg", "/bin/sleep 0.3; echo ffmpeg version 7.1-x");
  write_script(tools / "bin" / "ffprobe", "");
  FfmpegCheck check(data.path(), "FFmpeg setup");
  check.find(ui.ctx());
  EXPECT_TRUE(check.running());
  check.check_folder(ui.ctx(), tools / "elsewhere");  // dropped: a run is in progress
  EXPECT_EQ(check.status_text(), "Checking that folder");
  for (int i = 0; i < 500 && check.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto result = check.take_result();
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result) << result->error();
  EXPECT_EQ(media::ffmpeg::version_from_banner((*result)->version_line), "7.1");
  auto jobs = ::ui::job::JobList::get(ui.ctx())->snapshot();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]->title, "Find FFmpeg");
  EXPECT_EQ(jobs[0]->status(), ::ui::job::JobStatus::finished());

  // The found line and the busy text draw without a window.
  ui.frame([&] {
    show_found_ffmpeg(**result, ui.ctx());
    show_busy_text("Looking for FFmpeg", ui.ctx());
    show_ffmpeg_download_hint(ui.ctx());
  });
}

TEST_F(SetupJobs, StatusLineLocatesAgainWhenTheSettingChanges) {
  test_support::UiHarness ui;
  fake_tools(tools / "first", "ffmpeg version 1.0");
  fake_tools(tools / "second", "ffmpeg version 2.0");
  ASSERT_TRUE(media::settings::save_media_settings(data.path(), (tools / "first").string()));
  FfmpegStatus status(data.path());
  auto settle = [&] {
    for (int i = 0; i < 500; ++i) {
      status.poll(ui.ctx());
      if (status.result()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  settle();
  ASSERT_TRUE(status.result());
  ASSERT_TRUE(*status.result()) << status.result()->error();
  EXPECT_EQ((*status.result())->version_line, "ffmpeg version 1.0");
  status.poll(ui.ctx());
  EXPECT_FALSE(status.checking());  // nothing changed: no new run

  ASSERT_TRUE(media::settings::save_media_settings(data.path(), (tools / "second").string()));
  status.poll(ui.ctx());
  EXPECT_FALSE(status.result());
  settle();
  ASSERT_TRUE(status.result() && *status.result());
  EXPECT_EQ((*status.result())->version_line, "ffmpeg version 2.0");
  // Quiet runs that ended well leave no entry in the Activity list.
  for (const auto& entry : ::ui::job::JobList::get(ui.ctx())->snapshot()) EXPECT_FALSE(entry->shows_status());
}
