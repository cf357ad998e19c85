// Where the self-updater joins start-up: before the window, a copy started
// by an installed launcher hands over to a verified staged update; after the
// window, a staged update may be installed, or the program started again.
// This build has no update store yet, so every copy starts itself and nothing
// is installed at exit.
#pragma once

#include <filesystem>
#include <optional>

#include "app/startup.hpp"

namespace app::updates {

// The exit status when this copy handed over to a staged update (and must
// end), or none when it starts its own window. `--safe-start` never hands over.
std::optional<int> hand_over_to_staged_update(const startup::CommandLine& command_line,
                                              const std::filesystem::path& data_dir);

// After the window closed: installs a staged update or restarts when asked.
void after_window_closed(const std::filesystem::path& data_dir);

// The process-wide request to start the program again once the window has
// closed (a staged settings restore applies at that start). Any thread.
void request_restart(bool restart);
bool restart_requested();

}  // namespace app::updates
