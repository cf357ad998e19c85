// [SECTION] index: shared requests, images, obs_request and obs_batch, obs_screenshot.
#include <algorithm>
#include <cmath>
#include <limits>

#include "motion/targets.hpp"
#include "obs-mcp/tools.hpp"
#include "obs-mcp/tools_args.hpp"

namespace obs_mcp::tools {

// [SECTION] shared requests

core::Result<Json> request_json(const obs::Client& client, std::string_view request_type, Json request_data) {
  std::optional<Json> data;
  if (!request_data.is_null()) data = std::move(request_data);
  auto answer = client.request(request_type, std::move(data), 30);
  if (!answer) return core::fail(answer.error().display());
  return std::move(*answer);
}

core::Result<std::string> current_program_scene(const obs::Client& client) {
  return motion::current_program_scene(client);
}

std::string entry_failure(const obs::Response& entry) {
  return obs::Error::request(entry.request_type, entry.code, entry.comment).display();
}

Json batch_outcome(const obs::Response& entry) {
  if (entry.result) return entry.response_data;
  return Json{{"error", entry_failure(entry)}};
}

Json rounded(double value, double scale) {
  const double out = std::round(value * scale) / scale;
  if (!std::isfinite(out)) return nullptr;
  return out;
}

// [SECTION] images

std::optional<ToolImage> take_image(Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find("imageData");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  if (text.size() < 5 || !text.starts_with("data:")) return std::nullopt;
  const std::size_t marker = text.find(";base64,", 5);
  if (marker == std::string::npos) return std::nullopt;
  const std::string_view type = std::string_view(text).substr(5, marker - 5);
  std::string mime;
  if (type == "image/png") {
    mime = "image/png";
  } else if (type == "image/jpg" || type == "image/jpeg") {
    mime = "image/jpeg";
  } else if (type == "image/webp") {
    mime = "image/webp";
  } else if (type == "image/bmp") {
    mime = "image/bmp";
  } else {
    return std::nullopt;
  }
  ToolImage image{text.substr(marker + 8), std::move(mime)};
  *it = "(returned as image content)";
  return image;
}

// [SECTION] obs_request and obs_batch

std::string index_failure(std::size_t index, std::string_view text) {
  return "requests[" + std::to_string(index) + "]: " + std::string(text);
}

Json batch_results(std::vector<obs::Response>& entries) {
  Json results = Json::array();
  for (obs::Response& entry : entries) {
    Json result = Json::object();
    result["requestType"] = entry.request_type;
    result["ok"] = entry.result;
    if (entry.result) {
      if (take_image(entry.response_data)) entry.response_data["imageData"] = "(omitted; use obs_screenshot)";
      if (!entry.response_data.is_null()) result["data"] = std::move(entry.response_data);
    } else {
      result["error"] = entry_failure(entry);
    }
    results.push_back(std::move(result));
  }
  return results;
}

namespace {

// `requestData` of a request: none (absent or null), an object, or the failure.
core::Result<Json> request_data_of(const Json& object) {
  const auto it = object.find("requestData");
  if (it == object.end() || it->is_null()) return Json(nullptr);
  if (!it->is_object()) return core::fail("requestData must be an object");
  return *it;
}

// Sleep time a batch adds to its wait: sleepMillis, and sleepFrames at up to 100 ms each.
std::uint64_t sleep_budget_ms(const Json& data) {
  std::uint64_t total = 0;
  auto add = [&](std::uint64_t ms) { total = total > UINT64_MAX - ms ? UINT64_MAX : total + ms; };
  if (auto ms = args::non_negative(data, "sleepMillis")) add(*ms);
  if (auto frames = args::non_negative(data, "sleepFrames")) add(*frames > UINT64_MAX / 100 ? UINT64_MAX : *frames * 100);
  return total;
}

}  // namespace

Reply obs_request(session::Session& session, const Json& arguments) {
  const auto type = args::text(arguments, "requestType");
  if (!type || type->empty()) return core::fail("requestType is required");
  auto data = request_data_of(arguments);
  if (!data) return core::fail(data.error());
  auto permissions = session.permissions();
  if (!permissions) return core::fail(permissions.error());
  if (auto refused = config::gate_request(*permissions, *type, data->is_null() ? nullptr : &*data)) {
    return core::fail(*refused);
  }
  auto connection = session.client();
  if (!connection) return core::fail(connection.error());
  auto answer = request_json(*(*connection)->client, *type, std::move(*data));
  if (!answer) return core::fail(answer.error());
  ToolReply reply;
  reply.image = take_image(*answer);
  reply.value = answer->is_null() ? Json{{"ok", true}} : std::move(*answer);
  return reply;
}

Reply obs_batch(session::Session& session, const Json& arguments) {
  const auto requests = arguments.find("requests");
  if (requests == arguments.end() || !requests->is_array() || requests->empty()) {
    return core::fail("requests must be a non-empty array");
  }
  if (requests->size() > 1000) return core::fail("at most 1000 requests per batch");
  std::uint8_t execution = 0;
  if (const auto type = args::text(arguments, "executionType")) {
    if (*type == "serialRealtime") {
      execution = 0;
    } else if (*type == "serialFrame") {
      execution = 1;
    } else if (*type == "parallel") {
      execution = 2;
    } else {
      return core::fail("unknown executionType " + *type);
    }
  }
  auto permissions = session.permissions();
  if (!permissions) return core::fail(permissions.error());
  std::vector<obs::BatchRequest> batch;
  std::uint64_t sleep_ms = 0;
  for (std::size_t i = 0; i < requests->size(); ++i) {
    const Json& element = (*requests)[i];
    const auto type = element.is_object() ? args::text(element, "requestType") : std::nullopt;
    if (!type) return core::fail(index_failure(i, "requestType is required"));
    auto data = request_data_of(element);
    if (!data) return core::fail(index_failure(i, data.error()));
    if (auto refused = config::gate_request(*permissions, *type, data->is_null() ? nullptr : &*data)) {
      return core::fail(index_failure(i, *refused));
    }
    if (*type == "Sleep" && data->is_object()) {
      const std::uint64_t add = sleep_budget_ms(*data);
      sleep_ms = sleep_ms > UINT64_MAX - add ? UINT64_MAX : sleep_ms + add;
    }
    obs::BatchRequest request{*type, std::nullopt};
    if (!data->is_null()) request.request_data = std::move(*data);
    batch.push_back(std::move(request));
  }
  auto connection = session.client();
  if (!connection) return core::fail(connection.error());
  constexpr std::uint64_t kMaxWaitMs = 900'000;
  const std::uint64_t wait_ms = std::min(kMaxWaitMs, sleep_ms > kMaxWaitMs ? kMaxWaitMs : sleep_ms + 30'000);
  const bool halt = args::boolean(arguments, "haltOnFailure").value_or(false);
  auto entries = (*connection)->client->request_batch(batch, execution, halt, std::chrono::milliseconds(wait_ms));
  if (!entries) return core::fail(entries.error().display());
  return ToolReply{Json{{"results", batch_results(*entries)}}, std::nullopt};
}

// [SECTION] obs_screenshot

Reply obs_screenshot(session::Session& session, const Json& arguments) {
  auto connection = session.client();
  if (!connection) return core::fail(connection.error());
  const obs::Client& client = *(*connection)->client;
  std::string source;
  if (auto named = args::text(arguments, "sourceName")) {
    source = *named;
  } else {
    auto program = current_program_scene(client);
    if (!program) return core::fail(program.error());
    source = *program;
  }
  const bool png = args::text(arguments, "format") == "png";
  const std::vector<std::string> candidates = png ? std::vector<std::string>{"png"}
                                                  : std::vector<std::string>{"jpg", "jpeg"};
  std::string format = candidates.front();
  const std::vector<std::string>& supported = (*connection)->image_formats;
  if (!supported.empty()) {
    const auto found = std::find_first_of(candidates.begin(), candidates.end(), supported.begin(), supported.end());
    if (found == candidates.end()) {
      std::string list;
      for (const std::string& name : supported) list += (list.empty() ? "" : ", ") + name;
      return core::fail("OBS cannot encode " + candidates.front() + "; it supports " + list);
    }
    format = *found;
  }
  auto size = [&](const char* key) {
    const auto value = args::non_negative(arguments, key);
    return value ? static_cast<std::int64_t>(std::clamp<std::uint64_t>(*value, 8, 4096)) : std::int64_t{1280};
  };
  Json data = {{"sourceName", source}, {"imageFormat", format}, {"imageWidth", size("width")}, {"imageHeight", size("height")}};
  if (!png) {
    std::int64_t quality = 85;
    if (const auto it = arguments.find("quality"); it != arguments.end()) {
      if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        quality = v > static_cast<std::uint64_t>(INT64_MAX) ? 85 : static_cast<std::int64_t>(std::min<std::uint64_t>(v, 100));
      } else if (it->is_number_integer()) {
        quality = it->get<std::int64_t>() < 0 ? -1 : std::min<std::int64_t>(it->get<std::int64_t>(), 100);
      }
    }
    data["imageCompressionQuality"] = quality;
  }
  auto answer = request_json(client, "GetSourceScreenshot", std::move(data));
  if (!answer) return core::fail(answer.error());
  auto image = take_image(*answer);
  if (!image) return core::fail("OBS returned no image data");
  return ToolReply{Json{{"format", format}, {"source", source}}, std::move(image)};
}

}  // namespace obs_mcp::tools
