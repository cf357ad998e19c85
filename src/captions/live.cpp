#include "captions/live.hpp"

#include <algorithm>

#include "captions/models.hpp"
#include "captions/translate.hpp"
#include "captions/whisper.hpp"
#include "core/text.hpp"
#include "media/app_audio.hpp"
#include "media/ffmpeg.hpp"

namespace captions::live {

namespace {

bool has_control(std::string_view text) {
  const auto decoded = core::text::decode_utf8(core::text::lossy_utf8(text)).value_or(U"");
  return std::any_of(decoded.begin(), decoded.end(), [](char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); });
}

bool usable_input_name(std::string_view name) {
  return name.size() <= 256 && !core::text::trim(name).empty() && !has_control(name);
}

}  // namespace

core::Status check_start_settings(const LiveCaptionSettings& settings, bool use_obs) {
  std::vector<std::string_view> seen;
  for (const Output& output : settings.outputs) {
    if (output.textSource.empty()) continue;
    if (std::find(seen.begin(), seen.end(), output.textSource) != seen.end())
      return core::fail("\"" + output.textSource + "\" is chosen for two languages. Each OBS text source shows one language.");
    seen.push_back(output.textSource);
  }
  if (!settings.obsInput.empty() && !usable_input_name(settings.obsInput))
    return core::fail("Choose the OBS input to follow again");
  if (settings.transcripts) {
    if (core::text::trim(settings.outputDir).empty()) return core::fail("Choose a transcript folder");
    return {};
  }
  const bool any = std::any_of(settings.outputs.begin(), settings.outputs.end(),
                               [](const Output& o) { return o.screen || !o.textSource.empty(); });
  if (!any) {
    return core::fail(use_obs ? "Choose an output: an OBS text source or Screen for a language, or Save transcripts"
                              : "Choose an output: Screen for a language, or Save transcripts");
  }
  return {};
}

std::optional<obs::Json> read_recording_state(const obs::Client& client) {
  auto reply = client.request("GetRecordStatus", std::nullopt, 5);
  if (!reply) return std::nullopt;
  const auto field = [&](const char* key) {
    if (!reply->is_object()) return obs::Json(nullptr);
    const auto it = reply->find(key);
    return it == reply->end() ? obs::Json(nullptr) : *it;
  };
  return obs::Json{{"active", field("outputActive")}, {"elapsedMs", field("outputDuration")}};
}

core::Result<mute::InputFollow> follow_obs_input(const std::string& name, const std::shared_ptr<mute::InputGate>& gate,
                                                 const Environment& environment) {
  if (!usable_input_name(name)) return core::fail("Invalid OBS input name");
  gate->set_reason(mute::reading_reason(name));
  auto follow = mute::make_follow(name, gate, environment.obs_settings, environment.obs_use);
  if (auto reason = mute::poll_input(follow)) return core::fail("Cannot follow OBS mute. " + *reason);
  return follow;
}

core::Status stop_live_job(const std::shared_ptr<LiveSession>& session) {
  session->stop();
  return {};
}

namespace {

// What a failed start releases when it unwinds: everything built so far is
// held here, so leaving the function drops it in reverse order.
struct Built {
  std::shared_ptr<obs::Client> obs_client;
  std::vector<std::optional<ObsTextSource>> text_sources;
  std::optional<mute::InputFollow> follow;
  std::shared_ptr<screen::CaptionWindow> window;
  std::optional<std::filesystem::path> folder;
  std::vector<CaptionOutput> outputs;
};

}  // namespace

