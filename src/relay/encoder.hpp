// The shared re-encoder: one FFmpeg child per distinct re-encode profile and
// ingest session, fed the ingest stream as FLV on its standard input, its
// FLV output published into the profile's own hub, from which the
// destinations of that profile read. Failures are logged as
// "Encoder WxH: <text>" and retried after 1, 2, 4 ... 30 s while the same
// session lasts; nothing ends the relay.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "relay/config.hpp"
#include "relay/shared.hpp"

namespace relay::encoder {

inline constexpr std::string_view kInvalidProfile =
    "Re-encode needs an even size up to 3840, 1 to 60 fps, 250 to 20000 kbps and a listed H.264 encoder.";

bool is_valid_profile(const Profile& profile);

// The arguments after FFmpeg's fixed prefix.
std::vector<std::string> ffmpeg_args(const Profile& profile);

// The last non-empty line of FFmpeg's error output (300 characters at most).
std::optional<std::string> read_stderr(platform::process::Pipe pipe);

// The thread body; returns once the relay stops (closing `output`).
void run_shared_encoder(Profile profile, std::shared_ptr<MediaHub> output, std::shared_ptr<Shared> shared);

}  // namespace relay::encoder
