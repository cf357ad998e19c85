// The still picture of the embedded preview player: one frame of a video at
// a requested time, scaled to fit 640 by 360, made by a background job. The
// probe travels back with the picture so that the next request for the same
// file finds and probes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "core/blocking.hpp"
#include "core/result.hpp"
#include "media/ffmpeg.hpp"
#include "media/probe.hpp"

namespace media::player {

inline constexpr std::uint32_t box_width = 640;
inline constexpr std::uint32_t box_height = 360;
// How far before the end the picture is taken when the frame rate is unknown.
inline constexpr double unknown_rate_step = 0.05;

struct FrameResult {
  ffmpeg::FfmpegTools tools;
  ffmpeg::ProbeSummary summary;
  double requested = 0.0;
  ffmpeg::Frame frame;
};

// Where the job puts its outcome, once, under the lock; the player reads it
// from its own thread.
struct FrameSlot {
  std::mutex mutex;
  std::optional<core::Result<FrameResult>> outcome;
};

struct FrameRequest {
  std::filesystem::path data_dir;  // where media.json says where FFmpeg is
  // The tools and probe of this same file from an earlier run, when there was one.
  std::optional<std::pair<ffmpeg::FfmpegTools, ffmpeg::ProbeSummary>> known;
  std::filesystem::path video;
  double seconds = 0.0;
};

// The job body. Failures: those of locating FFmpeg and of the probe, "Video
// has no usable duration", "Choose a video recording", "cancelled", and
// those of the frame grab.
void frame_job(FrameRequest request, core::blocking::JobState& job, const core::blocking::CancelToken& cancel,
               FrameSlot& slot);

// The pieces, exposed for their tests.

// The video's end in seconds: the picture stream's start offset plus its
// usable duration, else the container's duration; "Video has no usable
// duration" when neither is a finite number above 0.
core::Result<double> video_end(const ffmpeg::ProbeSummary& summary);
// The displayed size scaled (up or down) to fit the box, each side even and
// at least 2; the whole box for a side of 0.
std::pair<std::uint32_t, std::uint32_t> preview_size(std::uint32_t width, std::uint32_t height);
// The requested time, but at most one frame (or 0.05 s) before the end and
// never below 0; the latest time for a request that is not a number.
double preview_time(double requested, double end, std::optional<double> frame_rate);

}  // namespace media::player
