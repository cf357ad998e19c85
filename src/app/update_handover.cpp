#include "app/update_handover.hpp"

namespace app::updates {

std::optional<int> hand_over_to_staged_update(const startup::CommandLine&, const std::filesystem::path&) {
  return std::nullopt;
}

void after_window_closed(const std::filesystem::path&) {}

}  // namespace app::updates
