// The nine tools through which AI agent clients operate OBS by way of the
// OBS agent server, with their input schemas. The same catalog is listed by
// the server and shown on the OBS MCP page.
#pragma once

#include <array>

#include "core/mcp_tool.hpp"

namespace obs::agent {

using Json = nlohmann::json;

Json empty_schema();
Json scene_schema();
Json audio_schema();
Json screenshot_schema();
Json request_schema();
Json batch_schema();
Json events_schema();
Json api_schema();

extern const std::array<core::mcp::Tool, 9> TOOLS;

}  // namespace obs::agent
