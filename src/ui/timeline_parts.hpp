// The timeline's geometry and the pure pieces of its behaviour, kept apart
// from the drawing so they can be checked without a frame: time <-> pixel
// conversion, time-label steps and texts, loudness columns, marker ticks and
// hover text, frame-exact placement, In/Out limits and view changes.
//
// Pure functions; any thread. `stored_view` reads the UI context and must run
// inside the same id scope as the widget it asks about.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "ui/timeline.hpp"

namespace ui::timeline {

// Vertical layout, pixels below the widget's top; L (the level strip's room)
// is added from the bar down.
inline constexpr float kSideMargin = 8.0f;
inline constexpr float kMinWidth = 160.0f;
inline constexpr float kBaseHeight = 52.0f;
inline constexpr float kLevelRoom = 15.0f;
inline constexpr float kTickTop = 11.0f;
inline constexpr float kTickBottom = 16.0f;
inline constexpr float kLevelTop = 19.0f;
inline constexpr float kLevelBottom = 31.0f;
inline constexpr float kBarTop = 19.0f;  // + L
inline constexpr float kBarHeight = 24.0f;
inline constexpr float kChapterTop = 9.0f;
inline constexpr float kBandHeight = 6.0f;
inline constexpr float kHandleWidth = 10.0f;
inline constexpr float kHandleHeight = 28.0f;
inline constexpr float kOverviewGap = 3.0f;     // strip top below the bar's bottom
inline constexpr float kOverviewBottom = 9.0f;  // strip bottom below the bar's bottom
inline constexpr float kTickSpacing = 3.0f;     // marker ticks closer than this are skipped
inline constexpr double kSameView = 1e-9;

// The horizontal track: from 8 px right of the widget's left edge, W wide.
struct Track {
  float left = 0.0f;
  float width = 0.0f;  // W
  float right() const { return left + width; }
};

// x = left + ((t - start) / span) * W: the ratio in double, the pixel in float.
float time_to_x(const View& view, const Track& track, double seconds);
// t = start + ((x - left) / max(W, 1)) * span, clamped to 0 .. duration.
double x_to_time(const View& view, const Track& track, float x);
// span / max(W, 1).
double seconds_per_pixel(const View& view, const Track& track);

// The whole recording (start 0, span = duration), or `stored` when it was made
// for this duration (within 1e-9).
View initial_view(const std::optional<View>& stored, double duration, double playhead);
// Zoomed in: some of the recording lies outside the view.
bool zoomed_in(const View& view);
// Moves the view by `movement` pixels (positive: towards earlier times).
View pan_view(const View& view, double movement, float track_width);
// The view centred on `seconds`, span unchanged (clamped to the invariant).
View centre_view(const View& view, double seconds);
// The view recentred on `playhead` when it moved since the last frame and
// lies outside the view; otherwise unchanged.
View follow_playhead(const View& view, double playhead);
// The overview strip pressed at `fraction` (0..1 of the track) of the recording.
View overview_jump(const View& view, double fraction);
// "In to Out": the range with a margin of max(10 %, 0.5 s) on each side.
View in_to_out_view(const View& view, double in, double out);

struct ToolbarButtons {
  bool zoom_out = false;
  bool zoom_in = false;
  bool whole = false;
};
ToolbarButtons toolbar_buttons(const View& view);

// The first of 0.1, 0.2, 0.5, 1, 2, 5 ... 7200 s giving at most max(W / 80, 1)
// labels over `span`; 14400 when none does.
double tick_step(double span, float track_width);
// Multiples of `step` from start to start + span (1e-9 slack).
std::vector<double> tick_times(double start, double span, double step);
// "1:10" (step of 1 s or more, nearest second) or "0:00.2" (nearest tenth).
std::string tick_label(double seconds, double step);

// One value 0..1 per pixel column (max(W, 1) columns): the loudest level in the
// column, (dB + 60) / 60 clamped, non-finite levels counting as silence.
std::vector<float> level_columns(std::span<const float> levels, double level_step, double start, double span,
                                 float track_width);

// The markers whose ticks are drawn: those starting inside the view, in list
// order, skipping one less than 3 px from the last tick drawn. Pairs of
// (marker index, x).
std::vector<std::pair<std::size_t, float>> drawn_marker_ticks(std::span<const Marker> markers, const View& view,
                                                              const Track& track);

// The tooltip listing the markers with start - tolerance <= t <= end + tolerance:
// clock text, two blanks and the label's first line; at most five, then
// "and more". Empty when none matches.
std::string hover_text(std::span<const Marker> markers, double seconds, double tolerance);

// A frame rate worth using: positive and finite.
std::optional<double> usable_frame_rate(std::optional<double> frame_rate);
// The smallest In/Out gap: one frame, or 0.001 s without a frame rate.
double min_gap(std::optional<double> frame_rate);
// Pointer time made frame-exact (nearest frame, halves away from zero, not
// below 0, at most the duration) or clamped to 0 .. duration.
double place_time(double seconds, std::optional<double> frame_rate, double duration);
// In = max(min(t, Out - gap), 0); Out = min(max(t, In + gap), duration).
// A bound that is not a number is ignored.
double limit_in(double seconds, double out, double gap);
double limit_out(double seconds, double in, double gap, double duration);

// Each 8-bit channel (alpha too) times `factor`, plus 0.5, truncated, clamped.
ImU32 scale_colour(ImU32 colour, float factor);

// The view stored for the timeline `id_salt` in the current id scope.
std::optional<View> stored_view(Context& ctx, std::string_view id_salt);

}  // namespace ui::timeline
