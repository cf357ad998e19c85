#include "app/wizard.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>

#include "app/layout.hpp"
#include "app/shell_pages.hpp"
#include "core/obs_settings.hpp"
#include "ui/context.hpp"
#include "ui/fields.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace app::setup {
namespace {

template <std::size_t N>
bool any_of_titles(const std::vector<ModuleSummary>& tools, const std::array<std::string_view, N>& titles) {
  return std::any_of(tools.begin(), tools.end(), [&](const ModuleSummary& tool) {
    return std::find(titles.begin(), titles.end(), tool.title) != titles.end();
  });
}

bool is_middle(WizardStep step) { return step == WizardStep::obs || step == WizardStep::ffmpeg; }

bool tool_in_build(const std::vector<ModuleSummary>& tools, std::string_view title) {
  return std::any_of(tools.begin(), tools.end(), [&](const ModuleSummary& tool) { return tool.title == title; });
}

// The navigation buttons are at least 96 by 28 points.
bool nav_button(ui::Context& ctx, const char* label, bool emphasised) {
  if (emphasised) return ui::fields::primary_button(ctx, label).clicked;
  const float width = std::max(96.0f, ImGui::CalcTextSize(label).x + 2 * ImGui::GetStyle().FramePadding.x);
  return ui::outlined_button(ctx, label, ImVec2(width, 28));
}

}  // namespace

std::vector<WizardStep> wizard_steps(bool uses_obs, std::optional<SetupTask> task,
                                     const std::vector<ModuleSummary>& tools) {
  std::vector<WizardStep> steps{WizardStep::welcome};
  const bool obs_task = !task || *task == task_deck || *task == task_relay || *task == task_record ||
                        *task == task_effects;
  if (uses_obs && obs_task && any_of_titles(tools, obs_tools)) steps.push_back(WizardStep::obs);
  const bool ffmpeg_task = !task || !(*task == task_deck || *task == task_record || *task == task_effects ||
                                      *task == task_social);
  if (ffmpeg_task && any_of_titles(tools, ffmpeg_tools)) steps.push_back(WizardStep::ffmpeg);
  steps.push_back(WizardStep::checks);
  return steps;
}

std::optional<std::string> step_header(const std::vector<WizardStep>& steps, std::size_t index) {
  if (index >= steps.size() || !is_middle(steps[index])) return std::nullopt;
  const auto middle = static_cast<std::size_t>(std::count_if(steps.begin(), steps.end(), is_middle));
  const auto position = static_cast<std::size_t>(std::count_if(steps.begin(), steps.begin() + index, is_middle)) + 1;
  return fmt::format("Step {} of {}", position, middle);
}

