// The leveler's options record: loudness target and ceiling, the filter
// stages' switches and parameters, and how copies are written. Stored as
// `leveler.json` in the data folder and passed between tools as JSON.
//
// Reading is lenient (absent keys take defaults, unknown keys are skipped)
// but strict about types; values are clamped only by `normalized`, at use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace leveler {

enum class TargetPreset : std::uint8_t { streaming = 0, podcast = 1, broadcast = 2, custom = 3 };
enum class OutputFormat : std::uint8_t { source = 0, wav = 1, flac = 2, mp3 = 3, m4a = 4 };

inline constexpr std::string_view SETTINGS_FILE = "leveler.json";

std::string_view preset_id(TargetPreset preset);
std::string_view preset_label(TargetPreset preset);
// Target and ceiling of a named preset; none for `custom`.
std::optional<std::pair<double, double>> preset_loudness(TargetPreset preset);
// The preset named by exactly this pair, else `custom`.
TargetPreset preset_from_loudness(double target_lufs, double ceiling_dbtp);

std::string_view format_id(OutputFormat format);

struct Settings {
  TargetPreset preset = TargetPreset::streaming;
  double targetLufs = -14.0;
  double ceilingDbtp = -1.0;
  bool highpass = true;
  double highpassHz = 80.0;
  bool gate = true;
  double gateThresholdDb = -50.0;
  double gateRatio = 2.0;
  double gateRangeDb = 12.0;
  double gateAttackMs = 5.0;
  double gateHoldMs = 150.0;
  double gateReleaseMs = 200.0;
  bool leveler = true;
  double levelerMaxBoostDb = 12.0;
  double levelerMaxCutDb = 12.0;
  double levelerGateLufs = -50.0;
  double limiterReleaseMs = 100.0;
  OutputFormat format = OutputFormat::source;
  std::uint32_t bitrateKbps = 192;
  std::string outputDir;
  std::string namePattern = "{name}-leveled";

  // Floats compare by value, so a NaN never equals anything.
  bool operator==(const Settings&) const = default;

  // Reads JSON text: the object must hold each key at most once and nothing
  // but white space may follow it. Failure: the reader's message.
  static core::Result<Settings> from_json(std::string_view text);
  // Reads a parsed value: an object by key, or an array by position (at most
  // 21 values, missing trailing ones take their defaults).
  static core::Result<Settings> from_json_value(const nlohmann::json& value);

  // A copy with every value inside its range; non-finite floats take their
  // defaults, the folder is trimmed, the pattern cut to 200 characters.
  Settings normalized() const;

  // The options object: 21 keys in their fixed order.
  nlohmann::ordered_json to_json() const;
  // The settings file's text: the options object, two-space indented, with a
  // final line feed; non-finite floats written as null.
  std::string to_file_text() const;
};

// Reads `leveler.json` of `data_dir`; a missing file gives the defaults.
// Failure: "<path>: <reason>".
core::Result<Settings> load_settings(const std::filesystem::path& data_dir);
// Writes the record as it is. Failure: "Could not save settings: <reason>".
core::Status save_settings(const std::filesystem::path& data_dir, const Settings& settings);

}  // namespace leveler

namespace leveler::tasks {
// True when the two records give the same processed audio (naming, folder,
// bit rate, preset and format do not count).
bool same_processing(const Settings& stored, const Settings& current);
}  // namespace leveler::tasks
