#include "relay/panel/relay_tab.hpp"

#include <nlohmann/json.hpp>

#include "relay/texts.hpp"

namespace relay::tab {
namespace {

// Destination keys are secrets in a settings backup; the ingest key is left
// out of it (a restored file gets a new one).
constexpr std::string_view kSecret[] = {"/destinations/*/key"};
constexpr std::string_view kRemoved[] = {"/ingestKey"};
constexpr app::SettingsFile kSettingsFiles[] = {{"relay.json", kSecret, kRemoved}};

}  // namespace

std::span<const app::SettingsFile> RelayTab::settings_files() const { return kSettingsFiles; }

std::vector<app::BackgroundStatus> RelayTab::background_status() const {
  const Snapshot snapshot = page_.relay()->snapshot();
  if (snapshot.state == RelayState::stopped) return {};
  // Closing the window must wait until every destination's stream ended.
  return {{"Stream relay", texts::background_line(snapshot), true, false}};
}

std::optional<std::string> RelayTab::validate_settings(std::string_view, const nlohmann::json& value) const {
  auto read = Config::from_value(value);
  if (!read) return read.error();
  return std::nullopt;
}

}  // namespace relay::tab
