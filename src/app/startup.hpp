// The start-up decisions of the graphical program, kept apart from `main` so
// they can be tested as tables: the command line, the window's first size and
// the use-OBS switch.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/navigation_file.hpp"
#include "core/obs_settings.hpp"
#include "core/result.hpp"

namespace app::startup {

struct CommandLine {
  bool safe_start = false;         // start this copy, launch no staged update
  bool setup = false;              // open the setup wizard
  std::optional<std::string> tab = std::nullopt;  // the first tab's title as typed
  bool operator==(const CommandLine&) const = default;
};

// `args` includes the program path first. Switches are matched whole and
// case-sensitively; `--safe-start` and `--setup` anywhere (program path
// included), `--tab` only after the program path, first occurrence only.
CommandLine parse_command_line(const std::vector<std::string>& args);

inline constexpr std::array<int, 2> default_window_size = {760, 700};
inline constexpr std::array<int, 2> min_window_size = {480, 360};

// The inner size the window opens with: the saved one when usable, else 760 x 700.
std::array<int, 2> first_window_size(const navigation::Placement& placement);

// The use-OBS switch from reading obs.json: its choice, or on when unreadable.
bool use_obs_from(const core::Result<core::obs_settings::ObsSettings>& settings);

}  // namespace app::startup
