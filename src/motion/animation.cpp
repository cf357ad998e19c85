#include "motion/animation.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

namespace motion {

namespace {

struct TargetRow {
  TrackTarget target;
  std::string_view name;
};
constexpr TargetRow kTargets[] = {{TrackTarget::transform, "transform"}, {TrackTarget::filter, "filter"},
                                  {TrackTarget::input, "input"},         {TrackTarget::volume, "volume"},
                                  {TrackTarget::balance, "balance"},     {TrackTarget::tbar, "tbar"}};

constexpr std::string_view kFamilies[] = {"Sine", "Quad", "Cubic", "Quart", "Quint",
                                          "Expo", "Circ", "Back",  "Elastic", "Bounce"};

constexpr std::string_view kTransformFields[] = {"positionX", "positionY", "rotation",    "scaleX",
                                                 "scaleY",    "cropLeft",  "cropRight",   "cropTop",
                                                 "cropBottom", "boundsWidth", "boundsHeight"};

// A text as Rust's Debug form writes it: quoted, with quote, backslash and
// control characters escaped.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::optional<std::string> text_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool field_allowed(TrackTarget target, std::string_view name) {
  switch (target) {
    case TrackTarget::transform:
      return std::find(std::begin(kTransformFields), std::end(kTransformFields), name) != std::end(kTransformFields);
    case TrackTarget::filter:
    case TrackTarget::input: return true;
    case TrackTarget::volume: return name == "inputVolumeDb" || name == "inputVolumeMul";
    case TrackTarget::balance: return name == "inputAudioBalance";
    case TrackTarget::tbar: return name == "position";
  }
  return false;
}

bool finite_number(const Json& value) { return value.is_number() && std::isfinite(value.get<double>()); }

std::string limit_text() { return "t must be between 0 and " + fmt::format("{}", static_cast<int>(kMaxAnimationMs)) + " ms"; }

// `t` of a keyframe or cue, or its failure text.
core::Result<double> read_time(const Json& object) {
  const auto it = object.find("t");
  if (it == object.end() || !finite_number(*it)) return core::fail("t must be a number");
  const double t = it->get<double>();
  if (t < 0 || t > kMaxAnimationMs) return core::fail(limit_text());
  return t;
}

double in_curve(EasingFamily family, double x) {
  switch (family) {
    case EasingFamily::sine: return 1 - std::cos(x * std::numbers::pi / 2);
    case EasingFamily::quad: return x * x;
    case EasingFamily::cubic: return x * x * x;
    case EasingFamily::quart: return x * x * x * x;
    case EasingFamily::quint: return x * x * x * x * x;
    case EasingFamily::expo: return x == 0 ? 0 : std::pow(2.0, 10 * x - 10);
    case EasingFamily::circ: return 1 - std::sqrt(std::max(0.0, 1 - x * x));
    case EasingFamily::back: return 2.70158 * x * x * x - 1.70158 * x * x;
    case EasingFamily::elastic:
      if (x == 0) return 0;
      if (x == 1) return 1;
      return -std::pow(2.0, 10 * x - 10) * std::sin((10 * x - 10.75) * (2 * std::numbers::pi / 3));
    case EasingFamily::bounce: {
      const double y = 1 - x;
      double b = 0;
      if (y < 1 / 2.75) {
        b = 7.5625 * y * y;
      } else if (y < 2 / 2.75) {
        const double z = y - 1.5 / 2.75;
        b = 7.5625 * z * z + 0.75;
      } else if (y < 2.5 / 2.75) {
        const double z = y - 2.25 / 2.75;
        b = 7.5625 * z * z + 0.9375;
      } else {
        const double z = y - 2.625 / 2.75;
        b = 7.5625 * z * z + 0.984375;
      }
      return 1 - b;
    }
  }
  return x;
}

// Failures carry their full prefix: "tracks[i]: " or "tracks[i].keyframes[j]: ".
core::Result<Track> parse_track(const Json& element, std::size_t index) {
  const std::string track_prefix = "tracks[" + std::to_string(index) + "]";
  auto fail = [&](std::string text) { return core::fail(track_prefix + ": " + text); };
  auto fail_at = [&](std::size_t j, std::string text) {
    return core::fail(track_prefix + ".keyframes[" + std::to_string(j) + "]: " + text);
  };
  static const Json kEmpty = Json::object();
  const Json& object = element.is_object() ? element : kEmpty;
  Track track;
  const auto target_text = text_member(object, "target");
  const TargetRow* row = nullptr;
  if (target_text) {
    for (const TargetRow& r : kTargets) {
      if (r.name == *target_text) row = &r;
    }
  }
  if (row == nullptr) {
    return fail("unknown target " + (target_text ? "Some(" + debug_quoted(*target_text) + ")" : "None"));
  }
  track.target = row->target;
  track.scene_name = text_member(object, "sceneName");
  track.source_name = text_member(object, "sourceName");
  track.filter_name = text_member(object, "filterName");
  track.input_name = text_member(object, "inputName");
  if (const auto it = object.find("sceneItemId"); it != object.end()) {
    if (it->is_number_integer() && !it->is_number_unsigned()) {
      track.scene_item_id = it->get<std::int64_t>();
    } else if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
      track.scene_item_id = static_cast<std::int64_t>(it->get<std::uint64_t>());
    }
  }
  if (const auto it = object.find("colorFields"); it != object.end() && it->is_array()) {
    for (const Json& name : *it) {
      if (name.is_string()) track.color_fields.push_back(name.get<std::string>());
    }
  }
  switch (track.target) {
    case TrackTarget::transform:
      if (!track.scene_item_id && !track.source_name) return fail("requires sceneItemId or sourceName");
      break;
    case TrackTarget::filter:
      if (!track.source_name || !track.filter_name) return fail("requires sourceName and filterName");
      break;
    case TrackTarget::input:
    case TrackTarget::volume:
    case TrackTarget::balance:
      if (!track.input_name) return fail("requires inputName");
      break;
    case TrackTarget::tbar: break;
  }
  const auto keyframes = object.find("keyframes");
  if (keyframes == object.end() || !keyframes->is_array() || keyframes->empty()) {
    return fail("keyframes must be a non-empty array");
  }
  bool uses_db = false;
  bool uses_mul = false;
  std::size_t j = 0;
  for (const Json& kf : *keyframes) {
    const std::size_t at = j++;
    const Json& key_object = kf.is_object() ? kf : kEmpty;
    Keyframe keyframe;
    auto t = read_time(key_object);
    if (!t) return fail_at(at, t.error());
    keyframe.t = *t;
    const auto values = key_object.find("values");
    if (values == key_object.end() || !values->is_object() || values->empty()) {
      return fail_at(at, "values must be a non-empty object");
    }
    for (const auto& [name, value] : values->items()) {
      if (track.is_color_field(name)) {
        if (!parse_color(value)) return fail_at(at, name + " must be a number or #RRGGBB[AA] color");
      } else if (!finite_number(value)) {
        return fail_at(at, name + " must be a number");
      }
      if (!field_allowed(track.target, name)) {
        return fail_at(at, name + " cannot be animated on a " + std::string(target_name(track.target)) +
                          " track");
      }
      uses_db = uses_db || name == "inputVolumeDb";
      uses_mul = uses_mul || name == "inputVolumeMul";
    }
    keyframe.values = *values;
    if (const auto easing = key_object.find("easing"); easing != key_object.end() && easing->is_string()) {
      auto parsed = Easing::parse(easing->get_ref<const std::string&>());
      if (!parsed) return fail_at(at, "unknown easing " + easing->get<std::string>());
      keyframe.easing = *parsed;
    }
    track.keyframes.push_back(std::move(keyframe));
  }
  std::stable_sort(track.keyframes.begin(), track.keyframes.end(),
                   [](const Keyframe& a, const Keyframe& b) { return a.t < b.t; });
  if (track.target == TrackTarget::volume && uses_db && uses_mul) {
    return fail("use either inputVolumeDb or inputVolumeMul, not both");
  }
  return track;
}

