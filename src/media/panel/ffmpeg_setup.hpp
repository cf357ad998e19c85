// The FFmpeg setup panel: the check that runs the setup job bodies
// (media/setup_jobs.hpp) as background jobs, a tab's FFmpeg status line and
// the pieces of the FFmpeg setup step. UI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "media/setup_jobs.hpp"
#include "ui/job.hpp"

namespace ui {
class Context;
}

namespace media::panel {

using media::ffmpeg::FfmpegTools;
using media::setup::ffmpeg_install_plan;

// One place that shows an FFmpeg check (the setup step, a tab's status line).
// One run at a time; a start while one runs is ignored.
class FfmpegCheck {
 public:
  // Runs its jobs on the media.json of `data_dir`.
  FfmpegCheck(std::filesystem::path data_dir, std::string job_title);

  // Runs that end well leave the Activity list at once.
  void set_drop_when_done(bool drop);
  // Files later runs under this tool instead of the page being drawn.
  void set_tool(std::string tool);

  void find(::ui::Context& ctx);
  void check_folder(::ui::Context& ctx, std::filesystem::path folder);
  void install(::ui::Context& ctx, platform::installer::Planned plan = ffmpeg_install_plan());

  bool running() const;
  const std::string& status_text() const { return status_text_; }
  // The outcome of the last run, once.
  std::optional<core::Result<FfmpegTools>> take_result();

 private:
  std::filesystem::path data_dir_;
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
  explicit FfmpegStatus(std::filesystem::path data_dir);
  // Once per frame: takes a finished check, and starts one when the setting
  // changed or nothing is known yet.
  void poll(::ui::Context& ctx);
  bool checking() const { return job_.is_running(); }
  // None until the first check ended.
  const std::optional<core::Result<FfmpegTools>>& result() const { return result_; }

 private:
  std::filesystem::path data_dir_;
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

}  // namespace media::panel
