// The tabs of the build: the tools, their editor targets and the shell's own
// pages, built in tab order for the application object.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "app/catalogue.hpp"
#include "core/controls_files.hpp"

namespace app {

// One editor target a tool registers: where other tools and the file
// requests send it files.
struct EditorEntry {
  std::string_view tool;  // the tool's id
  std::string_view id;
  std::string_view label;
  std::vector<std::string> extensions;
  bool many = false;
};
// The build's editor targets in registration order.
const std::vector<EditorEntry>& editor_entries();

// A tool of the catalogue whose own component is not built yet; it keeps the
// files handed to its editor targets so the page can say what arrived.
class CatalogueTool : public PendingTool {
 public:
  CatalogueTool(const ModuleEntry& entry, std::filesystem::path data_dir,
                std::vector<std::shared_ptr<core::controls::files::EditorTarget>> editors);
  void background_update(ui::Context& ctx) override;
  void ui(ui::Context& ctx) override;

  const std::vector<std::filesystem::path>& received() const { return received_; }

 private:
  std::vector<std::shared_ptr<core::controls::files::EditorTarget>> editors_;
  std::vector<std::filesystem::path> received_;
};


// The shell's pages: Check setup, Connections, Settings.
std::unique_ptr<Module> make_check_setup_page(const std::filesystem::path& data_dir,
                                              std::shared_ptr<core::obs_settings::ObsUse> obs_use,
                                              std::vector<ModuleSummary> summaries);
std::unique_ptr<Module> make_connections_page(const std::filesystem::path& data_dir,
                                              std::shared_ptr<core::controls::ControlRegistry> registry);
std::unique_ptr<Module> make_settings_page(const std::filesystem::path& data_dir,
                                           std::shared_ptr<core::obs_settings::ObsUse> obs_use,
                                           std::vector<ModuleSummary> summaries);

}  // namespace app
