#include "leveler/settings.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/json.hpp"
#include "core/storage.hpp"
#include "core/text.hpp"

namespace leveler {
namespace {

using Json = nlohmann::json;

constexpr std::array<std::string_view, 4> PRESET_IDS = {"streaming", "podcast", "broadcast", "custom"};
constexpr std::array<std::string_view, 4> PRESET_LABELS = {"Streaming / YouTube", "Podcast", "Broadcast (EBU R128)",
                                                           "Custom"};
constexpr std::array<std::string_view, 5> FORMAT_IDS = {"source", "wav", "flac", "mp3", "m4a"};

// The keys in their fixed order (also the order of an options array).
constexpr std::array<std::string_view, 21> KEYS = {
    "preset",          "targetLufs",      "ceilingDbtp",       "highpass",        "highpassHz",
    "gate",            "gateThresholdDb", "gateRatio",         "gateRangeDb",     "gateAttackMs",
    "gateHoldMs",      "gateReleaseMs",   "leveler",           "levelerMaxBoostDb", "levelerMaxCutDb",
    "levelerGateLufs", "limiterReleaseMs", "format",           "bitrateKbps",     "outputDir",
    "namePattern"};

template <std::size_t N>
std::string one_of(const std::array<std::string_view, N>& ids) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) out += i + 1 == N ? " or " : ", ";
    out += "`" + std::string(ids[i]) + "`";
  }
  return out;
}

core::Status read_float(std::string_view key, const Json& v, double& out) {
  if (!v.is_number()) return core::fail("invalid type: " + core::json::describe(v) + ", expected a number for `" +
                                        std::string(key) + "`");
  double d = v.get<double>();
  if (!std::isfinite(d)) return core::fail("number out of range for `" + std::string(key) + "`");
  out = d;
  return {};
}

core::Status read_bool(std::string_view key, const Json& v, bool& out) {
  if (!v.is_boolean())
    return core::fail("invalid type: " + core::json::describe(v) + ", expected a boolean for `" + std::string(key) + "`");
  out = v.get<bool>();
  return {};
}

core::Status read_text(std::string_view key, const Json& v, std::string& out) {
  if (!v.is_string())
    return core::fail("invalid type: " + core::json::describe(v) + ", expected a string for `" + std::string(key) + "`");
  out = v.get<std::string>();
  return {};
}

core::Status read_u32(std::string_view key, const Json& v, std::uint32_t& out) {
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    std::uint64_t n = v.is_number_unsigned() ? v.get<std::uint64_t>() : static_cast<std::uint64_t>(v.get<std::int64_t>());
    if (n <= std::numeric_limits<std::uint32_t>::max()) {
      out = static_cast<std::uint32_t>(n);
      return {};
    }
  }
  return core::fail("invalid value: " + core::json::describe(v) + ", expected a whole number from 0 to 4294967295 for `" +
                    std::string(key) + "`");
}

template <class E, std::size_t N>
core::Status read_id(std::string_view key, const Json& v, const std::array<std::string_view, N>& ids, E& out) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    for (std::size_t i = 0; i < N; ++i)
      if (s == ids[i]) {
        out = static_cast<E>(i);
        return {};
      }
    return core::fail("unknown variant `" + s + "` for `" + std::string(key) + "`, expected one of " + one_of(ids));
  }
  return core::fail("invalid type: " + core::json::describe(v) + ", expected one of " + one_of(ids) + " for `" +
                    std::string(key) + "`");
}

