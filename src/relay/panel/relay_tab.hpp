// The Relay tab: the relay page behind the shell's module interface.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "app/module.hpp"
#include "relay/panel/relay_page.hpp"

namespace relay::tab {

class RelayTab final : public app::Module {
 public:
  explicit RelayTab(const std::filesystem::path& data_folder,
                    std::shared_ptr<core::obs_settings::ObsUse> obs_use = nullptr)
      : page_(data_folder, std::move(obs_use)) {}

  std::string_view title() const override { return tool_title; }
  std::string_view description() const override { return module_description; }
  std::span<const app::SearchSection> search_sections() const override { return relay::tab::search_sections; }
  app::SaveState save_state() const override {
    return page_.has_unsaved_changes() ? app::SaveState::UnsavedChanges : app::SaveState::Clean;
  }
  bool has_unsaved_changes() const override { return page_.has_unsaved_changes(); }
  void ui(ui::Context& ctx) override { page_.ui(ctx); }
  void toolbar_ui(ui::Context& ctx) override { page_.toolbar(ctx); }
  void shutdown(ui::Context& ctx) override { page_.stop_on_exit(ctx); }
  std::vector<app::BackgroundStatus> background_status() const override;
  std::span<const app::SettingsFile> settings_files() const override;
  std::optional<std::string> validate_settings(std::string_view file, const nlohmann::json& value) const override;

  RelayPage& page() { return page_; }

 private:
  RelayPage page_;
};

}  // namespace relay::tab
