#include "app_support.hpp"

#include "core/obs_settings.hpp"

namespace app_test {

std::unique_ptr<app::App> make_app(const DataFolder& data, std::optional<std::string> tab, bool open_wizard,
                                   app::Services services) {
  app::StartupData startup;
  startup.data_dir = data.path();
  startup.navigation = app::navigation::load_file(data / "navigation.json");
  startup.tab = tab;
  startup.open_wizard = open_wizard;
  return std::make_unique<app::App>(std::move(tab), open_wizard, std::move(startup), std::move(services));
}

}  // namespace app_test
