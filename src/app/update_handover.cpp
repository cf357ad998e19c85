#include "app/update_handover.hpp"

#include <atomic>

#include "platform/folders.hpp"
#include "platform/process.hpp"

namespace app::updates {
namespace {
std::atomic<bool> restart_after_exit{false};
}  // namespace

std::optional<int> hand_over_to_staged_update(const startup::CommandLine&, const std::filesystem::path&) {
  return std::nullopt;
}

void request_restart(bool restart) { restart_after_exit.store(restart); }
bool restart_requested() { return restart_after_exit.load(); }

void after_window_closed(const std::filesystem::path&) {
  if (!restart_after_exit.exchange(false)) return;
  // The new copy outlives this one: it starts on its own, with no arguments
  // and the same environment. A failure ends the step silently.
  auto program = platform::folders::executable_path();
  if (!program) return;
  (void)platform::process::spawn_detached({.program = *program});
}

}  // namespace app::updates
