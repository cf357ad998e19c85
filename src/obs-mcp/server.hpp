// The OBS agent server program: its tool server for the agent-protocol loop
// and its entry (command line, session, `--check`, the loop).
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/mcp_server.hpp"
#include "obs-mcp/session.hpp"

namespace obs_mcp {

inline constexpr std::string_view kVersion = "0.9.11";
inline constexpr std::string_view kInstructions =
    "Controls OBS Studio through obs-websocket 5. Start with obs_status. obs_request and obs_batch reach every "
    "obs-websocket request; look up names and fields with obs_api. Use obs_scene and obs_audio to read state, "
    "obs_screenshot to check visual results, and obs_animate for timed motion, fades and transitions. The user's "
    "permission settings may refuse output control, removal or secrets.";

// The nine OBS tools behind the loop; calls go to the dispatcher with the session.
class ObsToolServer final : public core::mcp::ToolServer {
 public:
  explicit ObsToolServer(std::shared_ptr<session::Session> session) : session_(std::move(session)) {}
  core::mcp::ServerInfo info() const override;
  std::span<const core::mcp::Tool> tools() const override;
  std::optional<core::mcp::ToolOutput> call(std::string_view name, nlohmann::json arguments) override;

 private:
  std::shared_ptr<session::Session> session_;
};

// The data folder's obs-mcp.json.
std::filesystem::path settings_path(const std::filesystem::path& data_folder);

// The usage text, naming the default settings path.
std::string usage(const std::filesystem::path& default_settings);

// The program: `args` without the program name; the exit status (0, 1 or 2).
int main(std::span<const std::string> args, const std::filesystem::path& default_settings);

}  // namespace obs_mcp
