// The progress display of a running background job: a bar with the job's
// progress text and percentage, and under it the running time with either an
// estimate of the time left or how long nothing has happened.
//
// The widget only reads the job's shared state; cancelling is the caller's.
// UI thread only, inside a frame. The text functions are pure.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/blocking.hpp"
#include "ui/widgets.hpp"

namespace ui {
class Context;
}

namespace ui::widgets {

// Draws the bar and the time line as one group (the group is the last item
// afterwards, for hover checks) and asks for a repaint in 1 s so the times
// move on. Returns the group's box.
Box job_progress(Context& ctx, const std::shared_ptr<core::blocking::JobState>& state);

// "59 s", "1 min 0 s", "1 h 1 min" (seconds dropped from an hour on).
std::string duration_text(std::uint64_t seconds);

// The estimate rounded to the nearest minute: "Less than a minute left.",
// "About 5 min left." or "About 1 h 0 min left.".
std::string remaining_text(std::uint64_t seconds);

// The text inside the bar: "<text>  <percent>%" (two blanks), or the
// percentage alone for an empty text. The percentage is cut, not rounded, and
// the fraction is clamped to [0, 1].
std::string progress_bar_text(float fraction, std::string_view text);

// What the display shows for a job state now.
struct ProgressTexts {
  float fraction = 0.0f;  // clamped to [0, 1]
  std::string bar;        // see `progress_bar_text`
  std::string line;       // see `progress_time_line`
};
ProgressTexts progress_texts(const core::blocking::JobState& state);

// The line under the bar from whole seconds of running time, of time since
// the last change, and of the estimate (none when the state cannot tell).
std::string progress_time_line(std::uint64_t elapsed, std::uint64_t idle, std::optional<std::uint64_t> remaining);

}  // namespace ui::widgets
