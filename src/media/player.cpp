#include "media/player.hpp"

#include <algorithm>
#include <cmath>

namespace media::player {

core::Result<double> video_end(const ffmpeg::ProbeSummary& summary) {
  const auto offset = ffmpeg::video_start_offset(summary);
  const auto usable = ffmpeg::check_video_probe(summary);
  if (offset && usable) {
    const double end = *offset + *usable;
    if (std::isfinite(end) && end > 0.0) return end;
  }
  if (summary.duration && std::isfinite(*summary.duration) && *summary.duration > 0.0) return *summary.duration;
  return core::fail("Video has no usable duration");
}

namespace {

std::uint32_t fitted_side(double side) {
  double rounded = std::round(side);  // halves away from zero
  rounded = std::clamp(rounded, 0.0, 4294967295.0);
  auto value = static_cast<std::uint32_t>(rounded) & ~std::uint32_t{1};
  return value < 3 ? 2 : value;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> preview_size(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return {box_width, box_height};
  const double scale = std::min(static_cast<double>(box_width) / width, static_cast<double>(box_height) / height);
  return {fitted_side(width * scale), fitted_side(height * scale)};
}

double preview_time(double requested, double end, std::optional<double> frame_rate) {
  const double step = frame_rate && *frame_rate > 0.0 ? 1.0 / *frame_rate + 0.001 : unknown_rate_step;
  const double latest = std::max(end - step, 0.0);
  return requested < latest ? requested : latest;  // NaN compares false: the latest time
}

namespace {

core::Result<FrameResult> make_frame(FrameRequest& request, const core::blocking::CancelToken& cancel) {
  FrameResult result;
  result.requested = request.seconds;
  if (request.known) {
    result.tools = std::move(request.known->first);
    result.summary = std::move(request.known->second);
  } else {
    auto tools = ffmpeg::locate(request.data_dir, cancel);
    if (!tools) return core::fail(tools.error());
    auto summary = ffmpeg::probe(tools->ffprobe_path, request.video, cancel);
    if (!summary) return core::fail(summary.error());
    result.tools = std::move(*tools);
    result.summary = std::move(*summary);
  }
  auto end = video_end(result.summary);
  if (!end) return core::fail(end.error());
  const auto display = ffmpeg::display_size(result.summary);
  if (!display) return core::fail("Choose a video recording");
  if (cancel.is_cancelled()) return core::cancelled();
  const auto [width, height] = preview_size(display->first, display->second);
  const std::optional<double> rate = result.summary.video ? result.summary.video->frame_rate : std::nullopt;
  const double at = preview_time(request.seconds, *end, rate);
  auto frame = ffmpeg::grab_frame(result.tools.ffmpeg_path, request.video, at, width, height, cancel);
  if (!frame) return core::fail(frame.error());
  result.frame = std::move(*frame);
  return result;
}

}  // namespace

void frame_job(FrameRequest request, core::blocking::JobState& job, const core::blocking::CancelToken& cancel,
               FrameSlot& slot) {
  (void)job;  // one short step: no progress worth showing
  auto outcome = make_frame(request, cancel);
  std::lock_guard lock(slot.mutex);
  slot.outcome = std::move(outcome);
}

}  // namespace media::player
