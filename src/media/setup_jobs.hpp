// Getting FFmpeg working from inside the program: the job bodies that install
// it with the system's package manager, check a folder the user picked, find
// it again and check it quietly for a tab's status line.
//
// Job bodies run on a job's worker thread; they draw nothing (the FFmpeg setup
// panel, media/panel/ffmpeg_setup.hpp, runs them as background jobs).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/blocking.hpp"
#include "core/result.hpp"
#include "media/ffmpeg.hpp"
#include "platform/installer.hpp"

namespace media::setup {

using media::ffmpeg::FfmpegTools;

// The download page the setup step links to, and its short name in messages.
inline constexpr std::string_view DOWNLOAD_SITE = "ffmpeg.org";
inline constexpr std::string_view DOWNLOAD_URL = "https://ffmpeg.org/download.html";

inline constexpr std::string_view install_progress_text =
    "Installing FFmpeg with the package manager. Confirm when the system asks for your password.";

// The plan for installing FFmpeg on a computer where this process has
// administrator rights or not and `find` finds programs; the second for this
// computer (see platform/installer.hpp).
platform::installer::Planned ffmpeg_install_plan(bool admin, const platform::installer::Finder& find);
platform::installer::Planned ffmpeg_install_plan();

// Each job works on the media.json of `data_dir`.

// Runs the plan to its end (cancelling ends it), then looks for FFmpeg again;
// without a plan, says why in a sentence.
core::Result<FfmpegTools> install_job(const std::filesystem::path& data_dir, core::blocking::JobState& job,
                                      const core::blocking::CancelToken& cancel,
                                      const platform::installer::Planned& plan = ffmpeg_install_plan(),
                                      std::string_view progress_text = install_progress_text);

// Checks the folder, then its "bin", and saves the one that holds FFmpeg as
// `ffmpegDir`. A media.json that cannot be read is reported and left alone.
core::Result<FfmpegTools> check_folder_job(const std::filesystem::path& data_dir, core::blocking::JobState& job,
                                           const std::filesystem::path& folder,
                                           const core::blocking::CancelToken& cancel,
                                           std::string_view progress_text = "Checking that folder");

core::Result<FfmpegTools> find_job(const std::filesystem::path& data_dir, core::blocking::JobState& job,
                                   const core::blocking::CancelToken& cancel,
                                   std::string_view progress_text = "Looking for FFmpeg");

core::Result<FfmpegTools> status_check_job(const std::filesystem::path& data_dir,
                                           const core::blocking::CancelToken& cancel);

}  // namespace media::setup
