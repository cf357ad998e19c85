#include "core/mcp_tool.hpp"

#include <nlohmann/json.hpp>

namespace core::mcp {

Json tool_entry(const Tool& tool) {
  return Json{{"name", tool.name},
              {"title", tool.title},
              {"description", tool.description},
              {"inputSchema", tool.input_schema()},
              {"annotations",
               {{"title", tool.title},
                {"readOnlyHint", tool.read_only},
                {"destructiveHint", !tool.read_only},
                {"openWorldHint", tool.open_world}}}};
}

Json tools_list(std::span<const Tool> catalog) {
  Json tools = Json::array();
  for (const Tool& tool : catalog) tools.push_back(tool_entry(tool));
  return Json{{"tools", std::move(tools)}};
}

}  // namespace core::mcp
