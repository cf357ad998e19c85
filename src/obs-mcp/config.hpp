// The OBS agent server's permissions, "obs-mcp.json" in the data folder. The
// OBS MCP page writes it the moment a permission changes; the server reads it
// again before each tool call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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
  core::Status write_file(const std::filesystem::path& path) const;

  bool operator==(const Config&) const = default;
};

struct Config::Read {
  Config config;                // the defaults when the file is missing or broken
  bool missing = false;
  std::optional<std::string> error;  // "<path>: <reason>" when it could not be read
};

}  // namespace obs_mcp
