#include "relay/texts.hpp"

#include <fmt/format.h>

namespace relay::texts {

std::string rate(std::uint64_t bps) {
  if (bps < 1000000) return fmt::format("{} kb/s", bps / 1000);
  return fmt::format("{:.2f} Mb/s", static_cast<double>(bps) / 1000000.0);
}

std::string duration_seconds(std::uint64_t s) {
  if (s < 3600) return fmt::format("{}:{:02}", s / 60, s % 60);
  return fmt::format("{}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60);
}

std::string duration(std::chrono::nanoseconds elapsed) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  return duration_seconds(s < 0 ? 0 : static_cast<std::uint64_t>(s));
}

std::uint64_t retry_seconds(std::chrono::nanoseconds left) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(left).count();
  return (s < 0 ? 0 : static_cast<std::uint64_t>(s)) + 1;
}

std::string background_line(const Snapshot& snapshot) {
  if (snapshot.state == RelayState::stopped) return {};
  if (snapshot.state == RelayState::stopping) return "Stopping";
  if (!snapshot.status) return "Starting";
  const Status& st = *snapshot.status;
  if (!st.publisher) return fmt::format("Waiting for OBS on port {}", st.listen_address.port);
  std::size_t live = 0;
  for (const auto& d : st.destinations) live += d.state == DestinationState::live ? 1 : 0;
  std::string text = "Receiving " + rate(st.ingest_bitrate) + fmt::format(", live on {} of {}", live, st.destinations.size());
  for (const auto& d : st.destinations) {
    if (d.state == DestinationState::connecting) text += ", " + d.name + " connecting";
    if (d.state == DestinationState::retrying) text += ", " + d.name + " retrying";
  }
  return text;
}

}  // namespace relay::texts
