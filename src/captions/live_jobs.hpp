// The short background jobs of the live captions page: the pickers' lists
// (OBS audio inputs, microphones, application windows), the 5-second level
// tests, the screen preview, and a prepared command run and forgotten. Each
// body runs on a job's worker thread with the job's progress and cancel token.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "captions/obs_text.hpp"
#include "captions/screen.hpp"
#include "core/blocking.hpp"
#include "core/result.hpp"
#include "media/app_audio.hpp"
#include "platform/process.hpp"

namespace captions::live {

// At most 256 bytes, not blank, no control character.
bool usable_audio_input_name(std::string_view name);

// The OBS inputs that carry audio (those whose mute OBS reports), sorted.
core::Result<std::vector<std::string>> list_obs_audio_inputs_job(const ObsAccess& obs);

// The sound server's sources.
core::Result<std::vector<std::string>> list_microphones_job();

core::Result<std::vector<media::app_audio::AppWindow>> list_app_windows_job();

core::Status microphone_level_job(const std::filesystem::path& data_dir, const std::string& microphone,
                                  core::blocking::JobState& job, const core::blocking::CancelToken& cancel);

core::Status app_audio_level_job(const std::string& executable, const std::string& title,
                                 core::blocking::JobState& job, const core::blocking::CancelToken& cancel);

// The samples on the screen at once, stacked by their index, for 5 seconds.
core::Status preview_on_screen_job(const ScreenStyle& style, const std::vector<std::string>& samples,
                                   core::blocking::JobState& job, const core::blocking::CancelToken& cancel,
                                   std::chrono::milliseconds length = std::chrono::seconds(5));

// Runs the command to its end on a thread of its own; its outcome is ignored.
void run_command_job(platform::process::Command command);

}  // namespace captions::live
