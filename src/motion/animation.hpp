// Keyframe animations of OBS properties: the JSON form, the parsed model with
// its checks and messages, the colour values and the easing curves.
//
// An animation moves numeric fields of OBS objects (a scene item's
// transform, a filter's or an input's settings, an input's volume or
// balance, the studio-mode T-bar) between keyframes, and sends timed OBS
// requests (cues); it lasts at most 60 seconds. The same JSON form is stored
// in animation actions and taken by the agent server's animation tool.
//
// Everything here is pure and may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace motion {

using Json = nlohmann::json;

inline constexpr double kMaxAnimationMs = 60000.0;

enum class TrackTarget { transform, filter, input, volume, balance, tbar };

// "transform", "filter", ...
std::string_view target_name(TrackTarget target);

enum class EasingFamily { sine, quad, cubic, quart, quint, expo, circ, back, elastic, bounce };

struct Easing {
  enum class Kind { linear, step, in, out, in_out };
  Kind kind = Kind::linear;
  EasingFamily family = EasingFamily::sine;  // for in, out and in_out

  // The eased fraction at progress `u` (0 to 1) of a segment; Back and
  // Elastic leave 0..1 on purpose.
  double ease(double u) const;
  // "linear", "step", "easeInCubic"... ; nullopt for any other text.
  static std::optional<Easing> parse(std::string_view text);

  bool operator==(const Easing&) const = default;
};

struct Keyframe {
  double t = 0;      // ms from the start, 0 to 60000
  Json values;       // field name -> number (or colour value), never empty
  Easing easing;     // shapes the segment that ends here
};

struct Track {
  TrackTarget target = TrackTarget::transform;
  std::optional<std::string> scene_name;
  std::optional<std::int64_t> scene_item_id;
  std::optional<std::string> source_name;
  std::optional<std::string> filter_name;
  std::optional<std::string> input_name;
  std::vector<std::string> color_fields;
  std::vector<Keyframe> keyframes;  // sorted by t, stable

  bool is_color_field(std::string_view name) const;
};

struct Cue {
  double t = 0;
  std::string request_type;
  std::optional<Json> request_data;  // an object when present
};

struct Animation {
  std::vector<Track> tracks;  // in input order
  std::vector<Cue> cues;      // sorted by t, stable
};

// Reads the JSON form; the first problem as one line ("tracks[0]: requires
// inputName", "give at least one track or cue", ...).
core::Result<Animation> parse_animation(const Json& spec);

// Red, green, blue, alpha (0 to 255) of a colour value: an integer in OBS's
// 0xAABBGGRR layout (negative ones as their 32-bit pattern), "#RRGGBB" or
// "#RRGGBBAA"; nullopt for anything else.
std::optional<std::array<std::uint8_t, 4>> parse_color(const Json& value);

}  // namespace motion
