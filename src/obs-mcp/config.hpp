// The OBS agent server's permissions, "obs-mcp.json" in the data folder. The
// OBS MCP page writes it the moment a permission changes; the server reads it
// again before each tool call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/obs_settings.hpp"
#include "core/result.hpp"

namespace obs_mcp {

inline constexpr const char* config_file_name = "obs-mcp.json";

struct Config {
  bool allow_outputs = false;  // start/stop stream, recording, replay buffer, virtual camera, captions
  bool allow_remove = true;    // delete scenes, sources, filters, profiles
  bool allow_secrets = false;  // read and change stream keys

  // One JSON object; keys in any order, unknown ones ignored, missing ones
  // default. A key given twice or a value that is not a boolean is an error.
  static core::Result<Config> parse(std::string_view text);
  // Reads the file; a missing file gives nullopt-like defaults through `missing`,
  // a file over core::storage::kMaxSettingsBytes the error "<path>: the file is too large".
  struct Read;
  static Read read_file(const std::filesystem::path& path);

  // Two-space indentation, keys in the order allowOutputs, allowRemove,
  // allowSecrets, one line feed at the end.
  std::string to_text() const;
  // The same three keys first, then every other member of `existing` (the
  // file's text) in its order, when that text is a JSON object; otherwise
  // `to_text()`. The OBS address and password the agent server may take from
  // this file survive a change of permissions.
  std::string to_text_keeping(std::string_view existing) const;
  // Writes the permissions, keeping the file's other members (above). The
  // file may hold the OBS password, so it is written owner-only.
  core::Status write_file(const std::filesystem::path& path) const;

  bool operator==(const Config&) const = default;
};

struct Config::Read {
  Config config;                // the defaults when the file is missing or broken
  bool missing = false;
  std::optional<std::string> error;  // "<path>: <reason>" when it could not be read
};

}  // namespace obs_mcp

namespace obs_mcp::session {
struct Connection;
}

// The agent server's side of the settings: the permission gate for requests
// that come from agents, and the settings state that every tool call
// refreshes when obs-mcp.json or obs.json changed.
namespace obs_mcp::config {

using core::obs_settings::ObsSettings;

inline constexpr std::string_view kObsOffText = "OBS is turned off in kivo-tools. Turn on Use OBS in Settings to use it.";

// Nothing when the request may be sent, else the refusal sentence ("<type>
// is blocked: <what> is disabled in kivo-tools (OBS MCP tab, Permissions).",
// or a rejection of a redaction marker or of a screenshot over an existing
// file). Looks at the file system for SaveSourceScreenshot only; any thread.
std::optional<std::string> gate_request(const Config& permissions, std::string_view request_type,
                                        const nlohmann::json* request_data);

// A file's modification time as seen at the last load.
struct Stamp {
  bool present = false;
  std::int64_t modified_ns = 0;
  bool operator==(const Stamp&) const = default;
  static Stamp of(const std::filesystem::path& path);
};

// Guarded by the session's settings lock.
struct SettingsState {
  // Usable connection settings (OBS use on, environment applied), or why OBS
  // cannot be used.
  ObsSettings connection;
  std::optional<std::string> connection_error;
  Stamp permissions_stamp;
  Stamp obs_stamp;
  std::shared_ptr<const session::Connection> obs;  // the open OBS connection, if any
  Config permissions;
  bool loaded = false;
};

// Refreshes `state` when either file changed since the last load (or
// nothing was loaded yet). Failure: "<permissions path>: <fault>", the state
// left as it was. Texts about a broken file name the path, the fault and its
// place, never the values in it (the files hold the OBS password).
core::Status load(const std::filesystem::path& permissions_path, SettingsState& state);

// A settings reader's message without the values it quotes: the JSON
// reader's "; last read: '...'" token and the value in "invalid type: ...,
// expected" are dropped; the position stays.
std::string without_values(std::string_view message);

}  // namespace obs_mcp::config