core::Status read_key(std::size_t index, const Json& v, Settings& s) {
  std::string_view k = KEYS[index];
  switch (index) {
    case 0: return read_id(k, v, PRESET_IDS, s.preset);
    case 1: return read_float(k, v, s.targetLufs);
    case 2: return read_float(k, v, s.ceilingDbtp);
    case 3: return read_bool(k, v, s.highpass);
    case 4: return read_float(k, v, s.highpassHz);
    case 5: return read_bool(k, v, s.gate);
    case 6: return read_float(k, v, s.gateThresholdDb);
    case 7: return read_float(k, v, s.gateRatio);
    case 8: return read_float(k, v, s.gateRangeDb);
    case 9: return read_float(k, v, s.gateAttackMs);
    case 10: return read_float(k, v, s.gateHoldMs);
    case 11: return read_float(k, v, s.gateReleaseMs);
    case 12: return read_bool(k, v, s.leveler);
    case 13: return read_float(k, v, s.levelerMaxBoostDb);
    case 14: return read_float(k, v, s.levelerMaxCutDb);
    case 15: return read_float(k, v, s.levelerGateLufs);
    case 16: return read_float(k, v, s.limiterReleaseMs);
    case 17: return read_id(k, v, FORMAT_IDS, s.format);
    case 18: return read_u32(k, v, s.bitrateKbps);
    case 19: return read_text(k, v, s.outputDir);
    default: return read_text(k, v, s.namePattern);
  }
}

double clamp_or_default(double v, double lo, double hi, double fallback) {
  if (!std::isfinite(v)) return fallback;
  return std::min(std::max(v, lo), hi);
}

Json float_json(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

std::string_view preset_id(TargetPreset p) { return PRESET_IDS[static_cast<std::size_t>(p) % 4]; }
std::string_view preset_label(TargetPreset p) { return PRESET_LABELS[static_cast<std::size_t>(p) % 4]; }
std::string_view format_id(OutputFormat f) { return FORMAT_IDS[static_cast<std::size_t>(f) % 5]; }

std::optional<std::pair<double, double>> preset_loudness(TargetPreset p) {
  switch (p) {
    case TargetPreset::streaming: return std::pair{-14.0, -1.0};
    case TargetPreset::podcast: return std::pair{-16.0, -1.0};
    case TargetPreset::broadcast: return std::pair{-23.0, -1.0};
    case TargetPreset::custom: break;
  }
  return std::nullopt;
}

TargetPreset preset_from_loudness(double target, double ceiling) {
  if (ceiling == -1.0) {
    if (target == -14.0) return TargetPreset::streaming;
    if (target == -16.0) return TargetPreset::podcast;
    if (target == -23.0) return TargetPreset::broadcast;
  }
  return TargetPreset::custom;
}

core::Result<Settings> Settings::from_json(std::string_view text) {
  auto doc = core::json::parse(text);
  if (!doc) return core::fail(doc.error());
  auto read = from_json_value(doc->root());
  if (!read) return core::fail(read.error() + doc->where(core::json::Pointer()));
  return read;
}

core::Result<Settings> Settings::from_json_value(const nlohmann::json& value) {
  Settings s;
  if (value.is_object()) {
    for (std::size_t i = 0; i < KEYS.size(); ++i) {
      auto it = value.find(std::string(KEYS[i]));
      if (it == value.end()) continue;
      if (auto r = read_key(i, *it, s); !r) return core::fail(r.error());
    }
    return s;
  }
  if (value.is_array()) {
    if (value.size() > KEYS.size())
      return core::fail("invalid length " + std::to_string(value.size()) + ", expected at most 21 elements");
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto r = read_key(i, value[i], s); !r) return core::fail(r.error());
    return s;
  }
  return core::fail("invalid type: " + core::json::describe(value) + ", expected a map");
}

