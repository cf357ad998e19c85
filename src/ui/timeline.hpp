// The horizontal timeline every editor uses to scrub through a recording and
// mark a range on it: time labels, an optional loudness strip, a bar with
// shaded spans, the In/Out range, moment bands and marker ticks, draggable
// In/Out handles, the playhead, an overview strip while zoomed in, and a row
// of zoom buttons with help hints under it.
//
// The widget owns no media data. Each frame the caller builds a `Timeline`
// that borrows its playhead, In/Out values and lists, and calls `show`; the
// widget writes the playhead, In and Out in place and keeps only its zoom
// state (`View`) in the UI context's memory. It reads no keyboard keys: the
// editors move the playhead with the transport keys (ui/shortcuts.hpp).
//
// Input mapping of this toolkit: Ctrl with the vertical wheel zooms by a
// factor of 1.25 per wheel notch (towards the pointer); Shift with the
// vertical wheel, or a horizontal wheel, moves along by 50 px per notch.
//
// UI thread only, inside a frame. `zoom_view`, `snap_time` and `handle_info`
// are pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace ui {
class Context;
}

namespace ui::timeline {

enum class MarkerKind : std::uint8_t {
  Moment = 0,    // hyperlink-coloured tick; a band along the bar's bottom when it has a length
  LiveMark = 1,  // strong-text tick
  Chapter = 2,   // weak-text tick reaching up into the time-label row
};

// One marker; callers store end = max(start, end) (start = end for points).
// Only the label's first line is shown.
struct Marker {
  std::string label;
  double start = 0.0;  // seconds
  double end = 0.0;    // seconds
  MarkerKind kind = MarkerKind::Moment;
};

// The caller's In and Out values, seconds, written in place.
struct Range {
  double& in;
  double& out;
};

// The zoom state kept per widget: the visible window and what it was made for.
// After every change min(2, duration) <= span <= duration and
// 0 <= start <= duration - span.
struct View {
  double start = 0.0;          // first visible second
  double span = 0.0;           // visible length, seconds
  double duration = 0.0;       // the duration the view was made for
  double last_playhead = 0.0;  // the playhead at the end of the previous frame

  friend bool operator==(const View&, const View&) = default;
};

// Built by the caller for one call; everything is borrowed.
struct Timeline {
  std::string_view id_salt;  // keeps several timelines of one window apart
  double duration = 0.0;     // seconds; nothing happens unless finite and >= 0.001
  double& playhead;          // seconds, written in place
  std::optional<Range> range = std::nullopt;  // In/Out with handles; absent: playhead only
  // Positive and finite when known: frame-exact positions and a one-frame
  // smallest In/Out gap (0.001 s without).
  std::optional<double> frame_rate = std::nullopt;
  std::span<const Marker> markers = {};  // used in the caller's order
  std::span<const std::pair<double, double>> shaded = {};  // (start, end) seconds, faint shading
  std::span<const float> levels = {};  // decibels, one per `level_step` seconds from 0; non-empty adds the strip
  double level_step = 0.5;             // seconds covered by one level value

  // Draws the widget and its toolbar row and updates the playhead, In and Out.
  // Call once per frame while the editor is shown.
  void show(Context& ctx) const;
};

// The view zoomed by `factor` (below 1 zooms in) around `anchor` seconds: an
// anchor inside the view keeps its place on screen, one left of it becomes the
// left edge, one right of it the right edge; then clamped to the invariant.
View zoom_view(const View& view, double factor, double anchor);

// The marker start or end nearest to `time` within `distance` seconds,
// skipping candidates within 1e-6 of `excluded` when `exclude` is set; ties keep
// the earlier marker and, within a marker, its start. Nullopt when none counts.
std::optional<double> snap_time(std::span<const Marker> markers, double time, double distance, bool exclude,
                                double excluded);

// What a handle tells assistive tools. The toolkit has no accessibility tree,
// so the widget shows this label as the handle's tooltip.
struct HandleInfo {
  enum class Role : std::uint8_t { Slider };
  std::string label;  // the name, a blank and the clock text, e.g. "In 0:12.500"
  bool enabled = true;
  Role role = Role::Slider;
};
HandleInfo handle_info(std::string_view name, double seconds);

// The toolbar row ("Zoom out", "Zoom in", "Whole recording", "In to Out" when
// `in_out` is given, the visible range while zoomed in, and the help hints).
// Every button acts on `view`; returns the new view when one was pressed.
std::optional<View> toolbar(Context& ctx, const View& view, double playhead, double duration,
                            std::optional<std::pair<double, double>> in_out, std::size_t marker_count);

}  // namespace ui::timeline
