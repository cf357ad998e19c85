#include "obs-mcp/panel/mcp_tab.hpp"

#include <optional>

#include "core/paths.hpp"

namespace obs {
namespace {

constexpr app::SettingsFile kSettingsFiles[] = {{obs_mcp::config_file_name, {}, {}}};

std::optional<std::filesystem::path> program_folder() {
  auto exe = core::paths::exe_dir();
  return exe ? std::optional<std::filesystem::path>(*exe) : std::nullopt;
}

}  // namespace

ObsMcpTab::ObsMcpTab(const std::filesystem::path& data_folder)
    : data_folder_(data_folder), panel_(panel::ObsMcpPanel::create_in(data_folder, program_folder())) {}

std::span<const app::SearchSection> ObsMcpTab::search_sections() const { return panel::search_sections; }

app::SaveState ObsMcpTab::save_state() const {
  return has_unsaved_changes() ? app::SaveState::UnsavedChanges : app::SaveState::Clean;
}

std::span<const app::SettingsFile> ObsMcpTab::settings_files() const { return kSettingsFiles; }

std::vector<app::StorageArea> ObsMcpTab::storage_areas() const { return panel::storage_areas_in(data_folder_); }

}  // namespace obs
