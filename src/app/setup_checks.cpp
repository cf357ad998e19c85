#include "app/setup_checks.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>

#include "core/clients.hpp"
#include "core/time.hpp"
#include "media/ffmpeg.hpp"
#include "media/probe.hpp"
#include "obs/client.hpp"
#include "obs/shared.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/system.hpp"

namespace app::setup {
namespace {

struct Task {
  std::string_view tool;
  std::string_view label;
  std::string_view label_without_obs;  // empty: the same
  std::string_view hint;
  std::string_view hint_without_obs;   // empty: the same
};

constexpr std::array<Task, task_count> table = {{
    {"Deck", "Control OBS from my phone", "Use my phone as a button board",
     "Start Deck, scan its QR code on the same private network, and press a configured scene button. Allow the "
     "private-network firewall prompt.",
     "Start Deck, scan its QR code on the same private network, and press a configured button. Allow the "
     "private-network firewall prompt."},
    {"Clips", "Finish vertical clips", {},
     "Open a recording in Clips, adjust its layout, then use Finish to select moments and review captions. Captions "
     "need a downloaded model.",
     {}},
    {"Relay", "Stream to several sites", {},
     "Add destinations in Relay, then Configure OBS. Use Studio to prepare Relay before going live. Each local "
     "destination uses upload bandwidth.",
     "Add destinations in Relay, then enter its server and stream key in your streaming app. Each local destination "
     "uses upload bandwidth."},
    {"Record", "Record camera and gameplay separately", {},
     "Install a compatible Source Record plugin, restart OBS, then choose the camera and gameplay sources in Record. "
     "Save and arm before streaming.",
     {}},
    {"Captions", "Caption recordings or a live microphone", {},
     "Download a model in Captions. Add files for offline work or select the live microphone and an OBS text source "
     "for live captions.",
     "Download a model in Captions. Add files for offline work, or select the live microphone and the Screen output "
     "for live captions."},
    {"Effects", "Add rendering effects to OBS", {},
     "Install OBS ShaderFilter, restart OBS when safe, then Refresh targets in Effects. Choose a scene or source and "
     "Apply to OBS.",
     {}},
    {"Voiceover Studio", "Record, generate and edit voiceovers", {},
     "Choose a microphone or import audio in Voiceover Studio. Record starts only when pressed; STOP RECORDING keeps "
     "the take. Speech uses installed voices or optional Piper.",
     {}},
    {"Re-encoder", "Convert audio and video files in bulk", {},
     "Add files or a folder in Re-encoder, choose video and audio outputs, inspect the plans, then Convert. Originals "
     "are kept. OBS is optional.",
     {}},
    {"GIF Creator", "Create GIFs from video selections", {},
     "Open a video in GIF Creator, set In and Out, add a range or held frame, then preview and export. Layers and "
     "animation are optional.",
     {}},
    {"YouTube Downloader", "Download YouTube recordings", {},
     "Paste a video URL in YouTube Downloader, check it, choose a folder and format, then Download. Setup checks "
     "yt-dlp, a JavaScript runtime and FFmpeg.",
     {}},
    {"Social Media Uploader", "Prepare social media uploads", {},
     "Add files in Social Media Uploader, choose destinations and review each upload. FFmpeg is optional for GIF "
     "video copies.",
     {}},
}};

bool ffmpeg_task(SetupTask task) {
  return task == task_clips || task == task_relay || task == task_captions || task == task_reencode;
}
bool obs_task(SetupTask task) {
  return task == task_deck || task == task_relay || task == task_record || task == task_effects;
}

// The OBS part of a run. Fails only when OBS refuses the filter list.
core::Status obs_step(SetupTask task, const CheckPlace& place, core::blocking::JobState& job,
                      std::vector<std::string>& lines) {
  job.set_progress(std::nullopt, "Connecting to OBS");
  // A slot of this run only: the tools' sessions are left alone.
  obs::SharedClient slot([dir = place.data_dir] { return obs::ConnectOptions::load(dir); });
  auto client = slot.get();
  if (!client) {
    lines.push_back(obs_connection_line(client.error()));
    return {};
  }
  lines.push_back("Ready: OBS " + obs::client::studio_version(**client));
  if (task != task_record && task != task_effects) return {};
  auto answer = (*client)->request("GetSourceFilterKindList", std::nullopt, 5);
  // obs-websocket before 5.4 has no such request (204, unknown request type):
  // that OBS cannot list filter kinds, so the tools cannot find the filter either.
  constexpr std::int64_t unknown_request_type = 204;
  if (!answer && answer.error().kind() == obs::Error::Kind::Request && answer.error().code() == unknown_request_type) {
    lines.push_back(filter_kind_line(task, core::json::Json::object()));
    return {};
  }
  if (!answer) return core::fail(answer.error().display());
  lines.push_back(filter_kind_line(task, *answer));
  return {};
}

}  // namespace

std::string_view task_tool(SetupTask task) { return task < task_count ? table[task].tool : std::string_view(); }

std::string_view task_label(SetupTask task, bool obs) {
  if (task >= task_count) return {};
  const Task& t = table[task];
  return !obs && !t.label_without_obs.empty() ? t.label_without_obs : t.label;
}

std::string_view task_hint(SetupTask task, bool obs) {
  if (task >= task_count) return {};
  const Task& t = table[task];
  return !obs && !t.hint_without_obs.empty() ? t.hint_without_obs : t.hint;
}

std::vector<SetupTask> offered_tasks(const std::vector<ModuleSummary>& tools, bool obs) {
  std::vector<SetupTask> out;
  for (SetupTask task = 0; task < task_count; ++task) {
    if (!obs && (task == task_record || task == task_effects)) continue;
    const bool present = std::any_of(tools.begin(), tools.end(),
                                     [&](const ModuleSummary& s) { return s.title == table[task].tool; });
    if (present) out.push_back(task);
  }
  return out;
}

CheckPlace check_place(const Path& data_dir) {
  CheckPlace place{data_dir, "/tmp", platform::system::process_id()};
  if (auto tmp = platform::env::get("TMPDIR"); tmp && platform::folders::is_absolute(*tmp)) place.temp_dir = *tmp;
  return place;
}

std::string needs_setup_line(std::string text) { return "Needs setup: " + std::move(text); }

std::string obs_connection_line(std::string error) {
  while (!error.empty() && error.back() == '.') error.pop_back();
  return needs_setup_line(std::move(error) + ". Check the OBS connection in Settings, then run checks again");
}

std::string filter_kind_line(SetupTask task, const core::json::Json& answer) {
  const std::string_view wanted = task == task_effects ? "shader_filter" : "source_record_filter";
  bool found = false;
  if (answer.is_object()) {
    auto kinds = answer.find("sourceFilterKinds");
    if (kinds != answer.end() && kinds->is_array())
      found = std::any_of(kinds->begin(), kinds->end(),
                          [&](const core::json::Json& k) { return k.is_string() && k.get_ref<const std::string&>() == wanted; });
  }
  if (task == task_effects)
    return found ? "Ready: OBS ShaderFilter is available"
                 : "Needs setup: OBS ShaderFilter is missing. Install a compatible release and restart OBS.";
  return found ? "Ready: Source Record filter is available"
               : "Needs setup: Source Record filter is missing. Install a compatible release and restart OBS.";
}

std::string_view encoder_display_name(std::string_view encoder) {
  if (encoder == "h264_nvenc") return "NVIDIA NVENC";
  if (encoder == "h264_qsv") return "Intel Quick Sync";
  if (encoder == "h264_amf") return "AMD AMF";
  if (encoder == "libx264") return "x264 (CPU)";
  return {};
}

Path scratch_folder(const CheckPlace& place, std::uint64_t unix_ms) {
  return place.temp_dir / fmt::format("kivo-check-{}-{}", place.process_id, unix_ms);
}

core::Result<std::string> ffmpeg_sample(const CheckPlace& place, core::blocking::JobState& job,
                                        const core::blocking::CancelToken& cancel) {
  job.set_progress(std::nullopt, "Looking for FFmpeg");
  auto tools = media::ffmpeg::locate(place.data_dir, cancel);
  if (!tools) return core::fail(tools.error());
  job.set_progress(std::nullopt, "Testing H.264 encoders");
  auto encoders = media::ffmpeg::detect_h264_encoder(*tools, cancel);
  if (!encoders) return core::fail(encoders.error());
  if (encoders->empty()) return core::fail("No video encoder works");

  // One folder of our own, private, never one that was there before.
  const Path folder = scratch_folder(place, core::time::now_unix());
  if (::mkdir(folder.c_str(), 0700) != 0) return core::fail(platform::files::message(std::error_code(errno, std::generic_category())));
  const Path sample = folder / "sample.mp4";
  struct Cleanup {
    Path folder, sample;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove(sample, ec);
      std::filesystem::remove(folder, ec);
    }
  } cleanup{folder, sample};

