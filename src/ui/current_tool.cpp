#include "ui/current_tool.hpp"

#include "ui/context.hpp"

namespace ui::job {
namespace {
Id current_tool_id() { return fixed_id("kivo-current-tool"); }
}  // namespace

void set_current_tool(Context& ctx, std::string_view title) { ctx.set(current_tool_id(), std::string(title)); }

std::string current_tool(Context& ctx) {
  return ctx.get<std::string>(current_tool_id()).value_or("Settings");
}

}  // namespace ui::job
