#include "captions/live_jobs.hpp"

#include <algorithm>
#include <thread>

#include "core/text.hpp"
#include "media/ffmpeg.hpp"

namespace captions::live {

bool usable_audio_input_name(std::string_view name) {
  if (name.size() > 256 || core::text::trim(name).empty()) return false;
  const auto decoded = core::text::decode_utf8(name);
  return decoded && std::none_of(decoded->begin(), decoded->end(),
                                 [](char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); });
}

core::Result<std::vector<std::string>> list_obs_audio_inputs_job(const ObsAccess& obs) {
  auto client = obs.connect();
  if (!client) return core::fail(client.error());
  auto reply = obs_request(**client, "GetInputList", nullptr);
  if (!reply) return core::fail(reply.error());
  if (!reply->is_object() || !reply->contains("inputs") || !(*reply)["inputs"].is_array())
    return core::fail("OBS did not list inputs");
  std::vector<std::string> candidates;
  for (const auto& input : (*reply)["inputs"]) {
    if (candidates.size() == 256) break;
    if (!input.is_object()) continue;
    const auto name = input.find("inputName");
    if (name == input.end() || !name->is_string() || !usable_audio_input_name(name->get<std::string>())) continue;
    candidates.push_back(name->get<std::string>());
  }
  if (candidates.empty()) return candidates;
  std::vector<obs::BatchRequest> requests;
  for (const auto& name : candidates) requests.push_back({"GetInputMute", obs::Json{{"inputName", name}}});
  auto results = (*client)->request_batch(requests, 0, false, std::chrono::seconds(5));
  if (!results) return core::fail(results.error().display());
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < candidates.size() && i < results->size(); ++i) {
    if ((*results)[i].result) kept.push_back(candidates[i]);
  }
  std::stable_sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

core::Result<std::vector<std::string>> list_microphones_job() { return media::capture::list_dshow_devices(); }

core::Result<std::vector<media::app_audio::AppWindow>> list_app_windows_job() {
  return media::app_audio::list_applications();
}

core::Status microphone_level_job(const std::filesystem::path& data_dir, const std::string& microphone,
                                  core::blocking::JobState& job, const core::blocking::CancelToken& cancel) {
  auto tools = media::ffmpeg::locate(data_dir, cancel);
  if (!tools) return core::fail(tools.error());
  auto capture = media::capture::start_microphone(tools->ffmpeg_path, microphone);
  if (!capture) return core::fail(capture.error());
  return media::capture::test_source(std::move(*capture), job, cancel, "Microphone");
}

core::Status app_audio_level_job(const std::string& executable, const std::string& title,
                                 core::blocking::JobState& job, const core::blocking::CancelToken& cancel) {
  auto window = media::app_audio::find_application(executable, title);
  if (!window) return core::fail(window.error());
  auto capture = media::app_audio::start_application_capture(window->pid);
  if (!capture) return core::fail(capture.error());
  return media::capture::test_source(std::move(*capture), job, cancel, "Application audio");
}

core::Status preview_on_screen_job(const ScreenStyle& style, const std::vector<std::string>& samples,
                                   core::blocking::JobState& job, const core::blocking::CancelToken& cancel,
                                   std::chrono::milliseconds length) {
  auto window = screen::open_caption_window(style);
  if (!window) return core::fail(window.error());
  for (std::size_t i = 0; i < samples.size(); ++i) screen::post_line(**window, i, samples[i]);
  const auto started = std::chrono::steady_clock::now();
  while (!cancel.is_cancelled()) {
    const auto elapsed = std::max(std::chrono::steady_clock::now() - started, std::chrono::steady_clock::duration{});
    if (elapsed >= length) break;
    job.set_progress(static_cast<float>(std::chrono::duration<double>(elapsed) /
                                        std::chrono::duration<double>(length)),
                     "Sample captions on the screen");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  window->reset();
  if (cancel.is_cancelled()) return core::cancelled();
  job.complete("Preview finished");
  return {};
}

void run_command_job(platform::process::Command command) {
  std::thread([command = std::move(command)]() mutable {
    if (auto child = platform::process::spawn(std::move(command))) (void)child->wait();
  }).detach();
}

}  // namespace captions::live
