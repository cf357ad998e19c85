// The setup tasks and their checks: the eleven things a user can set out to
// do, each tied to one tool, with its label and how-to text; which of them a
// build offers; and the check that tells whether this computer is ready for
// one (the tool is in the build, OBS answers with the plugin the tool drives,
// FFmpeg encodes and probes a one-second sample, the identifiers are set).
//
// No drawing here. `check_tools` runs on the Check setup job's thread; it
// changes no setting and leaves no file behind but writes a scratch folder in
// the system's temporary folder while FFmpeg encodes its sample.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/catalogue.hpp"
#include "core/blocking.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace app::setup {

using Path = std::filesystem::path;

// Task ids 0 to 10, in table order.
using SetupTask = std::uint8_t;
inline constexpr SetupTask task_count = 11;
inline constexpr SetupTask task_deck = 0, task_clips = 1, task_relay = 2, task_record = 3, task_captions = 4,
                           task_effects = 5, task_voiceover = 6, task_reencode = 7, task_gif = 8, task_youtube = 9,
                           task_social = 10;

// The title of the tool a task belongs to ("Deck").
std::string_view task_tool(SetupTask task);
// The task's label; task 0 reads differently while OBS is off.
std::string_view task_label(SetupTask task, bool obs);
// The how-to text; tasks 0, 2 and 4 read differently while OBS is off.
std::string_view task_hint(SetupTask task, bool obs);

// The ids of the tasks whose tool is in `tools` (exact titles), ascending;
// tasks 3 and 5 only while OBS is on.
std::vector<SetupTask> offered_tasks(const std::vector<ModuleSummary>& tools, bool obs);

// The release pages of the two OBS plugins the checks name.
inline constexpr std::string_view shader_filter_releases = "https://github.com/exeldro/obs-shaderfilter/releases";
inline constexpr std::string_view source_record_releases = "https://github.com/exeldro/obs-source-record/releases";

// Where a check run looks and writes.
struct CheckPlace {
  Path data_dir;    // obs.json, media.json, clients.json
  Path temp_dir;    // the scratch folder's parent: the system's temporary folder
  std::uint32_t process_id = 0;
};
// $TMPDIR when set and absolute, else /tmp; this process's id.
CheckPlace check_place(const Path& data_dir);

// One run: the lines found ("Ready: ...", "Needs setup: ...") or the single
// text that ends a run (cancelled before the local part, a failed filter
// request to OBS, unreadable client identifiers).
core::Result<std::vector<std::string>> check_tools(SetupTask task, const std::vector<ModuleSummary>& tools, bool obs,
                                                   const CheckPlace& place, core::blocking::JobState& job,
                                                   const core::blocking::CancelToken& cancel);

// "Needs setup: " and the text.
std::string needs_setup_line(std::string text);

// The OBS connection's failure as a line: trailing periods removed, then
// ". Check the OBS connection in Settings, then run checks again".
std::string obs_connection_line(std::string error);

// The line for OBS's answer to GetSourceFilterKindList for tasks 3 and 5.
std::string filter_kind_line(SetupTask task, const core::json::Json& answer);

// "NVIDIA NVENC", "Intel Quick Sync", "AMD AMF", "x264 (CPU)"; empty for others.
std::string_view encoder_display_name(std::string_view encoder);

// The FFmpeg sample run: locate, pick the encoders, encode one second of
// 320x240 black with a tone into a scratch folder, probe it. The "Ready: ..."
// line, or why not (without "Needs setup: ").
core::Result<std::string> ffmpeg_sample(const CheckPlace& place, core::blocking::JobState& job,
                                        const core::blocking::CancelToken& cancel);

// The scratch folder of a sample run: "kivo-check-<pid>-<ms since 1970>".
Path scratch_folder(const CheckPlace& place, std::uint64_t unix_ms);

}  // namespace app::setup