Settings Settings::normalized() const {
  Settings d;  // defaults
  Settings n = *this;
  n.targetLufs = clamp_or_default(targetLufs, -40.0, -5.0, d.targetLufs);
  n.ceilingDbtp = clamp_or_default(ceilingDbtp, -12.0, 0.0, d.ceilingDbtp);
  n.highpassHz = clamp_or_default(highpassHz, 20.0, 300.0, d.highpassHz);
  n.gateThresholdDb = clamp_or_default(gateThresholdDb, -90.0, -20.0, d.gateThresholdDb);
  n.gateRatio = clamp_or_default(gateRatio, 1.0, 20.0, d.gateRatio);
  n.gateRangeDb = clamp_or_default(gateRangeDb, 0.0, 60.0, d.gateRangeDb);
  n.gateAttackMs = clamp_or_default(gateAttackMs, 0.1, 50.0, d.gateAttackMs);
  n.gateHoldMs = clamp_or_default(gateHoldMs, 0.0, 2000.0, d.gateHoldMs);
  n.gateReleaseMs = clamp_or_default(gateReleaseMs, 5.0, 2000.0, d.gateReleaseMs);
  n.levelerMaxBoostDb = clamp_or_default(levelerMaxBoostDb, 0.0, 30.0, d.levelerMaxBoostDb);
  n.levelerMaxCutDb = clamp_or_default(levelerMaxCutDb, 0.0, 30.0, d.levelerMaxCutDb);
  n.levelerGateLufs = clamp_or_default(levelerGateLufs, -80.0, -20.0, d.levelerGateLufs);
  n.limiterReleaseMs = clamp_or_default(limiterReleaseMs, 5.0, 1000.0, d.limiterReleaseMs);
  n.bitrateKbps = std::clamp<std::uint32_t>(bitrateKbps, 128, 320);
  // Unicode white space at both ends.
  if (auto chars = core::text::decode_utf8(outputDir)) {
    std::size_t a = 0, b = chars->size();
    while (a < b && core::text::is_unicode_space((*chars)[a])) ++a;
    while (b > a && core::text::is_unicode_space((*chars)[b - 1])) --b;
    n.outputDir = core::text::encode_utf8(std::u32string_view(*chars).substr(a, b - a));
  } else {
    n.outputDir = std::string(core::text::trim(outputDir));
  }
  if (auto chars = core::text::decode_utf8(namePattern); chars && chars->size() > 200)
    n.namePattern = core::text::encode_utf8(std::u32string_view(*chars).substr(0, 200));
  return n;
}

nlohmann::ordered_json Settings::to_json() const {
  nlohmann::ordered_json j;
  j["preset"] = preset_id(preset);
  j["targetLufs"] = float_json(targetLufs);
  j["ceilingDbtp"] = float_json(ceilingDbtp);
  j["highpass"] = highpass;
  j["highpassHz"] = float_json(highpassHz);
  j["gate"] = gate;
  j["gateThresholdDb"] = float_json(gateThresholdDb);
  j["gateRatio"] = float_json(gateRatio);
  j["gateRangeDb"] = float_json(gateRangeDb);
  j["gateAttackMs"] = float_json(gateAttackMs);
  j["gateHoldMs"] = float_json(gateHoldMs);
  j["gateReleaseMs"] = float_json(gateReleaseMs);
  j["leveler"] = leveler;
  j["levelerMaxBoostDb"] = float_json(levelerMaxBoostDb);
  j["levelerMaxCutDb"] = float_json(levelerMaxCutDb);
  j["levelerGateLufs"] = float_json(levelerGateLufs);
  j["limiterReleaseMs"] = float_json(limiterReleaseMs);
  j["format"] = format_id(format);
  j["bitrateKbps"] = bitrateKbps;
  j["outputDir"] = outputDir;
  j["namePattern"] = namePattern;
  return j;
}

std::string Settings::to_file_text() const { return core::json::to_pretty(to_json()); }

core::Result<Settings> load_settings(const std::filesystem::path& data_dir) {
  const auto path = data_dir / SETTINGS_FILE;
  auto text = core::storage::read_file(path, UINT64_MAX);
  if (!text) {
    if (text.error().kind == core::storage::ReadFailure::not_found) return Settings{};
    return core::fail(core::storage::describe(path, text.error()));
  }
  if (!core::text::is_valid_utf8(*text)) return core::fail(path.string() + ": stream did not contain valid UTF-8");
  auto read = Settings::from_json(*text);
  if (!read) return core::fail(path.string() + ": " + read.error());
  return read;
}

core::Status save_settings(const std::filesystem::path& data_dir, const Settings& settings) {
  auto written = core::storage::write_file_atomic(data_dir / SETTINGS_FILE, settings.to_file_text());
  if (!written) return core::fail("Could not save settings: " + written.error());
  return {};
}

}  // namespace leveler

namespace leveler::tasks {
bool same_processing(const Settings& stored, const Settings& current) {
  Settings copy = current;
  copy.outputDir = stored.outputDir;
  copy.namePattern = stored.namePattern;
  copy.bitrateKbps = stored.bitrateKbps;
  copy.preset = stored.preset;
  copy.format = stored.format;
  return copy == stored;
}
}  // namespace leveler::tasks
