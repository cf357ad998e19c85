#include "obs-mcp/agent.hpp"

#include <nlohmann/json.hpp>

#include "motion/animation_schema.hpp"

namespace obs::agent {

namespace {

Json object_schema(Json properties) {
  return Json{{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
}

Json bounded_integer(std::int64_t minimum, std::int64_t maximum, std::int64_t fallback) {
  return Json{{"type", "integer"}, {"minimum", minimum}, {"maximum", maximum}, {"default", fallback}};
}

constexpr std::string_view kAnimateDescription =
    "Plays a frame-accurate animation inside OBS. Each track interpolates numeric fields of one target between "
    "keyframes; a field not keyed at t=0 starts from its current value. Cues send any request at a given time (scene "
    "switches, visibility, media). Runs as one batch on the OBS render thread and returns when finished. Max 60 s.\n"
    "Targets and fields:\n"
    "- transform (sceneName optional, sceneItemId or sourceName): positionX, positionY, rotation, scaleX, scaleY, "
    "cropLeft, cropRight, cropTop, cropBottom, boundsWidth, boundsHeight\n"
    "- filter (sourceName, filterName): any numeric filter setting, e.g. opacity of a color correction filter\n"
    "- input (inputName): any numeric input setting\n"
    "- volume (inputName): inputVolumeDb or inputVolumeMul\n"
    "- balance (inputName): inputAudioBalance\n"
    "- tbar: position 0-1 of the studio mode T-bar; released on the last frame, completing the transition\n"
    "List color settings in colorFields to blend them per channel; their values may be OBS integers or #RRGGBB / "
    "#RRGGBBAA.\n"
    "easing applies to the segment that ends at its keyframe: linear (default), step, or easeIn, easeOut, easeInOut "
    "followed by Sine, Quad, Cubic, Quart, Quint, Expo, Circ, Back, Elastic or Bounce.";

}  // namespace

Json empty_schema() { return object_schema(Json::object()); }

Json scene_schema() {
  return object_schema(
      {{"sceneName", {{"type", "string"}}},
       {"filters", {{"type", "boolean"}, {"default", true}, {"description", "Include source filters"}}}});
}

Json audio_schema() { return object_schema({{"meterMs", bounded_integer(0, 10000, 0)}}); }

Json screenshot_schema() {
  return object_schema({{"sourceName", {{"type", "string"}}},
                        {"width", bounded_integer(8, 4096, 1280)},
                        {"height", bounded_integer(8, 4096, 1280)},
                        {"format", {{"type", "string"}, {"enum", {"jpg", "png"}}, {"default", "jpg"}}},
                        {"quality", bounded_integer(-1, 100, 85)}});
}

Json request_schema() {
  Json schema = object_schema({{"requestType", {{"type", "string"}, {"description", "e.g. SetCurrentProgramScene"}}},
                               {"requestData", {{"type", "object"}}}});
  schema["required"] = {"requestType"};
  return schema;
}

Json batch_schema() {
  const Json item = {{"type", "object"},
                     {"properties", {{"requestType", {{"type", "string"}}}, {"requestData", {{"type", "object"}}}}},
                     {"required", {"requestType"}}};
  Json schema = object_schema(
      {{"requests", {{"type", "array"}, {"minItems", 1}, {"maxItems", 1000}, {"items", item}}},
       {"executionType",
        {{"type", "string"}, {"enum", {"serialRealtime", "serialFrame", "parallel"}}, {"default", "serialRealtime"}}},
       {"haltOnFailure", {{"type", "boolean"}, {"default", false}}}});
  schema["required"] = {"requests"};
  return schema;
}

Json events_schema() {
  return object_schema(
      {{"after", {{"type", "integer"}, {"minimum", 0}, {"default", 0}}},
       {"types",
        {{"type", "array"},
         {"items", {{"type", "string"}, {"description", "Event types to include, e.g. CurrentProgramSceneChanged"}}}}},
       {"waitMs", bounded_integer(0, 30000, 0)},
       {"limit", bounded_integer(1, 200, 50)}});
}

Json api_schema() {
  return object_schema({{"name", {{"type", "string"}, {"description", "Exact request, event, enum or topic name"}}},
                        {"search", {{"type", "string"}, {"description", "Keywords"}}},
                        {"category", {{"type", "string"}}}});
}

const std::array<core::mcp::Tool, 9> TOOLS = {{
    {"obs_status", "OBS status",
     "Summary of the connected OBS: versions, canvas size and frame rate, scenes, program and preview scene, studio "
     "mode, current and available transitions, stream, recording, virtual camera and replay buffer state, and which "
     "actions the user permits. Call this first.",
     empty_schema, true, false},
    {"obs_scene", "Scene layout",
     "Items of one scene (default: current program scene) from top to bottom: scene item ids, source names and kinds, "
     "visibility, lock, blend mode, full transforms, filters and group contents. Use the ids and transform fields with "
     "SetSceneItemTransform and obs_animate.",
     scene_schema, true, false},
    {"obs_audio", "Audio mixer",
     "Audio state of every input with audio: volume in dB and as a multiplier, mute, balance, sync offset, monitoring, "
     "track routing and audio filters. Set meterMs to also measure live levels (post-fader peak, pre-fader peak and "
     "average, in dBFS; -100 is silence) over that window.",
     audio_schema, true, false},
    {"obs_screenshot", "Screenshot",
     "Renders a source or scene (default: current program scene) to an image you can look at. Use it to check the "
     "result of visual changes. The image fits within width x height, keeping the aspect ratio.",
     screenshot_schema, true, false},
    {"obs_request", "OBS request",
     "Sends one obs-websocket 5 request and returns its response data. Reaches the whole API: scenes, inputs and their "
     "settings, audio, filters, scene items, transitions, studio mode, media playback, outputs, profiles, scene "
     "collections, projectors and hotkeys. Look up request names and fields with obs_api. Requests the user has not "
     "permitted are refused.",
     request_schema, false, false},
    {"obs_batch", "OBS request batch",
     "Sends up to 1000 obs-websocket requests in one round trip and returns each result in order. executionType: "
     "serialRealtime (default; Sleep takes sleepMillis), serialFrame (runs on the render thread; Sleep takes "
     "sleepFrames), parallel (concurrent, unordered). haltOnFailure stops at the first failure.",
     batch_schema, false, false},
    {"obs_animate", "Animate", kAnimateDescription, motion::animation_schema, false, false},
    {"obs_events", "OBS events",
     "Recent OBS events (scene, input, filter, scene item, transition, output, media, studio mode and vendor events) "
     "from a 500-event buffer filled while this server is connected. Pass the returned cursor as after to get only "
     "newer events; waitMs blocks until a matching event arrives.",
     events_schema, true, false},
    {"obs_api", "obs-websocket reference",
     "obs-websocket protocol reference for the connected server version: requests with fields and types, events and "
     "enums, plus libobs values (sceneItemTransform, alignment, boundsType, blendMode, color, volume, settings). Search "
     "with keywords or a category, or pass an exact name for details. Setting names for a source or filter kind come "
     "from GetInputDefaultSettings and GetSourceFilterDefaultSettings through obs_request.",
     api_schema, true, true},
}};

}  // namespace obs::agent
