#include <chrono>

#include "core/mcp_log.hpp"
#include "core/time.hpp"
#include "obs-mcp/redact.hpp"
#include "obs-mcp/tools.hpp"
#include "obs-mcp/tools_args.hpp"

namespace obs_mcp::tools {

namespace {

struct Row {
  std::string_view name;
  Handler handler;
};
constexpr Row kHandlers[] = {{"obs_status", obs_status},     {"obs_scene", obs_scene},     {"obs_audio", obs_audio},
                             {"obs_screenshot", obs_screenshot}, {"obs_request", obs_request}, {"obs_batch", obs_batch},
                             {"obs_animate", obs_animate},   {"obs_events", obs_events},   {"obs_api", obs_api}};

constexpr std::size_t kMaxTargetBytes = 160;

// Cut at the last character boundary at or before 160 bytes, "..." added.
std::string shortened(std::string text) {
  if (text.size() <= kMaxTargetBytes) return text;
  std::size_t end = kMaxTargetBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "...";
}

std::size_t count_of(const Json& arguments, const char* key) {
  const auto it = arguments.find(key);
  return it != arguments.end() && it->is_array() ? it->size() : 0;
}

}  // namespace

std::optional<Handler> handler_for(std::string_view name) {
  for (const Row& row : kHandlers) {
    if (row.name == name) return row.handler;
  }
  return std::nullopt;
}

std::string call_target(std::string_view tool, const Json& arguments) {
  std::string target;
  if (tool == "obs_api") {
    target = args::text(arguments, "name").value_or(args::text(arguments, "search").value_or(""));
  } else if (tool == "obs_scene" || tool == "obs_screenshot") {
    target = args::text(arguments, "sceneName").value_or(args::text(arguments, "sourceName").value_or(""));
  } else if (tool == "obs_request") {
    target = args::text(arguments, "requestType").value_or("");
  } else if (tool == "obs_batch") {
    std::vector<std::string> seen;
    if (const auto it = arguments.find("requests"); it != arguments.end() && it->is_array()) {
      for (const Json& request : *it) {
        auto type = args::text(request, "requestType");
        if (!type || std::find(seen.begin(), seen.end(), *type) != seen.end()) continue;
        target += (seen.empty() ? "" : ",") + *type;
        seen.push_back(std::move(*type));
      }
    }
  } else if (tool == "obs_animate") {
    target = std::to_string(count_of(arguments, "tracks")) + " tracks, " + std::to_string(count_of(arguments, "cues")) +
             " cues";
  }
  // The target is the agent's text: one line, or it would forge log lines.
  return shortened(core::mcp::one_line(target));
}

std::optional<core::mcp::ToolOutput> call_tool(session::Session& session, std::string_view name, Json arguments) {
  const auto handler = handler_for(name);
  if (!handler) return std::nullopt;
  const auto started = std::chrono::steady_clock::now();
  if (!arguments.is_object()) arguments = Json::object();
  Reply reply = (*handler)(session, arguments);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  session.call_log().append(core::mcp::call_log_line(core::time::now_file_time(), reply.has_value(), name,
                                                     call_target(name, arguments),
                                                     static_cast<std::uint64_t>(elapsed),
                                                     reply ? std::string_view() : std::string_view(reply.error())));
  if (!reply) return core::mcp::ToolOutput::error(reply.error());
  auto permissions = session.permissions();
  if (!permissions || !permissions->allow_secrets) redact::redact_value(reply->value);
  core::mcp::ToolOutput output;
  output.content.push_back(core::mcp::Content::text_item(reply->value.dump(-1, ' ', false, Json::error_handler_t::replace)));
  if (reply->image) {
    output.content.push_back(core::mcp::Content::image_item(std::move(reply->image->data), std::move(reply->image->mime_type)));
  }
  return output;
}

}  // namespace obs_mcp::tools
