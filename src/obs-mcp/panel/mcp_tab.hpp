// The OBS MCP tab: the OBS agent server's page behind the shell's module
// interface. It reads obs-mcp.json when built, registers nothing, starts no
// thread and never starts the server. UI thread only.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "app/module.hpp"
#include "obs-mcp/panel/mcp_page.hpp"

namespace obs {

class ObsMcpTab final : public app::Module {
 public:
  // The permissions of `data_folder`'s obs-mcp.json; the snippets name the
  // agent server beside this program.
  explicit ObsMcpTab(const std::filesystem::path& data_folder);

  std::string_view title() const override { return panel::tool_title; }
  std::string_view description() const override { return panel::module_description; }
  std::span<const app::SearchSection> search_sections() const override;
  app::SaveState save_state() const override;
  bool has_unsaved_changes() const override { return panel_.has_unsaved_changes(); }
  bool needs_obs() const override { return true; }
  bool show_toolbar() const override { return false; }
  void ui(ui::Context& ctx) override { panel_.ui(ctx); }
  std::span<const app::SettingsFile> settings_files() const override;
  std::vector<app::StorageArea> storage_areas() const override;

  const panel::ObsMcpPanel& page() const { return panel_; }

 private:
  std::filesystem::path data_folder_;
  panel::ObsMcpPanel panel_;
};

}  // namespace obs