core::Result<Cue> parse_cue(const Json& element) {
  static const Json kEmpty = Json::object();
  const Json& object = element.is_object() ? element : kEmpty;
  Cue cue;
  auto t = read_time(object);
  if (!t) return core::fail(t.error());
  cue.t = *t;
  const auto type = text_member(object, "requestType");
  if (!type) return core::fail("requestType is required");
  cue.request_type = *type;
  if (const auto data = object.find("requestData"); data != object.end() && !data->is_null()) {
    if (!data->is_object()) return core::fail("requestData must be an object");
    cue.request_data = *data;
  }
  return cue;
}

}  // namespace

std::string_view target_name(TrackTarget target) {
  for (const TargetRow& r : kTargets) {
    if (r.target == target) return r.name;
  }
  return "transform";
}

bool Track::is_color_field(std::string_view name) const {
  return std::find(color_fields.begin(), color_fields.end(), name) != color_fields.end();
}

double Easing::ease(double u) const {
  switch (kind) {
    case Kind::linear: return u;
    case Kind::step: return u < 1 ? 0 : 1;
    case Kind::in: return in_curve(family, u);
    case Kind::out: return 1 - in_curve(family, 1 - u);
    case Kind::in_out: return u < 0.5 ? in_curve(family, 2 * u) / 2 : 1 - in_curve(family, 2 - 2 * u) / 2;
  }
  return u;
}