std::string ffmpeg_tool_names(const std::vector<ModuleSummary>& tools) {
  std::vector<std::string_view> names;
  for (const ModuleSummary& tool : tools)
    if (std::find(ffmpeg_tools.begin(), ffmpeg_tools.end(), tool.title) != ffmpeg_tools.end())
      names.push_back(tool.title);
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

SetupWizard::SetupWizard(std::filesystem::path data_dir, std::shared_ptr<core::obs_settings::ObsUse> obs_use,
                         std::vector<ModuleSummary> tools)
    : data_dir_(std::move(data_dir)), obs_use_(std::move(obs_use)), tools_(std::move(tools)) {
  auto stored = core::obs_settings::ObsSettings::load_file(data_dir_);
  uses_obs_ = stored ? stored->enabled : true;
  steps_ = wizard_steps(uses_obs_, task, tools_);
}

void SetupWizard::answer_obs(bool uses_obs) {
  if (uses_obs == uses_obs_) return;
  if (auto saved = core::obs_settings::set_obs_enabled(data_dir_, uses_obs, obs_use_.get()); !saved) {
    obs_answer_error = saved.error();
    return;
  }
  uses_obs_ = uses_obs;
  obs_answer_error.reset();
  if (!uses_obs && task && (*task == task_record || *task == task_effects)) task.reset();
  steps_ = wizard_steps(uses_obs_, task, tools_);
  step_ = std::min(step_, steps_.size() - 1);
}

bool SetupWizard::forward_is_next() const {
  switch (current()) {
    case WizardStep::obs: return obs_ && obs_->outcome && obs_->outcome->has_value();
    case WizardStep::ffmpeg: return ffmpeg_result_ && ffmpeg_result_->has_value();
    default: return false;
  }
}

void SetupWizard::forward(std::optional<Finished>& outcome) {
  switch (current()) {
    case WizardStep::welcome:
      steps_ = wizard_steps(uses_obs_, task, tools_);
      ++step_;
      break;
    case WizardStep::checks: outcome = Finished{}; break;
    default: ++step_; break;
  }
  step_ = std::min(step_, steps_.size() - 1);
}

void SetupWizard::back() {
  if (step_ > 0) --step_;
}

void SetupWizard::bar_ui(ui::Context& ctx, std::optional<Finished>& outcome) {
  ImGui::Dummy(ImVec2(0, 6));
  bool go = false;
  switch (current()) {
    case WizardStep::welcome: go = nav_button(ctx, "Start", true); break;
    case WizardStep::checks: go = nav_button(ctx, "Finish", true); break;
    default: go = forward_is_next() ? nav_button(ctx, "Next", true) : nav_button(ctx, "Skip for now", false); break;
  }
  ImGui::SameLine();
  if (current() == WizardStep::welcome) {
    if (nav_button(ctx, "Skip setup", false)) outcome = Finished{};
  } else if (nav_button(ctx, "Back", false)) {
    back();
    return;
  }
  if (go) forward(outcome);
  ImGui::Dummy(ImVec2(0, 6));
}

void SetupWizard::page_ui(ui::Context& ctx, std::optional<Finished>& outcome) {
  const float width = std::min(ImGui::GetContentRegionAvail().x, 560.0f);
  ImGui::BeginChild("wizard-scroll", ImVec2(0, 0), false);
  ImGui::Dummy(ImVec2(0, 12));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::BeginGroup();
  if (auto header = step_header(steps_, step_)) weak_text(ctx, *header);
  switch (current()) {
    case WizardStep::welcome: welcome_page(ctx); break;
    case WizardStep::obs: obs_page(ctx); break;
    case WizardStep::ffmpeg: ffmpeg_page(ctx); break;
    case WizardStep::checks: checks_page(ctx, outcome); break;
  }
  ImGui::EndGroup();
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0, 12));
  ImGui::EndChild();
}

void SetupWizard::welcome_page(ui::Context& ctx) {
  ui::panel_title(ctx, "Welcome to kivo-tools");
  if (any_of_titles(tools_, obs_tools)) {
    ImGui::BeginGroup();
    ImGui::TextUnformatted("Do you use OBS Studio?");
    ui::widgets::hint(ctx, "No hides the tabs that only work with OBS and leaves OBS out of setup. Change it later in "
                           "Settings.");
    if (ImGui::RadioButton("Yes", uses_obs_)) answer_obs(true);
    if (ImGui::RadioButton("No, I use another app or none", !uses_obs_)) answer_obs(false);
    if (obs_answer_error) ui::widgets::error_area(ctx, *obs_answer_error);
    ImGui::EndGroup();
    ImGui::Dummy(ImVec2(0, 6));
  }
  const std::vector<SetupTask> tasks = offered_tasks(tools_, uses_obs_);
  if (!tasks.empty()) {
    ImGui::TextUnformatted("Choose a task");
    for (SetupTask t : tasks) {
      const std::string label(task_label(t, uses_obs_));
      if (ImGui::Selectable(label.c_str(), task == t) && task != t) task = t;
    }
    if (task) {
      const std::string how(task_hint(*task, uses_obs_));
      ImGui::TextWrapped("%s", how.c_str());
    }
  }
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::TextUnformatted("This only takes a few minutes. Here's what we'll do:");
  ImGui::Dummy(ImVec2(0, 4));
  int number = 1;
  for (WizardStep s : steps_) {
    if (s == WizardStep::obs) ui::widgets::numbered_step(ctx, number++, {"Install OBS Studio if needed, then connect it."});
    if (s == WizardStep::ffmpeg) ui::widgets::numbered_step(ctx, number++, {"Make sure FFmpeg is on this computer."});
  }
  ui::widgets::numbered_step(ctx, number, {"Pick a tool to start with."});
  ImGui::Dummy(ImVec2(0, 8));
  ImGui::TextWrapped("You can skip any step. To come back here later, open Help > Setup wizard.");
}

