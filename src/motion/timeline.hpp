// Playing an animation against OBS: every animated field of every video
// frame is computed in advance and handed to OBS as one request batch that
// OBS runs frame by frame on its render thread (serial-frame execution,
// Sleep requests between frames), so the timing follows OBS's own frames.
//
// `play` blocks its caller until OBS has answered the whole batch (at most
// twice the animation's length plus 30 s) and cannot be stopped once sent.
// Everything before the batch only reads. `schedule` is the pure part: the
// requests of one animation at one frame rate.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "motion/targets.hpp"
#include "obs/client.hpp"

namespace motion::timeline {

inline constexpr std::size_t kMaxRequests = 20000;
inline constexpr std::uint32_t kMaxSleepFrames = 10000;
inline constexpr double kMaxFrameRate = 1000;

struct PlayReport {
  double frame_rate = 0;       // frames per second used for the schedule
  double length_ms = 0;        // the animation's length
  std::size_t requests = 0;    // in the batch, sleeps included
  std::uint64_t elapsed_ms = 0;  // from just before the batch was sent to OBS's answer
  std::uint32_t frames = 0;    // last frame index + 1
};

// One animated field of one track.
struct Channel {
  struct Point {
    double t = 0;
    bool is_color = false;
    double number = 0;
    std::array<double, 4> color{};  // red, green, blue, alpha (0 to 255)
    Easing easing;
  };
  std::string name;
  std::vector<Point> points;  // in time order
  double minimum = 0;
  double maximum = 0;
  bool integer = false;
};

// The channels of one prepared track, one per distinct field name in order
// of first appearance; "tracks[i]: <field> has no current value in OBS; key
// it at t=0" when a field starts after 0 without a usable starting value.
core::Result<std::vector<Channel>> track_channels(const PreparedTrack& prepared, std::size_t index);

// The requests of the whole animation at `frame_rate`, and how many frames.
struct Schedule {
  std::vector<obs::BatchRequest> requests;
  std::uint32_t frames = 0;
  double length_ms = 0;
};
core::Result<Schedule> schedule(const std::vector<PreparedTrack>& tracks, const std::vector<Cue>& cues,
                                double frame_rate);

// Prepares every track in order; the first failure as "tracks[i]: <text>".
core::Result<std::vector<PreparedTrack>> prepare_tracks(const obs::Client& client, std::vector<Track> tracks);

// Reads the frame rate, prepares the tracks, schedules and sends the batch.
core::Result<PlayReport> play(const obs::Client& client, std::vector<Track> tracks, const std::vector<Cue>& cues);

}  // namespace motion::timeline