core::Status start_session(LiveCaptionSettings settings, FileCaptionSettings file_settings,
                           const std::shared_ptr<LiveSession>& session_ptr, core::blocking::JobState& job,
                           const core::blocking::CancelToken& cancel) {
  if (cancel.is_cancelled()) return core::cancelled();
  LiveSession& session = *session_ptr;
  const Environment& env = session.environment();
  std::unique_lock start_lock(session.start_lock());
  if (session.is_running()) return core::fail("Stop live captions before changing settings");
  session.stop_unlocked();
  session.clear_notices();

  // Every failure from here on leaves the session stopped.
  const auto failed = [&](core::Error error) -> core::Status {
    session.set_stopped();
    return core::fail(std::move(error));
  };

  const bool use_obs = core::obs_settings::obs_in_use(env.obs_use.get());
  if (!use_obs) {
    settings.obsInput.clear();
    for (Output& output : settings.outputs) output.textSource.clear();
  }
  if (auto checked = check_start_settings(settings, use_obs); !checked) return failed(checked.error());

  std::optional<media::app_audio::AppWindow> window;
  if (session.application()) {
    auto found = media::app_audio::find_application(settings.application.executable, settings.application.title);
    if (!found) return failed(found.error());
    window = *found;
  } else if (settings.microphone.empty()) {
    return failed("Select a microphone");
  }

  const std::filesystem::path models_folder = env.data_dir / "models";
  const auto whisper_entry = models::find_whisper_model(file_settings.model);
  if (!whisper_entry) return failed("Unknown Whisper model");
  if (!models::whisper_model_installed(*whisper_entry, models_folder))
    return failed("Download the selected model in Captions first");

  std::vector<const Output*> translated_outputs;
  for (const Output& output : settings.outputs) {
    if (!output.language.empty()) translated_outputs.push_back(&output);
  }
  const std::string spoken_language(core::text::trim(file_settings.language));
  if (!whisper_entry->english_only && !file_settings.translate && !spoken_language.empty() &&
      spoken_language != "en" && !translated_outputs.empty())
    return failed("Live translations need English captions. Choose English or Translate to English in Captions.");

  session.set_glossary(file_settings.glossary);
  const bool large = settings.size == TranslationSize::Large;
  TranslationContext translation;
  translation.large = large;
  translation.glossary = session.glossary();
  for (const Output* output : translated_outputs) {
    if (auto required = translate::require_translation_model(models_folder, output->language, large); !required)
      return failed(required.error());
  }
  if (env.translators) translation.translators = env.translators(models_folder, translation.glossary);
  session.retain_outputs(settings.outputs);

  report_step(job, session, "Loading the Whisper " + whisper_entry->id + " model");
  auto loaded = whisper::load_model(models::whisper_folder(*whisper_entry, models_folder));
  if (!loaded) return failed(loaded.error());
  auto model = std::make_shared<whisper::Model>(std::move(*loaded));

  for (const Output* output : translated_outputs) {
    if (!output->enabled) continue;
    report_step(job, session, "Loading the " + language_label(output->language) + " translation model");
    if (!translation.translators)
      return failed(language_label(output->language) + " captions need live translation, which this version of "
                    "kivo-tools does not have yet. Turn the " + language_label(output->language) + " output off.");
    if (auto translator = translation.translators->get_or_load(output->language, large); !translator)
      return failed(translator.error());
  }

  Built built;
  const bool any_text_source = std::any_of(settings.outputs.begin(), settings.outputs.end(),
                                           [](const Output& o) { return !o.textSource.empty(); });
  if (any_text_source) {
    report_step(job, session, "Connecting to OBS");
    auto client = ObsAccess{env.obs_settings, env.obs_use}.connect();
    if (!client) return failed(client.error());
    built.obs_client = *client;
  }
  for (const Output& output : settings.outputs) {
    if (output.textSource.empty()) {
      built.text_sources.emplace_back();
      continue;
    }
    auto source = ObsTextSource::open(output.textSource, built.obs_client);
    if (!source) return failed(source.error());
    built.text_sources.emplace_back(std::move(*source));
  }
  std::optional<obs::Json> recording;
  if (built.obs_client) recording = read_recording_state(*built.obs_client);

  if (!settings.obsInput.empty()) {
    report_step(job, session, "Connecting to OBS");
    auto follow = follow_obs_input(settings.obsInput, session.gate(), env);
    if (!follow) return failed(follow.error());
    built.follow = std::move(*follow);
  } else {
    session.gate()->set_reason(std::nullopt);
  }

  if (std::any_of(settings.outputs.begin(), settings.outputs.end(), [](const Output& o) { return o.screen; })) {
    auto opened = screen::open_caption_window(settings.screen);
    if (!opened) return failed(opened.error());
    built.window = *opened;
  }

  if (settings.transcripts) {
    auto folder = create_session_folder(session.application(), settings, whisper_entry->id, recording, window);
    if (!folder) return failed(folder.error());
    built.folder = *folder;
  }

  std::uint64_t screen_slot = 0;
  for (std::size_t i = 0; i < settings.outputs.size(); ++i) {
    const Output& output = settings.outputs[i];
    Flag flag = session.switch_flag(output.language);
    if (!flag) flag = std::make_shared<std::atomic<bool>>(true);
    auto opened = CaptionOutput::open(built.folder, output.language, flag, std::move(built.text_sources[i]),
                                      output.screen ? built.window : nullptr, output.screen ? screen_slot : 0);
    if (output.screen) ++screen_slot;
    if (!opened) return failed(opened.error());
    built.outputs.push_back(std::move(*opened));
  }

  std::optional<CaptionOutput> spoken;
  std::vector<CaptionOutput> translated;
  for (CaptionOutput& output : built.outputs) {
    if (!spoken && output.language().empty()) {
      spoken.emplace(std::move(output));
    } else {
      translated.push_back(std::move(output));
    }
  }
  built.outputs.clear();
  if (!spoken) {
    auto opened = CaptionOutput::open(built.folder, "", std::make_shared<std::atomic<bool>>(false), std::nullopt,
                                      nullptr, 0);
    if (!opened) return failed(opened.error());
    spoken.emplace(std::move(*opened));
  }

  report_step(job, session, "Starting the audio capture");
  std::optional<media::capture::AudioCapture> capture;
  if (window) {
    auto started = media::app_audio::start_application_capture(window->pid);
    if (!started) return failed(started.error());
    capture.emplace(std::move(*started));
  } else {
    auto tools = media::ffmpeg::locate(env.data_dir);
    if (!tools) return failed(tools.error());
    auto started = media::capture::start_microphone(tools->ffmpeg_path, settings.microphone);
    if (!started) return failed(started.error());
    capture.emplace(std::move(*started));
  }

  core::blocking::CancelToken stop;
  auto buffer = std::make_shared<CaptureBuffer>();
  session.set_paused(false);
  RunningSession running;
  running.stop = stop;
  running.source = capture->control();

  // The threads, in order. When one cannot start, those already running
  // are stopped and joined and the device released before the start fails.
  const auto spawn = env.threads ? env.threads : ThreadStarter(start_thread);
  LoopInputs inputs;
  const auto unwind = [&](const core::Error& why) {
    stop.cancel();
    running.source->stop();
    if (inputs.pump.joinable()) inputs.pump.join();
    if (inputs.watcher && inputs.watcher->joinable()) inputs.watcher->join();
    session.gate()->set_reason(std::nullopt);
    return failed("Cannot start live captions: " + why);
  };
  auto shared_capture = std::make_shared<media::capture::AudioCapture>(std::move(*capture));
  capture.reset();
  auto pump = spawn([shared_capture, stop, paused = session.pause_flag(), gate = session.gate(), buffer]() mutable {
    capture_pump(std::move(*shared_capture), stop, paused, gate, buffer);
  });
  shared_capture.reset();
  if (!pump) return unwind(pump.error());
  inputs.pump = std::move(*pump);
  if (built.follow) {
    auto follow = std::make_shared<mute::InputFollow>(std::move(*built.follow));
    auto watcher = spawn([follow, stop] { mute::watch_input(std::move(*follow), stop); });
    if (!watcher) return unwind(watcher.error());
    inputs.watcher.emplace(std::move(*watcher));
  }
  transcribe::TranscribeOptions options;
  if (!spoken_language.empty()) options.language = spoken_language;
  options.translate = file_settings.translate;
  inputs.transcriber = [model, options](std::vector<float> samples, const core::blocking::CancelToken& token) {
    auto source = audio::SampleSource::from_samples(std::move(samples));
    return transcribe::transcribe(*model, source, options, [](double) {}, token);
  };
  model.reset();
  inputs.translated_to_english = file_settings.translate;
  inputs.spoken = std::move(*spoken);
  inputs.translated = std::move(translated);
  inputs.translation = std::move(translation);
  inputs.at_sentence_ends = settings.timing == TranslationTiming::Sentence;
  inputs.session = session_ptr;
  inputs.stop = stop;
  inputs.buffer = buffer;
  inputs.source = running.source;
  inputs.application = session.application();
  inputs.ended = running.ended;
  auto loop_inputs = std::make_shared<LoopInputs>(std::move(inputs));
  auto transcription = spawn([loop_inputs] { transcription_loop(std::move(*loop_inputs)); });
  if (!transcription) {
    inputs = std::move(*loop_inputs);
    loop_inputs.reset();
    return unwind(transcription.error());
  }
  loop_inputs.reset();
  running.transcription = std::move(*transcription);
  session.set_running(std::move(running));

  std::string text = session.application() ? "Listening to " + window->exe : "Listening";
  if (built.folder) text += (session.application() ? ". Transcripts: " : ". Transcripts: ") + built.folder->string();
  session.set_message(std::move(text));
  start_lock.unlock();

  if (cancel.is_cancelled()) {
    session.stop();
    return core::cancelled();
  }
  return {};
}

}  // namespace captions::live