void SetupWizard::obs_page(ui::Context& ctx) {
  ui::panel_title(ctx, "Get and connect OBS");
  ImGui::Dummy(ImVec2(0, 6));
  if (!obs_) {
    const auto stored = core::obs_settings::ObsSettings::load_file(data_dir_);
    obs_.emplace(ui::widgets::ObsSetupStep::from_stored(stored.value_or(core::obs_settings::ObsSettings{}),
                                                        {data_dir_, obs_use_}));
  }
  ImGui::TextWrapped("Most of these tools need to talk to OBS Studio. OBS has a setting that lets other apps do that, "
                     "and it's off at first. Here's how to turn it on.");
  ImGui::Dummy(ImVec2(0, 8));
  ui::widgets::numbered_step(ctx, 1, {"Open OBS Studio."});
  ui::widgets::numbered_step(ctx, 2, {"In the menu at the top of OBS, click ", "Tools", ", then ",
                                      "WebSocket Server Settings", "."});
  ui::widgets::numbered_step(ctx, 3, {"Check ", "Enable WebSocket server", " and click ", "Apply", "."});
  ui::widgets::numbered_step(ctx, 4, {"Click ", "Show Connect Info", ", then click ", "Copy", " next to Server Password."});
  ui::widgets::numbered_step(ctx, 5, {"Paste it here and click ", "Connect", "."});
  ImGui::Dummy(ImVec2(0, 8));
  obs_->draw(ctx);
}

void SetupWizard::ffmpeg_page(ui::Context& ctx) {
  ui::panel_title(ctx, "Get FFmpeg");
  ImGui::Dummy(ImVec2(0, 6));
  if (!ffmpeg_) ffmpeg_.emplace(data_dir_, "FFmpeg setup");
  ImGui::TextWrapped("%s use a free program called FFmpeg to open and save video and audio. It doesn't come with "
                     "kivo-tools, so you may need to get it once.",
                     ffmpeg_tool_names(tools_).c_str());
  ImGui::Dummy(ImVec2(0, 8));
  if (auto result = ffmpeg_->take_result()) {
    ffmpeg_result_ = std::move(*result);
    installing_ = false;
  }
  if (!ffmpeg_result_ && !ffmpeg_->running()) ffmpeg_->find(ctx);

  if (installing_ && ffmpeg_->running()) {
    media::panel::show_busy_text(install_note_, ctx);
  } else if (!ffmpeg_result_ || ffmpeg_->running()) {
    media::panel::show_busy_text(ffmpeg_->status_text().empty() ? "Looking for FFmpeg" : ffmpeg_->status_text(), ctx);
  } else if (*ffmpeg_result_) {
    media::panel::show_found_ffmpeg(**ffmpeg_result_, ctx);
  } else {
    ui::widgets::error_area(ctx, ffmpeg_result_->error());
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::TextWrapped("The easiest way is to let kivo-tools install it with your system's package manager. Click "
                       "Install FFmpeg; if it asks for your password, enter it. This page updates by itself when it's "
                       "done.");
    if (ui::outlined_button(ctx, "Install FFmpeg")) {
      install_note_ = "Installing FFmpeg with your package manager.";
      installing_ = true;
      ffmpeg_->install(ctx);
    }
    ImGui::Dummy(ImVec2(0, 4));
    media::panel::show_ffmpeg_download_hint(ctx);
    ImGui::Dummy(ImVec2(0, 8));
    media::panel::show_choose_ffmpeg_folder(*ffmpeg_, ctx);
    if (ui::outlined_button(ctx, "Check again")) ffmpeg_->find(ctx);
  }
}

void SetupWizard::checks_page(ui::Context& ctx, std::optional<Finished>& outcome) {
  ui::panel_title(ctx, "Setup checks");
  if (task) {
    const std::string how(task_hint(*task, uses_obs_));
    ImGui::TextWrapped("%s", how.c_str());
    const std::string tool(task_tool(*task));
    if (tool_in_build(tools_, tool)) {
      if (ui::outlined_button(ctx, ("Open " + tool).c_str())) outcome = Finished{tool};
    } else {
      ImGui::TextWrapped("This edition does not contain %s", tool.c_str());
    }
  }
  if (ui::outlined_button(ctx, "Run task checks")) {
    if (task) put_check_request(ctx, *task);
    outcome = Finished{"Check setup"};
  }
  if (ui::outlined_button(ctx, "Connect provider accounts")) outcome = Finished{"Connections"};
}

}  // namespace app::setup
