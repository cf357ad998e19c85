// The Check setup page: pick a setup task, run its checks, read the results.
#include <algorithm>

#include <imgui.h>

#include "app/layout.hpp"
#include "app/shell_pages.hpp"
#include "platform/desktop.hpp"
#include "ui/context.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace app::setup {
namespace {

bool is_warning(std::string_view line) { return line.starts_with("Missing") || line.starts_with("Needs setup"); }

void link(ui::Context& ctx, const char* label, std::string_view url) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(ctx.theme().hyperlink));
  ImGui::TextUnformatted(label);
  ImGui::PopStyleColor();
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (ImGui::IsItemClicked()) (void)platform::desktop::spawn_detached({"xdg-open", std::string(url)});
}

}  // namespace

void put_check_request(ui::Context& ctx, SetupTask task) { ctx.set(ui::fixed_id(check_request_key), task); }

CheckSetupPage::CheckSetupPage(std::filesystem::path data_dir, std::shared_ptr<core::obs_settings::ObsUse> obs_use,
                               std::vector<ModuleSummary> tools)
    : place(check_place(data_dir)), obs_use_(std::move(obs_use)), tools_(std::move(tools)) {}

void CheckSetupPage::poll_result() {
  auto result = job_.take_result();
  if (!result) return;
  if (*result) {
    results = std::move(**result);
  } else {
    results = {result->error()};
  }
}

void CheckSetupPage::start_check(ui::Context& ctx, bool obs) {
  results.clear();
  if (job_.is_running()) return;
  ui::job::spawn_with_state(job_, ctx,
                            [task = selected, tools = tools_, obs, place = place](
                                const std::shared_ptr<core::blocking::JobState>& state,
                                const core::blocking::CancelToken& token) {
                              state->set_progress(std::nullopt, "Checking setup");
                              return check_tools(task, tools, obs, place, *state, token);
                            });
}

std::vector<SetupTask> CheckSetupPage::begin_frame() {
  poll_result();
  const std::vector<SetupTask> offered = offered_tasks(tools_, obs_use_->in_use());
  if (!job_.is_running() && !offered.empty() && std::find(offered.begin(), offered.end(), selected) == offered.end()) {
    selected = offered.front();
    results.clear();
  }
  return offered;
}

void CheckSetupPage::toolbar_ui(ui::Context& ctx) {
  const std::vector<SetupTask> offered = begin_frame();
  const bool running = job_.is_running();
  ImGui::BeginDisabled(offered.empty() || running);
  if (ui::outlined_button(ctx, "Run checks")) start_check(ctx, obs_use_->in_use());
  ImGui::EndDisabled();
  if (running) {
    ImGui::SameLine();
    if (ui::outlined_button(ctx, "Cancel")) job_.cancel();
    const auto status = job_.state()->status();
    spinner();
    ImGui::SameLine();
    weak_text(ctx, status.text);
    job_.keep_repainting(ctx);
  }
}

void CheckSetupPage::ui(ui::Context& ctx) {
  const std::vector<SetupTask> offered = begin_frame();
  const bool obs = obs_use_->in_use();
  if (offered.empty()) {
    ImGui::TextUnformatted("This build has no tools with setup checks.");
    return;
  }
  if (!job_.is_running()) {
    if (auto request = ctx.take<SetupTask>(ui::fixed_id(check_request_key))) {
      if (std::find(offered.begin(), offered.end(), *request) != offered.end()) {
        selected = *request;
        results.clear();
        start_check(ctx, obs);
      }
    }
  }
  const float width = frame_inner_width();
  group_frame(ctx, width, [&] {
    ui::panel_title(ctx, "Task");
    const bool running = job_.is_running();
    ImGui::BeginDisabled(running);
    ImGui::SetNextItemWidth(std::min(ImGui::GetContentRegionAvail().x, 380.0f));
    const std::string current(task_label(selected, obs));
    if (ImGui::BeginCombo("##task", current.c_str())) {
      for (SetupTask task : offered) {
        const std::string label(task_label(task, obs));
        if (ImGui::Selectable(label.c_str(), task == selected) && task != selected) {
          selected = task;
          results.clear();
        }
      }
      ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    const std::string hint(task_hint(selected, obs));
    ImGui::TextWrapped("%s", hint.c_str());
    if (selected == task_effects) link(ctx, "OBS ShaderFilter releases", shader_filter_releases);
    if (selected == task_record) link(ctx, "Source Record releases", source_record_releases);
  });
  ImGui::Dummy(ImVec2(0, 6));
  if (!results.empty()) {
    group_frame(ctx, width, [&] {
      ui::panel_title(ctx, "Results");
      for (const std::string& line : results) {
        if (is_warning(line)) {
          warning_text(ctx, line);
        } else {
          ImGui::TextWrapped("%s", line.c_str());
        }
      }
    });
  }
  job_.keep_repainting(ctx);
}

}  // namespace app::setup
