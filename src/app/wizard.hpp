// The setup wizard: whether OBS is used, getting OBS connected, getting
// FFmpeg, and a first task or tool. While it is open the shell draws it in
// place of the tab strip and the page: its navigation row in the bottom
// panel, its page in the central one. UI thread only; the OBS connection
// test and the FFmpeg check run as background jobs.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/catalogue.hpp"
#include "app/setup_checks.hpp"
#include "media/panel/ffmpeg_setup.hpp"
#include "obs/panel/obs_connection.hpp"

namespace ui {
class Context;
}

namespace app::setup {

// The wizard ended; optionally with the title of the tab to show.
struct Finished {
  std::optional<std::string> tab;
};

enum class WizardStep : std::uint8_t { welcome = 0, obs = 1, ffmpeg = 2, checks = 3 };

// The tools that talk to OBS, and those that run FFmpeg (exact titles).
inline constexpr std::array<std::string_view, 12> obs_tools = {
    "Deck", "Chat", "Clips", "Relay", "Titler", "Record", "Studio", "Events", "Effects", "OBS MCP", "Captions",
    "Kivo MCP"};
inline constexpr std::array<std::string_view, 8> ffmpeg_tools = {
    "Clips", "Relay", "Leveler", "Captions", "Re-encoder", "GIF Creator", "Voiceover Studio", "YouTube Downloader"};

// Welcome, then OBS when it is used, the task (if any) drives it and a tool
// of the build talks to OBS, then FFmpeg when the task (if any) needs it and
// a tool of the build runs it, then Checks.
std::vector<WizardStep> wizard_steps(bool uses_obs, std::optional<SetupTask> task,
                                     const std::vector<ModuleSummary>& tools);

// "Step 1 of 2" above a middle step (OBS, FFmpeg); none on Welcome and Checks.
std::optional<std::string> step_header(const std::vector<WizardStep>& steps, std::size_t index);

// The FFmpeg tools of the build in tool order: "Clips", "Clips and Relay",
// "Clips, Relay and Captions".
std::string ffmpeg_tool_names(const std::vector<ModuleSummary>& tools);

class SetupWizard {
 public:
  // Reads the use-OBS answer from obs.json (on when it cannot be read).
  SetupWizard(std::filesystem::path data_dir, std::shared_ptr<core::obs_settings::ObsUse> obs_use,
              std::vector<ModuleSummary> tools);

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::vector<WizardStep>& steps() const { return steps_; }
  std::size_t step() const { return step_; }
  WizardStep current() const { return steps_[step_]; }
  bool uses_obs() const { return uses_obs_; }
  std::optional<SetupTask> task;

  // The answer to "Do you use OBS Studio?", saved to obs.json at once; on a
  // failure the answer stays and the error is shown.
  void answer_obs(bool uses_obs);
  // The forward button ("Start", "Next", "Skip for now", "Finish") and "Back".
  void forward(std::optional<Finished>& outcome);
  void back();

  // The navigation row in the bottom panel.
  void bar_ui(ui::Context& ctx, std::optional<Finished>& outcome);
  // The current page.
  void page_ui(ui::Context& ctx, std::optional<Finished>& outcome);

  std::optional<std::string> obs_answer_error;

 private:
  void welcome_page(ui::Context& ctx);
  void obs_page(ui::Context& ctx);
  void ffmpeg_page(ui::Context& ctx);
  void checks_page(ui::Context& ctx, std::optional<Finished>& outcome);
  bool forward_is_next() const;

  std::filesystem::path data_dir_;
  std::shared_ptr<core::obs_settings::ObsUse> obs_use_;
  std::vector<ModuleSummary> tools_;
  std::vector<WizardStep> steps_;
  std::size_t step_ = 0;
  bool uses_obs_ = true;
  std::optional<ui::widgets::ObsSetupStep> obs_;  // made when its page is first shown
  std::optional<media::panel::FfmpegCheck> ffmpeg_;
  std::optional<core::Result<media::ffmpeg::FfmpegTools>> ffmpeg_result_;
  bool installing_ = false;
  std::string install_note_;
};

}  // namespace app::setup
