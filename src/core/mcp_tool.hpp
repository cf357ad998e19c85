// Agent-protocol (MCP) tool records and how the protocol loop lists them.
#pragma once

#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace core::mcp {

using Json = nlohmann::json;

// One agent tool. The schema is built anew for every listing; the caller owns it.
struct Tool {
  std::string_view name;
  std::string_view title;
  std::string_view description;
  Json (*input_schema)();
  bool read_only = true;
  bool open_world = false;
};

// The `tools/list` entry of one tool: name, title, description, inputSchema
// and annotations (title, readOnlyHint, destructiveHint, openWorldHint).
Json tool_entry(const Tool& tool);
// The `tools/list` result: {"tools": [...]} in catalog order.
Json tools_list(std::span<const Tool> catalog);

}  // namespace core::mcp
