#include "app/setup_checks.hpp"

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using app::setup::SetupTask;
using test_support::DataFolder;
using test_support::TempDir;

fs::path real(const char* program) {
  return platform::process::find_program(program).value_or(fs::path("/usr/bin") / program);
}

std::vector<app::ModuleSummary> tools_with(std::vector<std::string_view> titles) {
  std::vector<app::ModuleSummary> out;
  for (std::string_view title : titles) out.push_back({title, "", false, true});
  return out;
}

// A data folder whose FFmpeg folder holds a stand-in "ffmpeg" running
// `on_sample` (shell) when asked to write the sample, else the real one, and
// the real ffprobe; a private temporary folder for the scratch folders.
struct SampleRun : ::testing::Test {
  DataFolder data;
  TempDir bin;
  TempDir temp;
  core::blocking::CancelToken cancel;
  std::shared_ptr<core::blocking::JobState> job = core::blocking::JobState::create();

  void stand_in(const std::string& on_sample) {
    test_support::write_script(bin / "ffmpeg", "case \"$*\" in *sample.mp4*) " + on_sample + " ;; esac\nexec '" +
                                                   real("ffmpeg").string() + "' \"$@\"");
    fs::create_symlink(real("ffprobe"), bin / "ffprobe");
    data.write("media.json", "{\"ffmpegDir\": \"" + bin.path().string() + "\"}");
  }

  app::setup::CheckPlace place() const { return {data.path(), temp.path(), 4242}; }

  core::Result<std::vector<std::string>> check(SetupTask task) {
    return app::setup::check_tools(task, tools_with({"Clips", "Re-encoder", "GIF Creator"}), false, place(), *job,
                                   cancel);
  }
};

TEST_F(SampleRun, ClipsTaskEncodesAndProbesARealSample) {
  data.write("media.json", "{\"ffmpegDir\": \"" + real("ffmpeg").parent_path().string() + "\"}");
  auto lines = check(app::setup::task_clips);
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, (std::vector<std::string>{
                        "Ready: Clips module is installed",
                        "Ready: sample encode and probe passed using x264 (CPU). Working encoders: libx264",
                        "Provider setup: Twitch desktop application registration is pending. Local file tools work "
                        "without it.",
                    }));
  EXPECT_TRUE(fs::is_empty(temp.path()));  // the scratch folder is gone
}

TEST_F(SampleRun, ASampleOfTheWrongSizeOrAFailingEncoderNeedsSetup) {
  struct Case {
    std::string on_sample;
    std::string line_start;
  };
  const Case cases[] = {
      // The sample comes out 640x480 instead of 320x240.
      {"set -- $(printf '%s\\n' \"$@\" | sed 's/s=320x240/s=640x480/')",
       "Needs setup: Sample output did not contain the expected video and audio"},
      {"echo 'Error while opening encoder' >&2; exit 1", "Needs setup: "},
  };
  for (const Case& c : cases) {
    fs::remove_all(bin.path());
    fs::create_directories(bin.path());
    stand_in(c.on_sample);
    auto lines = check(app::setup::task_reencode);
    ASSERT_TRUE(lines) << lines.error();
    ASSERT_EQ(lines->size(), 3u) << c.on_sample;
    EXPECT_TRUE((*lines)[1].starts_with(c.line_start)) << (*lines)[1];
    EXPECT_EQ((*lines)[1].find("Ready"), std::string::npos) << (*lines)[1];
    EXPECT_TRUE(fs::is_empty(temp.path())) << c.on_sample;
  }
}

TEST_F(SampleRun, CancellingMidEncodeEndsTheChildAndLeavesNoScratchFolder) {
  const fs::path started = temp.path().parent_path() / (temp.path().filename().string() + "-started");
  stand_in("touch '" + started.string() + "'; exec sleep 60");
  auto run = std::async(std::launch::async, [&] { return check(app::setup::task_clips); });
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(started); }, std::chrono::seconds(30)))
      << "the sample encode never started";
  const auto cancelled_at = std::chrono::steady_clock::now();
  cancel.cancel();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the encode did not stop";
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(20));
  auto lines = run.get();
  if (lines) {
    ASSERT_GE(lines->size(), 2u);
    EXPECT_EQ((*lines)[1], "Needs setup: cancelled");
  } else {
    EXPECT_TRUE(core::is_cancelled(lines.error())) << lines.error();
  }
  EXPECT_TRUE(fs::is_empty(temp.path()));
  fs::remove(started);
}

TEST(SetupTasks, LocalPartsOfToolsNotBuiltYet) {
  DataFolder data;
  TempDir temp;
  auto job = core::blocking::JobState::create();
  core::blocking::CancelToken cancel;
  const app::setup::CheckPlace place{data.path(), temp.path(), 1};
  auto lines = app::setup::check_tools(app::setup::task_gif, tools_with({"GIF Creator"}), false, place, *job, cancel);
  ASSERT_TRUE(lines);
  EXPECT_EQ((*lines)[1], "Needs setup: GIF Creator is not part of this build yet");

  auto missing = app::setup::check_tools(app::setup::task_gif, tools_with({"Clips"}), false, place, *job, cancel);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, std::vector<std::string>{"Missing module: GIF Creator. Install an edition containing it."});

  // Damaged client identifiers end the run with their reader's message.
  data.write("clients.json", "{\"twitch\": 5}");
  auto damaged = app::setup::check_tools(app::setup::task_gif, tools_with({"GIF Creator"}), false, place, *job, cancel);
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().find("clients.json"), std::string::npos) << damaged.error();
}

TEST(SetupTasks, FilterKindLines) {
  using core::json::Json;
  const Json with{{"sourceFilterKinds", {"color_filter", "shader_filter", "source_record_filter"}}};
  const Json without{{"sourceFilterKinds", {"color_filter"}}};
  EXPECT_EQ(app::setup::filter_kind_line(app::setup::task_effects, with), "Ready: OBS ShaderFilter is available");
  EXPECT_EQ(app::setup::filter_kind_line(app::setup::task_effects, without),
            "Needs setup: OBS ShaderFilter is missing. Install a compatible release and restart OBS.");
  EXPECT_EQ(app::setup::filter_kind_line(app::setup::task_record, with), "Ready: Source Record filter is available");
  EXPECT_EQ(app::setup::filter_kind_line(app::setup::task_record, Json::array()),
            "Needs setup: Source Record filter is missing. Install a compatible release and restart OBS.");
  EXPECT_EQ(app::setup::obs_connection_line("Could not reach OBS..."),
            "Needs setup: Could not reach OBS. Check the OBS connection in Settings, then run checks again");
}

}  // namespace