  std::vector<std::string> args = {"-f", "lavfi", "-i", "color=c=black:s=320x240:r=30:d=1",
                                   "-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
  for (std::string& a : media::ffmpeg::h264_encoder_args(encoders->front(), 20)) args.push_back(std::move(a));
  for (const char* a : {"-c:a", "aac", "-shortest"}) args.emplace_back(a);
  args.push_back(sample.string());
  job.set_progress(std::nullopt, "Encoding a 1 second sample");
  auto encoded = media::ffmpeg::run_with_progress(
      tools->ffmpeg_path, folder, args, true, 1.0,
      [&job](const media::ffmpeg::ProgressEvent& event) { media::ffmpeg::report_progress(event, job); }, cancel);
  if (!encoded) return core::fail(encoded.error());

  job.set_progress(std::nullopt, "Checking the sample");
  auto probed = media::ffmpeg::probe(tools->ffprobe_path, sample, cancel);
  if (!probed) return core::fail(probed.error());
  if (!probed->video || probed->video->width != 320 || probed->video->height != 240 || !probed->audio)
    return core::fail("Sample output did not contain the expected video and audio");

  std::string names;
  for (const std::string& e : *encoders) names += (names.empty() ? "" : ", ") + e;
  return fmt::format("Ready: sample encode and probe passed using {}. Working encoders: {}",
                     encoder_display_name(encoders->front()), names);
}

core::Result<std::vector<std::string>> check_tools(SetupTask task, const std::vector<ModuleSummary>& tools, bool obs,
                                                   const CheckPlace& place, core::blocking::JobState& job,
                                                   const core::blocking::CancelToken& cancel) {
  std::vector<std::string> lines;
  const std::string_view tool = task_tool(task);
  const bool present =
      std::any_of(tools.begin(), tools.end(), [&](const ModuleSummary& s) { return s.title == tool; });
  if (tool.empty() || !present) {
    lines.push_back(fmt::format("Missing module: {}. Install an edition containing it.", tool));
    return lines;
  }
  lines.push_back(fmt::format("Ready: {} module is installed", tool));
  if (obs && obs_task(task)) {
    if (auto step = obs_step(task, place, job, lines); !step) return core::fail(step.error());
  }
  if (task == task_social)
    lines.emplace_back(
        "Ready: browser uploads need no API setup or OBS connection. YouTube API access is configured in Social Media "
        "Uploader.");
  if (cancel.is_cancelled()) return core::cancelled();

  if (ffmpeg_task(task)) {
    auto sample = ffmpeg_sample(place, job, cancel);
    lines.push_back(sample ? *sample : needs_setup_line(sample.error()));
  } else if (task == task_voiceover || task == task_gif || task == task_youtube) {
    // Their local checks belong to tools not in this build yet.
    lines.push_back(needs_setup_line(fmt::format("{} is not part of this build yet", tool)));
  }

  auto ids = core::clients::Clients::load(place.data_dir);
  if (!ids) return core::fail(ids.error());
  if (task == task_relay)
    lines.emplace_back("Next: test each destination using its platform's test workflow. Local checks do not start a "
                       "public stream.");
  if (ids->twitch.empty())
    lines.emplace_back(
        "Provider setup: Twitch desktop application registration is pending. Local file tools work without it.");
  return lines;
}

}  // namespace app::setup
