// Getting FFmpeg working from inside the program: the job bodies that install
// it with the system's package manager, check a folder the user picked, find
// it again and check it quietly for a tab's status line; the check that runs
// them as background jobs; and the pieces of the FFmpeg setup step.
//
// Job bodies run on a job's worker thread; `FfmpegCheck` and the drawing
// functions belong to the UI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/blocking.hpp"
#include "core/result.hpp"
#include "media/ffmpeg.hpp"
#include "ui/job.hpp"

namespace ui {
class Context;
}

namespace media::ui {

using media::ffmpeg::FfmpegTools;

// The download page the setup step links to, and its short name in messages.
inline constexpr std::string_view DOWNLOAD_SITE = "ffmpeg.org";
inline constexpr std::string_view DOWNLOAD_URL = "https://ffmpeg.org/download.html";

inline constexpr std::string_view install_progress_text =
    "Installing FFmpeg with the package manager. Confirm when the system asks for your password.";

// How FFmpeg gets installed on this computer.
struct Installer {
  std::vector<std::string> argv;  // empty: this user has no way to get the rights
  bool asks_for_rights = false;   // through pkexec, whose 126 and 127 mean the rights were refused
};
// apt-get as root, through pkexec for others, else none.
Installer system_installer();

// Runs the installer to its end (no time limit, not stopped by cancelling:
// a package manager must not be killed half-way), then looks for FFmpeg again.
core::Result<FfmpegTools> install_job(core::blocking::JobState& job, const core::blocking::CancelToken& cancel,
                                      const Installer& installer = system_installer(),
                                      std::string_view progress_text = install_progress_text);

// Checks the folder, then its "bin", and saves the one that holds FFmpeg as
// `ffmpegDir`. A media.json that cannot be read is reported and left alone.
core::Result<FfmpegTools> check_folder_job(core::blocking::JobState& job, const std::filesystem::path& folder,
                                           const core::blocking::CancelToken& cancel,
                                           std::string_view progress_text = "Checking that folder");

core::Result<FfmpegTools> find_job(core::blocking::JobState& job, const core::blocking::CancelToken& cancel,
                                   std::string_view progress_text = "Looking for FFmpeg");

core::Result<FfmpegTools> status_check_job(const core::blocking::CancelToken& cancel);

// One place that shows an FFmpeg check (the setup step, a tab's status line).
// One run at a time; a start while one runs is ignored.
class FfmpegCheck {
 public:
  explicit FfmpegCheck(std::string job_title);

  // Runs that end well leave the Activity list at once.
  void set_drop_when_done(bool drop);
  // Files later runs under this tool instead of the page being drawn.
  void set_tool(std::string tool);

  void find(::ui::Context& ctx);
  void check_folder(::ui::Context& ctx, std::filesystem::path folder);
  void install(::ui::Context& ctx, Installer installer = system_installer());

  bool running() const;
  const std::string& status_text() const { return status_text_; }
  // The outcome of the last run, once.
  std::optional<core::Result<FfmpegTools>> take_result();

 private:
  ::ui::job::JobHandle<FfmpegTools> find_;
  ::ui::job::JobHandle<FfmpegTools> folder_;
  ::ui::job::JobHandle<FfmpegTools> install_;
  std::string status_text_;
};

// A tab's FFmpeg status line: keeps the last located FFmpeg (or why there is
// none) and locates again, quietly in the background, whenever media.json was
// saved since.
class FfmpegStatus {
 public:
  FfmpegStatus();
  // Once per frame: takes a finished check, and starts one when the setting
  // changed or nothing is known yet.
  void poll(::ui::Context& ctx);
  bool checking() const { return job_.is_running(); }
  // None until the first check ended.
  const std::optional<core::Result<FfmpegTools>>& result() const { return result_; }

 private:
  ::ui::job::JobHandle<FfmpegTools> job_;
  std::optional<core::Result<FfmpegTools>> result_;
  std::uint64_t generation_ = 0;
  std::uint64_t started_under_ = 0;
};

// "Already have FFmpeg?" with "Choose its folder", which starts the folder test.
void show_choose_ffmpeg_folder(FfmpegCheck& check, ::ui::Context& ctx);
// "Found FFmpeg <version>. Nothing else to do here." with the program's path.
void show_found_ffmpeg(const FfmpegTools& tools, ::ui::Context& ctx);
void show_ffmpeg_download_hint(::ui::Context& ctx);
void show_busy_text(std::string_view text, ::ui::Context& ctx);

}  // namespace media::ui
