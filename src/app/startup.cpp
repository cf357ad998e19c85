#include "app/startup.hpp"

#include <cmath>

namespace app::startup {

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine out;
  for (const std::string& arg : args) {
    if (arg == "--safe-start") out.safe_start = true;
    if (arg == "--setup") out.setup = true;
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != "--tab") continue;
    if (i + 1 < args.size()) out.tab = args[i + 1];
    break;
  }
  return out;
}

std::array<int, 2> first_window_size(const navigation::Placement& placement) {
  auto size = navigation::usable_size(placement);
  if (!size) return default_window_size;
  return {static_cast<int>(std::lround((*size)[0])), static_cast<int>(std::lround((*size)[1]))};
}

bool use_obs_from(const core::Result<core::obs_settings::ObsSettings>& settings) {
  return settings ? settings->enabled : true;
}

}  // namespace app::startup
