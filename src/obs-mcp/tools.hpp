// The nine OBS tools of the agent server, the request helpers they share and
// the dispatcher that runs one call, logs it and shapes its output.
//
// Each handler takes the session and the call's arguments (always a JSON
// object) and gives a `ToolReply` or one failure sentence. Handlers read
// their arguments leniently: a wrong type or a value out of range falls back
// to the default or is clamped. They run on tool-call worker threads, several
// at once on the session's one OBS connection, and keep no state of their own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/mcp_server.hpp"
#include "core/result.hpp"
#include "obs-mcp/session.hpp"

namespace obs_mcp::tools {

using Json = nlohmann::json;

struct ToolImage {
  std::string data;       // base64, as OBS sent it
  std::string mime_type;  // image/png, image/jpeg, image/webp or image/bmp
};

struct ToolReply {
  Json value;
  std::optional<ToolImage> image;
};

using Reply = core::Result<ToolReply>;
using Handler = Reply (*)(session::Session&, const Json& arguments);

Reply obs_status(session::Session& session, const Json& arguments);
Reply obs_scene(session::Session& session, const Json& arguments);
Reply obs_audio(session::Session& session, const Json& arguments);
Reply obs_screenshot(session::Session& session, const Json& arguments);
Reply obs_request(session::Session& session, const Json& arguments);
Reply obs_batch(session::Session& session, const Json& arguments);
Reply obs_animate(session::Session& session, const Json& arguments);
Reply obs_events(session::Session& session, const Json& arguments);
Reply obs_api(session::Session& session, const Json& arguments);

// [SECTION] shared requests

// One request (null data: none sent), 30 s at most; the response data or the
// OBS client's error text.
core::Result<Json> request_json(const obs::Client& client, std::string_view request_type, Json request_data);
// The program scene's name, or the request's failure or "OBS reported no program scene".
core::Result<std::string> current_program_scene(const obs::Client& client);
// A batch entry's data, or {"error": its failure text}.
Json batch_outcome(const obs::Response& entry);
// The failure text of a failed batch entry.
std::string entry_failure(const obs::Response& entry);

// An inline image (a base64 data URL of a known type in `imageData`) taken out
// of a response object; `imageData` then reads "(returned as image content)".
std::optional<ToolImage> take_image(Json& value);
// The `results` list of obs_batch.
Json batch_results(std::vector<obs::Response>& entries);
// "requests[<index>]: <text>".
std::string index_failure(std::size_t index, std::string_view text);

// obs_scene's records.
Json filter_entry(const Json& filter);
Json scene_items(const Json& items, const std::map<std::string, Json>& filters,
                 const std::map<std::string, Json>& groups);
// A multiplier as dBFS to one decimal, -100 for silence; null when not finite.
Json level_db(double multiplier);

// A whole number to one, four or three decimals (halves away from zero);
// null when not finite.
Json rounded(double value, double scale);

// [SECTION] dispatch

// The handler of a tool name; none for a name outside the table.
std::optional<Handler> handler_for(std::string_view name);
// What a call was about, for its log line ("" for none).
std::string call_target(std::string_view tool, const Json& arguments);
// Runs one call: the handler, the log line, redaction unless secrets are
// allowed, the output. None for a name outside the table (nothing logged).
std::optional<core::mcp::ToolOutput> call_tool(session::Session& session, std::string_view name, Json arguments);

}  // namespace obs_mcp::tools
