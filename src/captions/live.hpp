// Starting a live captions session: the settings check, the models, the
// outputs (OBS text sources, the screen window, the transcript folder), the
// followed OBS input, the audio source and the session's threads. The start
// runs as a background job body; the stop is `LiveSession::stop`.
#pragma once

#include <optional>
#include <string>

#include "captions/live_audio.hpp"
#include "captions/live_session.hpp"
#include "captions/settings.hpp"
#include "core/blocking.hpp"
#include "core/result.hpp"

namespace captions::live {

// First failure wins: a text source chosen twice, a bad followed input name,
// transcripts without a folder, or no output at all.
core::Status check_start_settings(const LiveCaptionSettings& settings, bool use_obs);

// {"active", "elapsedMs"} of OBS's recording, or none when OBS refused.
std::optional<obs::Json> read_recording_state(const obs::Client& client);

// Checks the name, closes the gate while OBS is read, and polls once.
// Failures: "Invalid OBS input name", "Cannot follow OBS mute. <reason>".
core::Result<mute::InputFollow> follow_obs_input(const std::string& name, const std::shared_ptr<mute::InputGate>& gate,
                                                 const Environment& environment);

// The start job's body. `settings` and `file_settings` are the job's own
// copies. Fails with one sentence, or "cancelled".
core::Status start_session(LiveCaptionSettings settings, FileCaptionSettings file_settings,
                           const std::shared_ptr<LiveSession>& session, core::blocking::JobState& job,
                           const core::blocking::CancelToken& cancel);

// The stop job's body: stops the session and waits for its threads.
core::Status stop_live_job(const std::shared_ptr<LiveSession>& session);

}  // namespace captions::live
