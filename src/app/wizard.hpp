// The first-run setup wizard, as far as the window needs it now: a short
// welcome that says where settings live, the OBS connection, and the tool to
// start with.
// The shell draws it in place of the tab strip and page while it is open.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/catalogue.hpp"
#include "obs/panel/obs_connection.hpp"

namespace ui {
class Context;
}


namespace app::setup {

// The wizard ended; optionally with the title of the tab to show.
struct Finished {
  std::optional<std::string> tab;
};

class SetupWizard {
 public:
  SetupWizard(std::filesystem::path data_dir, std::shared_ptr<core::obs_settings::ObsUse> obs_use,
              std::vector<ModuleSummary> summaries);

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::vector<std::string>& pages() const { return pages_; }
  std::size_t step() const { return step_; }
  std::string_view current_page() const { return pages_[step_]; }

  // The navigation bar (Back, Next, Skip, Finish) in the bottom panel.
  void bar_ui(ui::Context& ctx, std::optional<Finished>& outcome);
  // The current page.
  void page_ui(ui::Context& ctx, std::optional<Finished>& outcome);

 private:
  std::filesystem::path data_dir_;
  std::shared_ptr<core::obs_settings::ObsUse> obs_use_;
  std::vector<ModuleSummary> summaries_;
  std::vector<std::string> pages_;
  std::size_t step_ = 0;
  int chosen_tool_ = 0;
  std::optional<ui::widgets::ObsSetupStep> obs_;  // made when its page is first shown
};

}  // namespace app::setup
