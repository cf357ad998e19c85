// The Settings page: the doors to the shell's windows, the OBS connection,
// the data folder and the installed modules.
#include <algorithm>

#include <imgui.h>

#include "app/layout.hpp"
#include "app/shell.hpp"
#include "app/shell_pages.hpp"
#include "app/version.hpp"
#include "core/paths.hpp"
#include "platform/desktop.hpp"
#include "platform/files.hpp"
#include "ui/context.hpp"
#include "ui/section_links.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace app::settings {
namespace {

constexpr SearchSection sections[] = {{"Display", "scale size text spacing accessibility"},
                                      {"Keyboard shortcuts", "keys remap bindings"},
                                      {"System-wide hotkeys", "global hotkey keyboard game mark replay"},
                                      {"Storage", "disk space cache models clear delete"},
                                      {"Updates", "version download automatic install restart"},
                                      {"Back up settings", "backup export move computer transfer"},
                                      {"Restore settings", "restore import backup earlier version"},
                                      {"Support report", "bug diagnostics logs crash version"},
                                      {"OBS", "connection password websocket"},
                                      {"Data folder", "settings location portable"},
                                      {"Installed modules", "tools features build"}};

// The windows behind the sections, by the request their owner takes.
struct Door {
  std::string_view section;
  std::string_view request;
  bool built;
};
constexpr Door doors[] = {{"Display", "workspace-options", true},
                          {"Keyboard shortcuts", "workspace-keys", true},
                          {"System-wide hotkeys", "open-hotkeys", true},
                          {"Storage", "open-storage", true},
                          {"Updates", "updates-open", false},
                          {"Back up settings", "open-backup", true},
                          {"Restore settings", "open-restore", true},
                          {"Support report", "open-report", true}};

const Door* door_of(std::string_view section) {
  for (const Door& door : doors)
    if (door.section == section) return &door;
  return nullptr;
}

void door_row(ui::Context& ctx, SettingsPage& page, std::initializer_list<std::string_view> sections) {
  bool first = true;
  for (std::string_view section : sections) {
    const Door& door = *door_of(section);
    const std::string label(section);
    wrap_next(ImGui::CalcTextSize(label.c_str()).x + 20, first);
    first = false;
    ImGui::BeginDisabled(!door.built);
    if (ui::outlined_button(ctx, label.c_str())) page.open_section(ctx, section);
    ImGui::EndDisabled();
    if (!door.built && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("Not part of this build yet.");
  }
}

// A collapsible section kept open or closed across frames; a navigation
// target naming it (or one of `aliases`) opens it and scrolls to it.
bool disclosure(ui::Context& ctx, std::string_view title, const std::string& header,
                std::initializer_list<std::string_view> aliases) {
  bool targeted = false;
  for (std::string_view name : aliases) targeted = targeted || ui::navigation::is_target(ctx, "Settings", name);
  if (targeted) ImGui::SetNextItemOpen(true);
  const std::string id = header + "###task-disclosure-" + std::string(title);
  const bool open = ImGui::CollapsingHeader(id.c_str());
  for (std::string_view name : aliases) ui::navigation::take_target(ctx, name, true);
  return open;
}

}  // namespace

SettingsPage::SettingsPage(std::filesystem::path data_dir, std::shared_ptr<core::obs_settings::ObsUse> obs_use,
                           std::vector<ModuleSummary> tools)
    : obs(ui::widgets::ObsConnectionPanel::create({data_dir, std::move(obs_use)})),
      data_dir_(std::move(data_dir)),
      tools_(std::move(tools)) {
  auto portable = core::paths::portable_data_dir();
  portable_ = portable && core::paths::same_components(*portable, data_dir_);
}

std::span<const SearchSection> SettingsPage::search_sections() const { return sections; }

void SettingsPage::open_section(ui::Context& ctx, std::string_view section) {
  if (const Door* door = door_of(section)) {
    shell::request_page_action(ctx, door->request);
    return;
  }
  Module::open_section(ctx, section);
}

SaveState SettingsPage::save_state() const {
  return obs.unchanged() ? SaveState::Clean : SaveState::UnsavedChanges;
}

void SettingsPage::ui(ui::Context& ctx) {
  door_row(ctx, *this, {"Display", "Keyboard shortcuts", "System-wide hotkeys"});
  door_row(ctx, *this, {"Storage", "Updates", "Back up settings", "Restore settings", "Support report"});

  ui::navigation::section_heading(ctx, "OBS");
  ui::navigation::take_target(ctx, "OBS", true);
  group_frame(ctx, frame_inner_width(), [&] {
    obs.poll();
    obs.draw(ctx);
  });
  ImGui::Dummy(ImVec2(0, 6));

  if (disclosure(ctx, "Data folder", "Data folder", {"Data folder"})) {
    const std::string folder = data_dir_.string();
    ImGui::TextWrapped("%s", folder.c_str());
    if (ui::outlined_button(ctx, "Open folder")) {
      if (auto ec = platform::files::create_folders(data_dir_, false)) {
        open_folder_error = platform::files::message(ec);
      } else if (auto started = platform::desktop::spawn_detached({"xdg-open", folder})) {
        open_folder_error = "xdg-open: " + platform::files::message(started);
      } else {
        open_folder_error.reset();
      }
    }
    ImGui::SameLine();
    ui::widgets::hint(ctx, "Settings, logs, caches and downloaded models of every tab.");
    if (portable_) {
      ImGui::SameLine();
      ImGui::TextUnformatted("Portable copy");
      ImGui::SameLine();
      ui::widgets::hint(ctx, "A file named portable next to kivo_tools keeps everything in this folder. Delete that "
                             "file to use your user folder instead.");
    }
    if (open_folder_error) ui::widgets::error_area(ctx, *open_folder_error);
  }

  // Only the tools whose own component is in this build: the others are
  // placeholders that contain none of the tool's code yet.
  std::vector<const ModuleSummary*> installed;
  for (const ModuleSummary& tool : tools_)
    if (tool.built) installed.push_back(&tool);
  const std::string header = "Installed modules \u00b7 " + std::to_string(installed.size()) + " modules";
  if (disclosure(ctx, "Installed modules", header, {"Installed modules", "Modules"})) {
    ImGui::TextUnformatted((std::string("kivo-tools ") + kVersion).c_str());
    ImGui::SameLine();
    ui::widgets::hint(ctx, "Tabs are chosen when kivo-tools is built. A build without a tab contains none of its "
                           "code. To build without the AI tools, leave the Agents rows out of src/app/tool_table.cpp "
                           "and run make build.");
    if (installed.empty()) ImGui::TextUnformatted("This build has no modules.");
    for (const ModuleSummary* tool : installed) {
      strong_text(ctx, tool->title);
      if (tool->needs_obs && !obs.place.in_use()) {
        ImGui::SameLine();
        ImGui::TextUnformatted("Needs OBS");
      }
      const std::string description(tool->description);
      ImGui::PushFont(ctx.fonts().small);
      ImGui::TextWrapped("%s", description.c_str());
      ImGui::PopFont();
      ImGui::Dummy(ImVec2(0, 4));
    }
  }
}

}  // namespace app::settings
