#include "leveler/tasks.hpp"

#include <array>

#include "core/naming.hpp"
#include "core/partial_files.hpp"
#include "core/text.hpp"
#include "media/ffmpeg.hpp"
#include "platform/files.hpp"

namespace leveler::tasks {

namespace {

using core::naming::Token;
constexpr std::array<Token, 6> NAME_TOKENS = {Token::name, Token::n, Token::date, Token::time, Token::source_date,
                                              Token::preset};
constexpr std::uint32_t MAX_NUMBER = 99999;

bool is_free(const std::filesystem::path& candidate, const std::filesystem::path& input) {
  if (process::same_file(candidate, input)) return false;
  std::error_code ec;
  (void)std::filesystem::symlink_status(candidate, ec);
  return ec == std::errc::no_such_file_or_directory;
}

}  // namespace

std::string preset_token(TargetPreset preset) {
  std::string label(preset_label(preset));
  if (auto cut = label.find(" /"); cut != std::string::npos) label.resize(cut);
  return label;
}

nlohmann::json presets_answer() {
  nlohmann::json presets = nlohmann::json::array();
  for (auto p : {TargetPreset::streaming, TargetPreset::podcast, TargetPreset::broadcast, TargetPreset::custom}) {
    auto loud = preset_loudness(p);
    presets.push_back({{"preset", preset_id(p)},
                       {"label", preset_label(p)},
                       {"targetLufs", loud ? nlohmann::json(loud->first) : nlohmann::json(nullptr)},
                       {"ceilingDbtp", loud ? nlohmann::json(loud->second) : nlohmann::json(nullptr)}});
  }
  return {{"presets", presets}, {"targetRange", {-40.0, -5.0}}, {"ceilingRange", {-12.0, 0.0}}};
}

core::Result<std::filesystem::path> output_path(const std::filesystem::path& input, std::string_view extension,
                                                const std::filesystem::path& folder, std::string_view pattern,
                                                std::string_view preset) {
  const std::string_view used = core::text::trim(pattern).empty() ? std::string_view("{name}-leveled") : pattern;
  auto segments = core::naming::parse_pattern(used, NAME_TOKENS);
  if (!segments) return core::fail("Name pattern: " + segments.error());
  const auto context = core::naming::NameContext::for_file(input).with_preset(std::string(preset));
  auto candidate = [&](const std::string& name) { return folder / (name + "." + std::string(extension)); };
  bool numbered = false;
  for (const auto& s : *segments)
    if (const Token* t = std::get_if<Token>(&s); t && *t == Token::n) numbered = true;
  if (numbered) {
    for (std::uint32_t n = 1; n <= MAX_NUMBER; ++n) {
      auto name = core::naming::render_pattern(*segments, context, n);
      if (!name) return core::fail(name.error());
      if (auto path = candidate(*name); is_free(path, input)) return path;
    }
  } else {
    auto name = core::naming::render_pattern(*segments, context, 1);
    if (!name) return core::fail(name.error());
    if (auto path = candidate(*name); is_free(path, input)) return path;
    for (std::uint32_t i = 2; i <= MAX_NUMBER; ++i) {
      std::string next = *name + "-" + std::to_string(i);
      if (auto safe = core::naming::safe_file_name(next); !safe) return core::fail(safe.error());
      if (auto path = candidate(next); is_free(path, input)) return path;
    }
  }
  return core::fail(folder.string() + " has too many files with this name");
}

core::Result<std::filesystem::path> level_file(const std::filesystem::path& data_dir, const std::filesystem::path& input,
                                               const std::filesystem::path& requested_folder, const Settings& settings,
                                               const std::shared_ptr<core::blocking::JobState>& job,
                                               const core::blocking::CancelToken& cancel) {
  auto tools = media::ffmpeg::locate(data_dir, cancel);
  if (!tools) return core::fail(tools.error());
  auto probe = media::ffmpeg::probe(tools->ffprobe_path, input, cancel);
  if (!probe) return core::fail(probe.error());
  auto source = process::SourceInfo::make(input, std::move(*probe));
  if (!source) return core::fail(source.error());
  // An empty folder means the source's own, as the tab does.
  std::filesystem::path folder = requested_folder;
  if (folder.empty()) folder = process::comparable_path(input).parent_path();
  if (auto room = core::storage::check_free_space(folder, estimate_output_bytes(*source, settings.bitrateKbps,
                                                                                 settings.format));
      !room)
    return core::fail(room.error());
  if (auto ec = platform::files::create_folders(folder, false)) return core::fail(platform::files::message(ec));
  const OutputKind kind = output_kind(*source, settings.format);
  auto path = output_path(input, kind.extension, folder, settings.namePattern, preset_token(settings.preset));
  if (!path) return core::fail(path.error());

  auto report = [&](float fraction, float from, std::string_view text) {
    if (job) job->set_progress(from + std::clamp(fraction, 0.0f, 1.0f) * 0.5f, text);
  };
  auto measured = process::measure(
      tools->ffmpeg_path, *source, settings, [&](float p) { report(p, 0.0f, "Measuring audio"); }, cancel);
  if (!measured) return core::fail(measured.error());
  auto written = process::write_leveled_copy(
      tools->ffmpeg_path, *source, settings, *measured, *path,
      [&](float p) { report(p, 0.5f, p < 1.0f ? "Leveling audio" : "Writing the leveled file"); }, cancel);
  if (!written) return core::fail(written.error());
  return written->path;
}

core::Status FileActions::run_control(std::string_view) { return core::fail("Choose a recording in Finish"); }

core::Result<nlohmann::json> FileActions::check_file_action(std::string_view id) {
  if (id == PRESETS_ID) return presets_answer();
  if (id != PROCESS_ID) return core::fail("Unknown file action");
  auto settings = load_settings(data_dir_);
  if (!settings) return core::fail(settings.error());
  return nlohmann::json::parse(settings->normalized().to_json().dump());
}

core::Result<core::TaskOutput> FileActions::run_file_action(std::string_view id, const core::MediaTask& task,
                                                            const std::shared_ptr<core::blocking::JobState>& job,
                                                            const core::blocking::CancelToken& token) {
  if (id != PROCESS_ID) return core::fail("Unknown file action");
  auto settings = Settings::from_json_value(task.options);
  if (!settings) return core::fail(settings.error());
  auto written = level_file(data_dir_, task.input, task.output_dir, settings->normalized(), job, token);
  if (!written) return core::fail(written.error());
  return core::TaskOutput{{*written}};
}

}  // namespace leveler::tasks
