// The page of the OBS agent server ("OBS MCP"): what AI clients may do in OBS
// (saved the moment a toggle changes), how to add the server to an AI client,
// the tool catalog and the tail of the server's call log. The page never
// starts or calls the server; they meet only through obs-mcp.json and
// obs-mcp.log. UI thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/module.hpp"
#include "core/storage_areas.hpp"
#include "obs-mcp/config.hpp"
#include "ui/agent_client_setup.hpp"

namespace ui {
class Context;
}

namespace obs::panel {

inline constexpr std::string_view tool_title = "OBS MCP";
inline constexpr std::string_view module_id = "obs-mcp";
inline constexpr std::string_view log_file_name = "obs-mcp.log";

// The module's fixed answers, for the module object that wraps this page.
inline constexpr std::string_view module_description =
    "MCP server that lets LLM clients control OBS through obs-websocket.";
inline constexpr app::SearchSection search_sections[] = {
    {"Permissions", "AI control access"},
    {"Clients", "connection setup snippets"},
    {"Available tools", "reference tools"},
    {"Activity", "logs history"},
};

enum class Permission { outputs, remove, secrets };

class ObsMcpPanel {
 public:
  // Reads the permissions of `data_folder`'s obs-mcp.json; the snippets name
  // the agent server in `program_folder`.
  static ObsMcpPanel create_in(const std::filesystem::path& data_folder,
                               std::optional<std::filesystem::path> program_folder);

  // Draws the page and saves a changed permission.
  void ui(ui::Context& ctx);

  // Changes one permission and saves at once (what a click on its checkbox does).
  void set(Permission permission, bool allowed);
  // Writes the current permissions again; the save error is kept on failure.
  void save();
  // Back to the saved permissions; writes nothing.
  void revert();

  bool has_unsaved_changes() const { return current_ != saved_; }
  const obs_mcp::Config& current() const { return current_; }
  const obs_mcp::Config& saved() const { return saved_; }
  const std::optional<std::string>& load_error() const { return load_error_; }
  const std::optional<std::string>& save_error() const { return save_error_; }
  const std::filesystem::path& settings_path() const { return settings_path_; }

 private:
  std::filesystem::path settings_path_;
  ui::mcp::ClientSetup clients_;
  ui::mcp::CallLog call_log_;
  std::optional<std::string> load_error_;
  std::optional<std::string> save_error_;
  obs_mcp::Config current_;
  obs_mcp::Config saved_;
};

// The call log as a storage area of the data folder.
std::vector<core::storage::StorageArea> storage_areas_in(const std::filesystem::path& data_folder);

// The page's one-line summary of a catalog tool; empty for a name it does not know.
std::string_view page_line(std::string_view tool_name);

}  // namespace obs::panel
