#include "obs/panel/mcp_tab.hpp"

#include <optional>

#include "core/paths.hpp"

namespace obs {
namespace {

constexpr app::SearchSection kSections[] = {
    {panel::search_sections[0].title, panel::search_sections[0].words},
    {panel::search_sections[1].title, panel::search_sections[1].words},
    {panel::search_sections[2].title, panel::search_sections[2].words},
    {panel::search_sections[3].title, panel::search_sections[3].words},
};
static_assert(std::size(kSections) == std::size(panel::search_sections));

constexpr app::SettingsFile kSettingsFiles[] = {{obs_mcp::config_file_name, {}, {}}};

std::optional<std::filesystem::path> program_folder() {
  auto exe = core::paths::exe_dir();
  return exe ? std::optional<std::filesystem::path>(*exe) : std::nullopt;
}

}  // namespace

ObsMcpTab::ObsMcpTab(const std::filesystem::path& data_folder)
    : data_folder_(data_folder), panel_(panel::ObsMcpPanel::create_in(data_folder, program_folder())) {}

std::span<const app::SearchSection> ObsMcpTab::search_sections() const { return kSections; }

app::SaveState ObsMcpTab::save_state() const {
  return has_unsaved_changes() ? app::SaveState::UnsavedChanges : app::SaveState::Clean;
}

std::span<const app::SettingsFile> ObsMcpTab::settings_files() const { return kSettingsFiles; }

std::vector<app::StorageArea> ObsMcpTab::storage_areas() const { return panel::storage_areas_in(data_folder_); }

}  // namespace obs
