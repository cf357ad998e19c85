#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "media/settings.hpp"
#include "media/setup_jobs.hpp"
#include "media_support.hpp"

using namespace media::setup;
using platform::installer::Planned;
using media_test::fake_tools;
using media_test::write_script;
using test_support::ScopedEnv;

namespace {

struct SetupJobs : media_test::ToolsFolder {
  ScopedEnv launcher_env{"KIVO_UPDATE_LAUNCHER", std::nullopt};
  std::shared_ptr<core::blocking::JobState> job = core::blocking::JobState::create();
  core::blocking::CancelToken cancel;

  // A plan whose apt-get is a stand-in running `body`, never installing
  // anything real. `asks`: the plan of a process without rights, through a
  // stand-in pkexec that runs the installer as the real one would.
  Planned installer(const std::string& body, bool asks = false) {
    const auto script = tools / ("installer-" + std::to_string(++installers));
    write_script(script, "PATH=/usr/bin:/bin\n" + body);
    write_script(tools / "pkexec", "exec \"$@\"");
    return ffmpeg_install_plan(!asks, finder({{"apt-get", script}, {"pkexec", tools / "pkexec"}}));
  }
  // Finds exactly the programs in `programs`.
  static platform::installer::Finder finder(std::map<std::string, std::filesystem::path> programs) {
    return [programs](std::string_view name) -> std::optional<std::filesystem::path> {
      if (auto it = programs.find(std::string(name)); it != programs.end()) return it->second;
      return std::nullopt;
    };
  }
  int installers = 0;
};

const std::string installed_but_hidden =
    "FFmpeg was installed, but kivo-tools can't see it yet. Close kivo-tools, open it again, then come back with Help > "
    "Setup wizard.";
const std::string stopped =
    "The installer stopped before FFmpeg was ready. You can try again, or use the ffmpeg.org link below.";
const std::string rights =
    "Installing FFmpeg needs administrator rights. Run sudo apt-get install -y ffmpeg in a terminal, or use the "
    "ffmpeg.org link below.";

}  // namespace

TEST_F(SetupJobs, InstallerOutcomes) {
  struct Case {
    std::string name;
    Planned plan;
    bool ffmpeg_there;
    std::optional<std::string> error;  // nullopt: FFmpeg found
  } cases[] = {
      {"cannot start", ffmpeg_install_plan(true, finder({{"apt-get", tools / "no-installer"}})), true,
       "The system couldn't start its package installer. Use the ffmpeg.org link below instead."},
      {"no rights at all", ffmpeg_install_plan(false, finder({{"apt-get", "/usr/bin/apt-get"}})), true, rights},
      {"no rights, another manager", ffmpeg_install_plan(false, finder({{"dnf", "/usr/bin/dnf"}})), true,
       "Installing FFmpeg needs administrator rights. Run sudo dnf install -y ffmpeg in a terminal, or use the "
       "ffmpeg.org link below."},
      {"no package manager", ffmpeg_install_plan(true, finder({})), true,
       "No supported package manager (apt-get, dnf, zypper or pacman) was found. Use the ffmpeg.org link below "
       "instead."},
      {"ok but hidden", installer("exit 0"), false, installed_but_hidden},
      {"failed", installer("exit 100"), false, stopped},
      {"already there, non-zero", installer("exit 1"), true, std::nullopt},
      {"rights refused", installer("exit 126", true), false, rights},
      {"127 without a rights prompt", installer("exit 127", false), false, stopped},
  };
  for (auto& c : cases) {
    std::filesystem::remove_all(tools / "bin");
    if (c.ffmpeg_there) fake_tools(tools / "bin");
    auto r = install_job(data.path(), *job, cancel, c.plan);
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(r->ffmpeg_path, tools / "bin" / "ffmpeg");
    }
  }
  EXPECT_EQ(job->status().text, install_progress_text);
}