std::optional<Easing> Easing::parse(std::string_view text) {
  if (text == "linear") return Easing{};
  if (text == "step") return Easing{Kind::step, EasingFamily::sine};
  Kind kind = Kind::linear;
  std::string_view rest;
  if (text.starts_with("easeInOut")) {
    kind = Kind::in_out;
    rest = text.substr(9);
  } else if (text.starts_with("easeIn")) {
    kind = Kind::in;
    rest = text.substr(6);
  } else if (text.starts_with("easeOut")) {
    kind = Kind::out;
    rest = text.substr(7);
  } else {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < std::size(kFamilies); ++i) {
    if (kFamilies[i] == rest) return Easing{kind, static_cast<EasingFamily>(i)};
  }
  return std::nullopt;
}

std::optional<std::array<std::uint8_t, 4>> parse_color(const Json& value) {
  std::uint32_t packed = 0;
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > 0xFFFFFFFFull) return std::nullopt;
    packed = static_cast<std::uint32_t>(v);
  } else if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < -2147483648LL || v > 0xFFFFFFFFLL) return std::nullopt;
    packed = static_cast<std::uint32_t>(v);
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return std::nullopt;
    std::array<std::uint8_t, 4> rgba = {0, 0, 0, 255};
    for (std::size_t i = 1; i < text.size(); i += 2) {
      unsigned byte = 0;
      for (std::size_t k = i; k < i + 2; ++k) {
        const char c = text[k];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
          digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
          digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
          digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
          return std::nullopt;
        }
        byte = byte * 16 + digit;
      }
      rgba[(i - 1) / 2] = static_cast<std::uint8_t>(byte);
    }
    return rgba;
  } else {
    return std::nullopt;
  }
  return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(packed & 0xFF),
                                     static_cast<std::uint8_t>((packed >> 8) & 0xFF),
                                     static_cast<std::uint8_t>((packed >> 16) & 0xFF),
                                     static_cast<std::uint8_t>(packed >> 24)};
}

core::Result<Animation> parse_animation(const Json& spec) {
  Animation animation;
  static const Json kEmpty = Json::array();
  const Json* tracks = &kEmpty;
  const Json* cues = &kEmpty;
  if (spec.is_object()) {
    if (const auto it = spec.find("tracks"); it != spec.end() && it->is_array()) tracks = &*it;
    if (const auto it = spec.find("cues"); it != spec.end() && it->is_array()) cues = &*it;
  }
  std::size_t i = 0;
  for (const Json& element : *tracks) {
    auto track = parse_track(element, i);
    if (!track) return core::fail(track.error());
    animation.tracks.push_back(std::move(*track));
    ++i;
  }
  i = 0;
  for (const Json& element : *cues) {
    auto cue = parse_cue(element);
    if (!cue) return core::fail("cues[" + std::to_string(i) + "]: " + cue.error());
    animation.cues.push_back(std::move(*cue));
    ++i;
  }
  std::stable_sort(animation.cues.begin(), animation.cues.end(), [](const Cue& a, const Cue& b) { return a.t < b.t; });
  if (animation.tracks.empty() && animation.cues.empty()) return core::fail("give at least one track or cue");
  return animation;
}

}  // namespace motion
