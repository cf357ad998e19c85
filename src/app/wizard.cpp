#include "app/wizard.hpp"

#include <imgui.h>

#include "app/app.hpp"
#include "app/layout.hpp"
#include "core/obs_settings.hpp"
#include "ui/context.hpp"
#include "ui/theme.hpp"

namespace app::setup {

SetupWizard::SetupWizard(std::filesystem::path data_dir, std::shared_ptr<core::obs_settings::ObsUse> obs_use,
                         std::vector<ModuleSummary> summaries)
    : data_dir_(std::move(data_dir)), obs_use_(std::move(obs_use)), summaries_(std::move(summaries)), pages_{"welcome", "obs", "first-tool"} {}

void SetupWizard::bar_ui(ui::Context& ctx, std::optional<Finished>& outcome) {
  if (ui::outlined_button(ctx, "Skip setup")) outcome = Finished{};
  ImGui::SameLine();
  ImGui::BeginDisabled(step_ == 0);
  if (ui::outlined_button(ctx, "Back")) --step_;
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (step_ + 1 < pages_.size()) {
    if (ui::outlined_button(ctx, "Next")) ++step_;
  } else if (!summaries_.empty()) {
    const std::string label = "Open " + std::string(summaries_[chosen_tool_].title);
    if (ui::outlined_button(ctx, label.c_str())) outcome = Finished{std::string(summaries_[chosen_tool_].title)};
  }
  ImGui::SameLine();
  ImGui::TextDisabled("Step %zu of %zu", step_ + 1, pages_.size());
}

void SetupWizard::page_ui(ui::Context& ctx, std::optional<Finished>&) {
  if (current_page() == "welcome") {
    ui::panel_title(ctx, "Welcome to kivo-tools");
    ImGui::TextWrapped(
        "kivo-tools gathers tools for streaming and editing in one window. Each tool is a tab; the tabs are "
        "grouped into Stream, Edit, Agents and Setup.");
    ImGui::Spacing();
    ImGui::TextWrapped("Settings are kept in this folder:");
    const std::string folder = data_dir_.string();
    strong_text(ctx, folder);
    ImGui::Spacing();
    ImGui::TextWrapped("You can open this wizard again from Help > Setup wizard.");
    return;
  }
  if (current_page() == "obs") {
    ui::panel_title(ctx, "Connect to OBS");
    if (!core::obs_settings::obs_in_use(obs_use_.get())) {
      ImGui::TextWrapped("OBS is turned off. Tabs that need it are hidden; turn on Use OBS in Settings to connect.");
      return;
    }
    ImGui::TextWrapped("In OBS, open Tools > WebSocket Server Settings, tick Enable WebSocket server and copy the "
                       "password shown there.");
    if (!obs_) {
      const auto stored = core::obs_settings::ObsSettings::load_file(data_dir_);
      obs_.emplace(ui::widgets::ObsSetupStep::from_stored(stored.value_or(core::obs_settings::ObsSettings{}),
                                                          {data_dir_, obs_use_}));
    }
    obs_->draw(ctx);
    return;
  }
  ui::panel_title(ctx, "Start with a tool");
  ImGui::TextWrapped("Choose the tool to open first.");
  for (std::size_t i = 0; i < summaries_.size(); ++i) {
    const std::string label(summaries_[i].title);
    if (ImGui::RadioButton(label.c_str(), chosen_tool_ == static_cast<int>(i))) chosen_tool_ = static_cast<int>(i);
    if (ImGui::IsItemHovered()) {
      const std::string description(summaries_[i].description);
      ImGui::SetTooltip("%s", description.c_str());
    }
  }
}

}  // namespace app::setup
