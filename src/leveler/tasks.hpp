// The leveler's file actions for other tools: "leveler-files/presets" (the
// target presets and ranges) and "leveler-files/process" (the current options
// as a query; as a run, one leveled copy of a file in a given folder), and the
// naming of copies.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/controls.hpp"
#include "leveler/process.hpp"
#include "leveler/settings.hpp"

namespace leveler::tasks {

inline constexpr std::string_view PREFIX = "leveler-files/";
inline constexpr std::string_view PRESETS_ID = "leveler-files/presets";
inline constexpr std::string_view PROCESS_ID = "leveler-files/process";

// "Streaming", "Podcast", "Broadcast (EBU R128)", "Custom".
std::string preset_token(TargetPreset preset);

// The presets answer: four presets and the two ranges.
nlohmann::json presets_answer();

// The path of the copy: a free name in `folder` from the pattern (blank:
// "{name}-leveled"), never the input itself, never an existing file.
core::Result<std::filesystem::path> output_path(const std::filesystem::path& input, std::string_view extension,
                                                const std::filesystem::path& folder, std::string_view pattern,
                                                std::string_view preset);

// Levels one file with normalized `settings` into `folder` (the source's
// own folder when empty), reporting into `job`: the path written.
core::Result<std::filesystem::path> level_file(const std::filesystem::path& data_dir, const std::filesystem::path& input,
                                               const std::filesystem::path& folder, const Settings& settings,
                                               const std::shared_ptr<core::blocking::JobState>& job,
                                               const core::blocking::CancelToken& cancel);

// The stateless provider of both actions; reads `leveler.json` of `data_dir`
// afresh for each query.
class FileActions final : public core::controls::ControlProvider {
 public:
  explicit FileActions(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
  std::string prefix() override { return std::string(PREFIX); }
  core::Status run_control(std::string_view id) override;
  core::Result<nlohmann::json> check_file_action(std::string_view id) override;
  core::Result<core::TaskOutput> run_file_action(std::string_view id, const core::MediaTask& task,
                                                 const std::shared_ptr<core::blocking::JobState>& job,
                                                 const core::blocking::CancelToken& token) override;

 private:
  std::filesystem::path data_dir_;
};

}  // namespace leveler::tasks
