#include "motion/animation_schema.hpp"

#include <nlohmann/json.hpp>

namespace motion {

using Json = nlohmann::json;

Json animation_schema() {
  const Json string_type = {{"type", "string"}};
  const Json time = {{"type", "number"}, {"minimum", 0}, {"maximum", 60000.0}};
  Json keyframe_time = time;
  keyframe_time["description"] = "Milliseconds from the start";
  const Json keyframe = {{"type", "object"},
                         {"required", {"t", "values"}},
                         {"properties",
                          {{"t", keyframe_time},
                           {"values", {{"type", "object"}, {"additionalProperties", {{"type", {"number", "string"}}}}}},
                           {"easing", {{"type", "string"}, {"default", "linear"}}}}}};
  const Json track = {
      {"type", "object"},
      {"required", {"target", "keyframes"}},
      {"properties",
       {{"target", {{"type", "string"}, {"enum", {"transform", "filter", "input", "volume", "balance", "tbar"}}}},
        {"sceneName", string_type},
        {"sceneItemId", {{"type", "integer"}}},
        {"sourceName", string_type},
        {"filterName", string_type},
        {"inputName", string_type},
        {"colorFields", {{"type", "array"}, {"items", string_type}}},
        {"keyframes", {{"type", "array"}, {"minItems", 1}, {"items", keyframe}}}}}};
  const Json cue = {{"type", "object"},
                    {"required", {"t", "requestType"}},
                    {"properties", {{"t", time}, {"requestType", string_type}, {"requestData", {{"type", "object"}}}}}};
  return Json{{"type", "object"},
              {"additionalProperties", false},
              {"properties", {{"tracks", {{"type", "array"}, {"items", track}}}, {"cues", {{"type", "array"}, {"items", cue}}}}}};
}

}  // namespace motion
