// [SECTION] index: obs_status, obs_scene, obs_audio, obs_events.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/time.hpp"
#include "obs-mcp/tools.hpp"
#include "obs-mcp/tools_args.hpp"

namespace obs_mcp::tools {

namespace {

constexpr auto kBatchWait = std::chrono::seconds(30);

const Json& member(const Json& object, const char* key) {
  static const Json kNull = nullptr;
  if (!object.is_object()) return kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// A sort index read as a signed 64-bit integer; anything else counts as 0.
std::int64_t index_of(const Json& element, const char* key) {
  const Json& value = member(element, key);
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX) ? value.get<std::int64_t>() : 0;
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return 0;
}

// References to the elements of `list`, highest index first, ties in OBS's order.
std::vector<const Json*> top_to_bottom(const Json& list, const char* key) {
  std::vector<const Json*> out;
  if (!list.is_array()) return out;
  for (const Json& element : list) out.push_back(&element);
  std::stable_sort(out.begin(), out.end(),
                   [key](const Json* a, const Json* b) { return index_of(*a, key) > index_of(*b, key); });
  return out;
}

double as_number(const Json& value) { return value.is_number() ? value.get<double>() : 0.0; }

std::vector<obs::BatchRequest> plain_requests(std::initializer_list<const char*> types) {
  std::vector<obs::BatchRequest> out;
  for (const char* type : types) out.push_back({type, std::nullopt});
  return out;
}

}  // namespace

// [SECTION] obs_status

Reply obs_status(session::Session& session, const Json&) {
  auto connection = session.client();
  if (!connection) return core::fail(connection.error());
  auto permissions = session.permissions();
  if (!permissions) return core::fail(permissions.error());
  const auto requests = plain_requests({"GetVideoSettings", "GetSceneList", "GetStudioModeEnabled",
                                        "GetSceneTransitionList", "GetCurrentSceneTransition", "GetStreamStatus",
                                        "GetRecordStatus", "GetVirtualCamStatus", "GetReplayBufferStatus"});
  auto entries = (*connection)->client->request_batch(requests, 0, false, kBatchWait);
  if (!entries) return core::fail(entries.error().display());
  if (entries->size() != requests.size()) return core::fail("OBS returned an incomplete batch");
  auto data = [&](std::size_t n) -> const Json& {
    static const Json kNull = nullptr;
    return (*entries)[n].result ? (*entries)[n].response_data : kNull;
  };
  const Json& video = data(0);
  Json status = Json::object();
  status["video"] = {
      {"base", member(video, "baseWidth").dump() + "x" + member(video, "baseHeight").dump()},
      {"output", member(video, "outputWidth").dump() + "x" + member(video, "outputHeight").dump()},
      {"fps", nullptr}};
  const double numerator = as_number(member(video, "fpsNumerator"));
  const double denominator = as_number(member(video, "fpsDenominator"));
  if (numerator > 0 && denominator > 0) status["video"]["fps"] = rounded(numerator / denominator, 1000);
  Json scenes = Json::array();
  for (const Json* scene : top_to_bottom(member(data(1), "scenes"), "sceneIndex")) {
    scenes.push_back(member(*scene, "sceneName"));
  }
  status["scenes"] = std::move(scenes);
  status["programScene"] = member(data(1), "currentProgramSceneName");
  status["previewScene"] = member(data(1), "currentPreviewSceneName");
  status["studioMode"] = member(data(2), "studioModeEnabled");
  if ((*entries)[4].result) {
    const Json& t = data(4);
    status["transition"] = {{"name", member(t, "transitionName")},
                            {"kind", member(t, "transitionKind")},
                            {"durationMs", member(t, "transitionDuration")},
                            {"configurable", member(t, "transitionConfigurable")},
                            {"settings", member(t, "transitionSettings")}};
  } else {
    status["transition"] = batch_outcome((*entries)[4]);
  }
  Json transitions = Json::array();
  if (const Json& list = member((*entries)[3].response_data, "transitions"); list.is_array()) {
    for (const Json& t : list) {
      transitions.push_back({{"name", member(t, "transitionName")}, {"kind", member(t, "transitionKind")}});
    }
  }
  status["transitions"] = std::move(transitions);
  status["stream"] = batch_outcome((*entries)[5]);
  status["record"] = batch_outcome((*entries)[6]);
  status["virtualCam"] = batch_outcome((*entries)[7]);
  status["replayBuffer"] = batch_outcome((*entries)[8]);
  status["obs"] = (*connection)->obs_version;
  status["obsWebSocket"] = (*connection)->websocket_version;
  status["platform"] = (*connection)->platform;
  status["availableRequests"] = (*connection)->available_requests.size();
  status["permissions"] = {{"outputs", permissions->allow_outputs},
                           {"remove", permissions->allow_remove},
                           {"secrets", permissions->allow_secrets}};
  return ToolReply{std::move(status), std::nullopt};
}

// [SECTION] obs_scene

Json filter_entry(const Json& filter) {
  return Json{{"name", member(filter, "filterName")},
              {"kind", member(filter, "filterKind")},
              {"enabled", member(filter, "filterEnabled")}};
}

namespace {

std::string source_of(const Json& item) {
  const Json& name = member(item, "sourceName");
  return name.is_string() ? name.get<std::string>() : std::string();
}

Json items_of(const Json& items, const std::map<std::string, Json>& filters, const std::map<std::string, Json>* groups) {
  Json out = Json::array();
  for (const Json* item : top_to_bottom(items, "sceneItemIndex")) {
    Json record = Json::object();
    const std::string source = source_of(*item);
    Json kind;
    if (member(*item, "isGroup") == true) {
      kind = "group";
    } else if (member(*item, "sourceType") == "OBS_SOURCE_TYPE_SCENE") {
      kind = "scene";
    } else {
      kind = member(*item, "inputKind");
    }
    record["id"] = member(*item, "sceneItemId");
    record["source"] = source;
    record["enabled"] = member(*item, "sceneItemEnabled");
    record["locked"] = member(*item, "sceneItemLocked");
    record["blendMode"] = member(*item, "sceneItemBlendMode");
    record["transform"] = member(*item, "sceneItemTransform");
    if (const auto found = filters.find(source); found != filters.end() && !found->second.empty()) {
      record["filters"] = found->second;
    }
    if (kind == "group" && groups != nullptr && !groups->empty()) {
      if (const auto group = groups->find(source); group != groups->end()) {
        record["items"] = items_of(group->second, filters, nullptr);
      }
    }
    record["kind"] = std::move(kind);
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace

Json scene_items(const Json& items, const std::map<std::string, Json>& filters,
                 const std::map<std::string, Json>& groups) {
  return items_of(items, filters, &groups);
}

Reply obs_scene(session::Session& session, const Json& arguments) {
  auto connection = session.client();
  if (!connection) return core::fail(connection.error());
  const obs::Client& client = *(*connection)->client;
  std::string scene;
  if (auto named = args::text(arguments, "sceneName")) {
    scene = *named;
  } else {
    auto program = current_program_scene(client);
    if (!program) return core::fail(program.error());
    scene = *program;
  }
  auto listed = request_json(client, "GetSceneItemList", Json{{"sceneName", scene}});
  if (!listed) return core::fail(listed.error());
  const Json items = member(*listed, "sceneItems").is_array() ? member(*listed, "sceneItems") : Json::array();
  std::map<std::string, Json> groups;
  for (const Json& item : items) {
    if (member(item, "isGroup") != true) continue;
    const std::string name = source_of(item);
    auto group = request_json(client, "GetGroupSceneItemList", Json{{"sceneName", name}});
    if (!group) return core::fail(group.error());
    groups[name] = member(*group, "sceneItems").is_array() ? member(*group, "sceneItems") : Json::array();
  }
  std::map<std::string, Json> filters;
  if (arguments.value("filters", Json(true)) != false) {
    std::vector<std::string> names = {scene};
    auto add = [&](const Json& item) {
      const Json& name = member(item, "sourceName");
      if (name.is_string() && std::find(names.begin(), names.end(), name.get<std::string>()) == names.end()) {
        names.push_back(name.get<std::string>());
      }
    };
    for (const Json& item : items) add(item);
    for (const auto& [group, list] : groups) {
      for (const Json& item : list) add(item);
    }
    std::vector<obs::BatchRequest> requests;
    for (const std::string& name : names) requests.push_back({"GetSourceFilterList", Json{{"sourceName", name}}});
    auto entries = client.request_batch(requests, 0, false, kBatchWait);
    if (!entries) return core::fail(entries.error().display());
    for (std::size_t i = 0; i < std::min(names.size(), entries->size()); ++i) {
      const obs::Response& entry = (*entries)[i];
      if (!entry.result) continue;
      Json list = Json::array();
      if (const Json& found = member(entry.response_data, "filters"); found.is_array()) {
        for (const Json& filter : found) list.push_back(filter_entry(filter));
      }
      filters[names[i]] = std::move(list);
    }
  }
  Json result = {{"scene", scene}, {"items", scene_items(items, filters, groups)}};
  if (const auto own = filters.find(scene); own != filters.end() && !own->second.empty()) result["filters"] = own->second;
  return ToolReply{std::move(result), std::nullopt};
}

// [SECTION] obs_audio

Json level_db(double multiplier) {
  double d = -100.0;
  if (multiplier > 0) d = std::max(-100.0, 20 * std::log10(multiplier));
  return rounded(d, 10);
}

Reply obs_audio(session::Session& session, const Json& arguments) {
  const std::uint64_t meter_ms = std::min<std::uint64_t>(args::non_negative(arguments, "meterMs").value_or(0), 10000);
  auto connection = session.client();
  if (!connection) return core::fail(connection.error());
  const obs::Client& client = *(*connection)->client;
  auto listed = request_json(client, "GetInputList", nullptr);
  if (!listed) return core::fail(listed.error());
  const Json& inputs = member(*listed, "inputs");
  std::vector<const Json*> named;
  std::vector<obs::BatchRequest> volume_requests;
  if (inputs.is_array()) {
    for (const Json& input : inputs) {
      if (!member(input, "inputName").is_string()) continue;
      named.push_back(&input);
      volume_requests.push_back({"GetInputVolume", Json{{"inputName", member(input, "inputName")}}});
    }
  }
  auto volumes = client.request_batch(volume_requests, 0, false, kBatchWait);
  if (!volumes) return core::fail(volumes.error().display());
  struct Audio {
    const Json* input;
    Json volume;
  };
  std::vector<Audio> audio;
  for (std::size_t i = 0; i < std::min(named.size(), volumes->size()); ++i) {
    if ((*volumes)[i].result) audio.push_back({named[i], (*volumes)[i].response_data});
  }
  static constexpr const char* kDetails[6][4] = {
      {"GetInputMute", "inputName", "inputMuted", "muted"},
      {"GetInputAudioBalance", "inputName", "inputAudioBalance", "balance"},
      {"GetInputAudioSyncOffset", "inputName", "inputAudioSyncOffset", "syncOffsetMs"},
      {"GetInputAudioMonitorType", "inputName", "monitorType", "monitorType"},
      {"GetInputAudioTracks", "inputName", "inputAudioTracks", "tracks"},
      {"GetSourceFilterList", "sourceName", "filters", "filters"}};
  std::vector<obs::BatchRequest> detail_requests;
  for (const Audio& a : audio) {
    for (const auto& row : kDetails) detail_requests.push_back({row[0], Json{{row[1], member(*a.input, "inputName")}}});
  }
  auto details = client.request_batch(detail_requests, 0, false, kBatchWait);
  if (!details) return core::fail(details.error().display());
  std::optional<session::MeterReadings> readings;
  if (meter_ms > 0) {
    auto ticket = session.meters().start(client);
    if (!ticket) return core::fail(ticket.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(meter_ms));
    readings = session.meters().finish(client, *ticket);
  }
  Json records = Json::array();
  for (std::size_t i = 0; i < audio.size(); ++i) {
    Json record = Json::object();
    const Json& name = member(*audio[i].input, "inputName");
    record["name"] = name;
    record["kind"] = member(*audio[i].input, "inputKind");
    const Json& db = member(audio[i].volume, "inputVolumeDb");
    const Json& mul = member(audio[i].volume, "inputVolumeMul");
    record["volumeDb"] = db.is_number() ? rounded(db.get<double>(), 10) : Json(nullptr);
    record["volumeMul"] = mul.is_number() ? rounded(mul.get<double>(), 10000) : Json(nullptr);
    for (std::size_t k = 0; k < 6; ++k) {
      const std::size_t at = 6 * i + k;
      const bool ok = at < details->size() && (*details)[at].result;
      if (k == 5) {
        if (!ok) {
          record["filters"] = nullptr;
        } else {
          Json list = Json::array();
          if (const Json& found = member((*details)[at].response_data, "filters"); found.is_array()) {
            for (const Json& filter : found) list.push_back(filter_entry(filter));
          }
          record["filters"] = std::move(list);
        }
      } else {
        record[kDetails[k][3]] = ok ? member((*details)[at].response_data, kDetails[k][2]) : Json(nullptr);
      }
    }
    if (readings) {
      const auto found = name.is_string() ? readings->find(name.get<std::string>()) : readings->end();
      if (found == readings->end() || found->second.samples == 0) {
        record["levels"] = nullptr;
      } else {
        const session::MeterStats& stats = found->second;
        record["levels"] = {{"peakDb", level_db(stats.peak)},
                            {"inputPeakDb", level_db(stats.input_peak)},
                            {"avgDb", level_db(stats.magnitude_sum / stats.samples)}};
      }
    }
    records.push_back(std::move(record));
  }
  Json result = {{"inputs", std::move(records)}};
  if (readings) result["meterMs"] = meter_ms;
  return ToolReply{std::move(result), std::nullopt};
}

// [SECTION] obs_events

Reply obs_events(session::Session& session, const Json& arguments) {
  {
    auto connection = session.client();
    if (!connection) return core::fail(connection.error());
  }
  const std::uint64_t after = args::non_negative(arguments, "after").value_or(0);
  std::vector<std::string> types;
  if (const auto it = arguments.find("types"); it != arguments.end() && it->is_array()) {
    for (const Json& type : *it) {
      if (type.is_string()) types.push_back(type.get<std::string>());
    }
  }
  const std::uint64_t wait_ms = std::min<std::uint64_t>(args::non_negative(arguments, "waitMs").value_or(0), 30000);
  std::uint64_t limit = 50;
  if (auto given = args::non_negative(arguments, "limit")) limit = std::clamp<std::uint64_t>(*given, 1, 200);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  auto matches = [&](const session::BufferedEvent& event) {
    return event.seq > after && (types.empty() || std::find(types.begin(), types.end(), event.type) != types.end());
  };
  session::EventBuffer& buffer = session.events();
  std::vector<session::BufferedEvent> copied;
  std::uint64_t cursor = 0;
  {
    std::unique_lock lock(buffer.mutex);
    for (;;) {
      const bool found = std::any_of(buffer.records.begin(), buffer.records.end(), matches);
      if (found || std::chrono::steady_clock::now() >= deadline) break;
      buffer.changed.wait_until(lock, deadline);
    }
    for (const session::BufferedEvent& event : buffer.records) {
      if (copied.size() >= limit) break;
      if (matches(event)) copied.push_back(event);
    }
    cursor = copied.size() == limit ? copied.back().seq : std::max(after, buffer.newest);
  }
  Json events = Json::array();
  for (session::BufferedEvent& event : copied) {
    const auto ticks = core::time::kUnixEpochTicks + static_cast<core::time::FileTime>(event.time_ms) * 10000;
    events.push_back({{"seq", event.seq},
                      {"time", core::time::format_file_time(ticks)},
                      {"type", std::move(event.type)},
                      {"data", std::move(event.data)}});
  }
  return ToolReply{Json{{"cursor", cursor}, {"events", std::move(events)}}, std::nullopt};
}

}  // namespace obs_mcp::tools
