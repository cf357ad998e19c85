#include "app_support.hpp"

#include "core/obs_settings.hpp"

namespace app_test {

DataFolder::DataFolder() : env_("KIVO_TOOLS_DATA_DIR", dir_.path().string()) {
  core::obs_settings::set_obs_in_use(true);
}

DataFolder::~DataFolder() { core::obs_settings::set_obs_in_use(true); }

std::unique_ptr<app::App> make_app(std::optional<std::string> tab, bool open_wizard) {
  app::StartupData startup;
  startup.navigation = app::navigation::load();
  startup.tab = tab;
  startup.open_wizard = open_wizard;
  return std::make_unique<app::App>(std::move(tab), open_wizard, std::move(startup));
}

}  // namespace app_test