TEST_F(SetupJobs, InstallerThatInstallsClearsAStaleFolder) {
  ASSERT_TRUE(media::settings::save_media_settings(data.path(), (tools / "old").string()));
  // The stand-in "installs" by writing stand-in programs into a folder on PATH.
  const std::string bin = (tools / "bin").string();
  auto r = install_job(data.path(), *job, cancel,
                       installer("mkdir -p '" + bin + "'; printf '#!/bin/sh\\necho ffmpeg version 9\\n' > '" + bin +
                                 "/ffmpeg'; cp '" + bin + "/ffmpeg' '" + bin + "/ffprobe'; chmod +x '" + bin + "'/*"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version_line, "ffmpeg version 9");
  EXPECT_EQ(media::settings::load_media_settings(data.path())->ffmpeg_dir, "");
}

TEST_F(SetupJobs, CancellingEndsTheInstaller) {
  const auto marker = tools / "still-running";
  const auto inst = installer("sleep 30; touch '" + marker.string() + "'");
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel.cancel();
  });
  auto r = install_job(data.path(), *job, cancel, inst);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cancelled");
  // The installer was ended, not waited for: it never got to finish its work.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(SetupJobs, CheckFolderFindsBinAndSavesIt) {
  fake_tools(tools / "FFmpeg build" / "bin");
  const auto before = media::settings::generation.load();
  auto r = check_folder_job(data.path(), *job, tools / "FFmpeg build", cancel);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->ffmpeg_path, tools / "FFmpeg build" / "bin" / "ffmpeg");
  EXPECT_EQ(media::settings::load_media_settings(data.path())->ffmpeg_dir, (tools / "FFmpeg build" / "bin").string());
  EXPECT_EQ(media::settings::generation.load(), before + 1);
  EXPECT_EQ(job->status().text, "Checking that folder");
}

TEST_F(SetupJobs, CheckFolderWithoutFFmpegOrWithDamagedSettings) {
  fake_tools(tools / "half", "v", /*with_probe=*/false);
  auto none = check_folder_job(data.path(), *job, tools / "half", cancel);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "There's no FFmpeg in " + (tools / "half").string() +
                              ". Pick the folder with ffmpeg in it. It's often called bin.");

  fake_tools(tools / "good");
  data.write("media.json", "{\"ffmpegDir\": 1}");
  auto damaged = check_folder_job(data.path(), *job, tools / "good", cancel);
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().starts_with((data / "media.json").string() + ": ")) << damaged.error();
  EXPECT_EQ(data.read("media.json"), "{\"ffmpegDir\": 1}");
}

TEST_F(SetupJobs, AFolderWhoseNameIsNotValidTextIsRefusedNotSavedMangled) {
  const auto odd = tools / std::string("clips \xff\xfe");
  fake_tools(odd);
  const auto before = media::settings::generation.load();
  auto r = check_folder_job(data.path(), *job, odd, cancel);
  ASSERT_FALSE(r);
  const std::string said = "The folder name " + tools.path().string() +
                           "/clips \xEF\xBF\xBD\xEF\xBF\xBD has characters that are not valid text, so kivo-tools "
                           "can't remember it. Rename the folder, or choose another one.";
  EXPECT_EQ(r.error(), said);
  EXPECT_EQ(media::settings::save_media_settings(data.path(), odd.string()).error(), said);
  EXPECT_FALSE(std::filesystem::exists(data / "media.json"));
  EXPECT_EQ(media::settings::generation.load(), before);
}

TEST_F(SetupJobs, FindAndStatusCheck) {
  auto missing = find_job(data.path(), *job, cancel);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "FFmpeg isn't on this computer yet.");
  EXPECT_EQ(job->status().text, "Looking for FFmpeg");
  fake_tools(tools / "bin");
  EXPECT_TRUE(find_job(data.path(), *job, cancel));
  EXPECT_TRUE(status_check_job(data.path(), cancel));
}
