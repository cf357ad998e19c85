#include "ui/timeline.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <imgui_internal.h>

#include "core/time.hpp"
#include "ui/context.hpp"
#include "ui/theme.hpp"
#include "ui/timeline_parts.hpp"
#include "ui/widgets.hpp"

namespace ui::timeline {
namespace {

constexpr std::string_view kWidgetSalt = "kivo-timeline";
constexpr std::string_view kOverviewSalt = "overview-strip";
constexpr std::string_view kBarSalt = "bar";
constexpr std::array<std::string_view, 2> kHandleNames = {"In", "Out"};
constexpr double kWheelZoomBase = 1.25;  // zoom factor per wheel notch
constexpr double kWheelPanPixels = 50.0;  // horizontal movement per wheel notch
constexpr double kClickSnapPixels = 4.0;
constexpr double kDragSnapPixels = 6.0;
constexpr double kHoverPixels = 4.0;
constexpr float kLabelSize = 11.0f;
constexpr std::size_t kMaxHoverMarkers = 5;
constexpr double kSteps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200};
constexpr double kLastStep = 14400;
constexpr std::size_t kMaxTicks = 100000;  // a guard only: the step choice keeps far fewer

// Clamp that never asserts on lo > hi and sends NaN to lo.
double clamp(double value, double lo, double hi) { return std::max(lo, std::min(value, hi)); }

double min_span(double duration) { return std::min(2.0, duration); }

std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

ImVec2 vec(float x, float y) { return ImVec2(x, y); }

// The pieces of one frame that painting needs.
struct Frame {
  ImRect rect;
  Track track;
  float level_room = 0.0f;
  float bar_top = 0.0f;
  float bar_bottom = 0.0f;
  float strip_top = 0.0f;
  float strip_bottom = 0.0f;
  float bar_mid() const { return (bar_top + bar_bottom) * 0.5f; }
};

void paint(Context& ctx, const Timeline& tl, const View& view, const Frame& f) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const Theme& theme = ctx.theme();
  const Track& track = f.track;
  const float top = f.rect.Min.y;
  auto x_of = [&](double t) { return time_to_x(view, track, t); };

  // Time ticks and labels.
  const double step = tick_step(view.span, track.width);
  ImFont* label_font = ctx.fonts().small != nullptr ? ctx.fonts().small : ImGui::GetFont();
  for (double t : tick_times(view.start, view.span, step)) {
    const float x = x_of(t);
    draw->AddLine(vec(x, top + kTickTop), vec(x, top + kTickBottom), theme.weak_text, 1.0f);
    const std::string label = tick_label(t, step);
    draw->AddText(label_font, kLabelSize, vec(x + 3.0f, top), theme.weak_text, label.c_str());
  }

  // Level strip: one mesh of 1 px columns.
  if (!tl.levels.empty()) {
    const float strip_bottom = top + kLevelBottom;
    draw->AddRectFilled(vec(track.left, top + kLevelTop), vec(track.right(), strip_bottom), theme.extreme_bg, 1.0f);
    const std::vector<float> columns = level_columns(tl.levels, tl.level_step, view.start, view.span, track.width);
    const int bars = static_cast<int>(std::count_if(columns.begin(), columns.end(), [](float v) { return v > 0; }));
    if (bars > 0) {
      draw->PrimReserve(bars * 6, bars * 4);
      const float height = kLevelBottom - kLevelTop;
      for (std::size_t k = 0; k < columns.size(); ++k) {
        if (columns[k] <= 0) continue;
        const float x = track.left + static_cast<float>(k);
        draw->PrimRect(vec(x, strip_bottom - columns[k] * height), vec(x + 1.0f, strip_bottom), theme.inactive_fg);
      }
    }
  }

  // Bar background.
  draw->AddRectFilled(vec(track.left, f.bar_top), vec(track.right(), f.bar_bottom), theme.extreme_bg, 2.0f);

  const double view_end = view.start + view.span;
  auto span_x = [&](double from, double to) {
    const float x0 = std::max(x_of(from), track.left);
    const float x1 = std::max(std::min(x_of(to), track.right()), x0 + 1.0f);
    return std::pair{x0, x1};
  };

  // Shaded spans.
  const ImU32 shade = scale_colour(theme.weak_text, 0.35f);
  for (const auto& [from, to] : tl.shaded) {
    if (to < view.start || from > view_end) continue;
    const auto [x0, x1] = span_x(from, to);
    draw->AddRectFilled(vec(x0, f.bar_top), vec(x1, f.bar_bottom), shade);
  }

  // In/Out range.
  if (tl.range) {
    const float x0 = std::max(x_of(tl.range->in), track.left);
    const float x1 = std::min(x_of(tl.range->out), track.right());
    if (x1 > x0) draw->AddRectFilled(vec(x0, f.bar_top), vec(x1, f.bar_bottom), theme.selection_bg);
  }

  // Moment bands.
  const ImU32 band = scale_colour(theme.hyperlink, 0.45f);
  for (const Marker& m : tl.markers) {
    if (m.kind != MarkerKind::Moment || !(m.end > m.start)) continue;
    if (m.end < view.start || m.start > view_end) continue;
    const auto [x0, x1] = span_x(m.start, m.end);
    draw->AddRectFilled(vec(x0, f.bar_bottom - kBandHeight), vec(x1, f.bar_bottom), band);
  }

  // Marker ticks.
  for (const auto& [index, x] : drawn_marker_ticks(tl.markers, view, track)) {
    const Marker& m = tl.markers[index];
    ImU32 colour = theme.hyperlink;
    float tick_top = f.bar_top;
    if (m.kind == MarkerKind::LiveMark) colour = theme.strong_text;
    if (m.kind == MarkerKind::Chapter) {
      colour = theme.weak_text;
      tick_top = top + kChapterTop;
    }
    draw->AddLine(vec(x, tick_top), vec(x, f.bar_bottom), colour, 1.0f);
  }

  // Bar outline, stroked inside.
  draw->AddRect(vec(track.left + 0.5f, f.bar_top + 0.5f), vec(track.right() - 0.5f, f.bar_bottom - 0.5f),
                theme.inactive_outline, 2.0f, 0, 1.0f);

  // Handles.
  if (tl.range) {
    ImFont* mono = ctx.fonts().monospace != nullptr ? ctx.fonts().monospace : ImGui::GetFont();
    const double values[2] = {tl.range->in, tl.range->out};
    const char glyphs[2] = {'[', ']'};
    for (int i = 0; i < 2; ++i) {
      const float x = x_of(values[i]);
      if (!(x >= f.rect.Min.x && x <= f.rect.Max.x)) continue;
      const ImVec2 centre(x, f.bar_mid());
      draw->AddRectFilled(vec(x - kHandleWidth / 2, centre.y - kHandleHeight / 2),
                          vec(x + kHandleWidth / 2, centre.y + kHandleHeight / 2), theme.strong_text, 2.0f);
      widgets::centered_glyph(draw, centre, glyphs[i], mono, kLabelSize, theme.extreme_bg);
    }
  }

  // Playhead.
  const float playhead_x = x_of(tl.playhead);
  if (playhead_x >= f.rect.Min.x && playhead_x <= f.rect.Max.x) {
    draw->AddLine(vec(playhead_x, top), vec(playhead_x, f.bar_bottom), theme.warning, 2.0f);
  }

  // Overview strip: the whole recording, with the visible window outlined.
  if (zoomed_in(view)) {
    auto whole_x = [&](double t) {
      return track.left + static_cast<float>(t / view.duration) * track.width;
    };
    draw->AddRectFilled(vec(track.left, f.strip_top), vec(track.right(), f.strip_bottom), theme.extreme_bg, 1.0f);
    if (tl.range) {
      draw->AddRectFilled(vec(whole_x(tl.range->in), f.strip_top), vec(whole_x(tl.range->out), f.strip_bottom),
                          theme.selection_bg);
    }
    const float x0 = whole_x(view.start);
    const float x1 = std::max(whole_x(view.start + view.span), x0 + 2.0f);
    draw->AddRect(vec(x0 + 0.5f, f.strip_top + 0.5f), vec(x1 - 0.5f, f.strip_bottom - 0.5f), theme.strong_text, 1.0f,
                  0, 1.0f);
    const float px = whole_x(tl.playhead);
    draw->AddLine(vec(px, f.strip_top), vec(px, f.strip_bottom), theme.warning, 1.0f);
  }
}

}  // namespace

// ---- pure pieces ---------------------------------------------------------------

float time_to_x(const View& view, const Track& track, double seconds) {
  const double ratio = (seconds - view.start) / view.span;
  return track.left + static_cast<float>(ratio) * track.width;
}

double x_to_time(const View& view, const Track& track, float x) {
  const double ratio = static_cast<double>(x - track.left) / std::max(track.width, 1.0f);
  return clamp(view.start + ratio * view.span, 0.0, view.duration);
}

double seconds_per_pixel(const View& view, const Track& track) {
  return view.span / std::max(track.width, 1.0f);
}

View initial_view(const std::optional<View>& stored, double duration, double playhead) {
  if (stored && std::fabs(stored->duration - duration) < kSameView) return *stored;
  return View{.start = 0.0, .span = duration, .duration = duration, .last_playhead = playhead};
}

bool zoomed_in(const View& view) { return view.span < view.duration - kSameView; }

View pan_view(const View& view, double movement, float track_width) {
  View out = view;
  out.span = clamp(view.span, min_span(view.duration), view.duration);
  out.start = clamp(view.start - view.span * movement / track_width, 0.0, view.duration - out.span);
  return out;
}

View centre_view(const View& view, double seconds) {
  View out = view;
  out.span = clamp(view.span, min_span(view.duration), view.duration);
  out.start = clamp(seconds - view.span / 2, 0.0, view.duration - out.span);
  return out;
}

View follow_playhead(const View& view, double playhead) {
  if (!(std::fabs(playhead - view.last_playhead) > kSameView)) return view;
  if (playhead >= view.start && playhead <= view.start + view.span) return view;
  return centre_view(view, playhead);
}

View overview_jump(const View& view, double fraction) {
  View out = view;
  out.span = clamp(view.span, min_span(view.duration), view.duration);
  out.start = clamp(fraction * view.duration - view.span / 2, 0.0, view.duration - out.span);
  return out;
}

View in_to_out_view(const View& view, double in, double out) {
  const double margin = std::max(0.1 * (out - in), 0.5);
  View next = view;
  next.span = clamp((out - in) + 2 * margin, min_span(view.duration), view.duration);
  next.start = clamp(in - margin, 0.0, view.duration - next.span);
  return next;
}

ToolbarButtons toolbar_buttons(const View& view) {
  const bool zoomed = zoomed_in(view);
  return ToolbarButtons{.zoom_out = zoomed, .zoom_in = view.span > 2.0, .whole = zoomed};
}

View zoom_view(const View& view, double factor, double anchor) {
  View out = view;
  out.span = clamp(factor * view.span, min_span(view.duration), view.duration);
  const double fraction = view.span > 0 ? clamp((anchor - view.start) / view.span, 0.0, 1.0) : 0.5;
  out.start = clamp(anchor - out.span * fraction, 0.0, view.duration - out.span);
  return out;
}

std::optional<double> snap_time(std::span<const Marker> markers, double time, double distance, bool exclude,
                                double excluded) {
  std::optional<double> best;
  double best_distance = 0.0;
  auto consider = [&](double candidate) {
    const double d = std::fabs(candidate - time);
    if (!(d <= distance)) return;
    if (exclude && !(std::fabs(candidate - excluded) > 1e-6)) return;
    if (!best || d < best_distance) {
      best = candidate;
      best_distance = d;
    }
  };
  for (const Marker& m : markers) {
    consider(m.start);
    consider(m.end);
  }
  return best;
}

HandleInfo handle_info(std::string_view name, double seconds) {
  return HandleInfo{.label = std::string(name) + " " + core::time::format_clock(seconds)};
}

double tick_step(double span, float track_width) {
  const double most = std::max(static_cast<double>(track_width) / 80.0, 1.0);
  for (double step : kSteps) {
    if (span / step <= most) return step;
  }
  return kLastStep;
}

std::vector<double> tick_times(double start, double span, double step) {
  std::vector<double> out;
  if (!(step > 0) || !std::isfinite(start) || !std::isfinite(span)) return out;
  const double first = std::ceil(start / step);
  const double last = start + span + 1e-9;
  for (std::size_t i = 0; i < kMaxTicks; ++i) {
    const double t = (first + static_cast<double>(i)) * step;
    if (t > last) break;
    out.push_back(t);
  }
  return out;
}

std::string tick_label(double seconds, double step) {
  if (step >= 1.0) {
    std::string text = core::time::format_clock(std::round(seconds));
    text.resize(text.size() - 4);  // ".000"
    return text;
  }
  std::string text = core::time::format_clock(std::round(seconds * 10.0) / 10.0);
  text.resize(text.size() - 2);  // the last two digits of the milliseconds
  return text;
}

std::vector<float> level_columns(std::span<const float> levels, double level_step, double start, double span,
                                 float track_width) {
  const std::size_t columns = static_cast<std::size_t>(std::max(track_width, 1.0f));
  std::vector<float> out(columns, 0.0f);
  if (levels.empty() || !(level_step > 0) || !std::isfinite(level_step)) return out;
  const double count = static_cast<double>(levels.size());
  const double width = span / static_cast<double>(columns);
  for (std::size_t k = 0; k < columns; ++k) {
    const double t0 = start + static_cast<double>(k) * width;
    const double t1 = t0 + width;
    const double first = std::max(std::floor(t0 / level_step), 0.0);
    const double end = std::min(count, std::max(std::ceil(t1 / level_step), first + 1));
    if (!(first < end)) continue;  // also skips NaN
    float value = 0.0f;
    for (auto i = static_cast<std::size_t>(first); i < static_cast<std::size_t>(end); ++i) {
      const float db = levels[i];
      if (!std::isfinite(db)) continue;
      value = std::max(value, std::clamp((db + 60.0f) / 60.0f, 0.0f, 1.0f));
    }
    out[k] = value;
  }
  return out;
}

std::vector<std::pair<std::size_t, float>> drawn_marker_ticks(std::span<const Marker> markers, const View& view,
                                                              const Track& track) {
  std::vector<std::pair<std::size_t, float>> out;
  std::optional<float> last;
  for (std::size_t i = 0; i < markers.size(); ++i) {
    const double t = markers[i].start;
    if (!(t >= view.start && t <= view.start + view.span)) continue;
    const float x = time_to_x(view, track, t);
    if (last && std::fabs(x - *last) < kTickSpacing) continue;
    out.emplace_back(i, x);
    last = x;
  }
  return out;
}

std::string hover_text(std::span<const Marker> markers, double seconds, double tolerance) {
  std::string text;
  std::size_t listed = 0;
  for (const Marker& m : markers) {
    if (!(m.start - tolerance <= seconds && seconds <= m.end + tolerance)) continue;
    if (listed == kMaxHoverMarkers) {
      text += "\nand more";
      break;
    }
    if (listed > 0) text += '\n';
    text += core::time::format_clock(m.start);
    const std::string_view line = first_line(m.label);
    if (!m.label.empty()) {
      text += "  ";
      text += line;
    }
    ++listed;
  }
  return text;
}

std::optional<double> usable_frame_rate(std::optional<double> frame_rate) {
  if (frame_rate && *frame_rate > 0 && std::isfinite(*frame_rate)) return frame_rate;
  return std::nullopt;
}

double min_gap(std::optional<double> frame_rate) {
  const auto rate = usable_frame_rate(frame_rate);
  return rate ? 1.0 / *rate : 0.001;
}

double place_time(double seconds, std::optional<double> frame_rate, double duration) {
  if (const auto rate = usable_frame_rate(frame_rate)) {
    const double frames = std::max(std::round(seconds * *rate), 0.0);
    return std::min(frames / *rate, duration);
  }
  return clamp(seconds, 0.0, duration);
}

double limit_in(double seconds, double out, double gap) {
  double value = seconds;
  if (const double bound = out - gap; !std::isnan(bound)) value = std::min(value, bound);
  return std::max(value, 0.0);
}

double limit_out(double seconds, double in, double gap, double duration) {
  double value = seconds;
  if (const double bound = in + gap; !std::isnan(bound)) value = std::max(value, bound);
  return std::min(value, duration);
}

ImU32 scale_colour(ImU32 colour, float factor) {
  ImU32 out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const float channel = static_cast<float>((colour >> shift) & 0xFFu) * factor + 0.5f;
    const float clamped = std::clamp(std::trunc(channel), 0.0f, 255.0f);
    out |= static_cast<ImU32>(clamped) << shift;
  }
  return out;
}

std::optional<View> stored_view(Context& ctx, std::string_view id_salt) {
  return ctx.get<View>(make_id(kWidgetSalt, id_salt));
}

// ---- the widget ----------------------------------------------------------------

void Timeline::show(Context& ctx) const {
  if (!std::isfinite(duration) || duration < 0.001) return;

  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiIO& io = ImGui::GetIO();
  const Id widget = make_id(kWidgetSalt, id_salt);
  View view = initial_view(ctx.get<View>(widget), duration, playhead);

  // Allocation.
  Frame f;
  f.level_room = levels.empty() ? 0.0f : kLevelRoom;
  const ImVec2 pos = window->DC.CursorPos;
  const float width = std::max(ImGui::GetContentRegionAvail().x, kMinWidth);
  f.rect = ImRect(pos, vec(pos.x + width, pos.y + kBaseHeight + f.level_room));
  f.track = Track{f.rect.Min.x + kSideMargin, width - 2 * kSideMargin};
  f.bar_top = f.rect.Min.y + kBarTop + f.level_room;
  f.bar_bottom = f.bar_top + kBarHeight;
  f.strip_top = f.bar_bottom + kOverviewGap;
  f.strip_bottom = f.bar_bottom + kOverviewBottom;
  ImGui::ItemSize(f.rect);

  ImGui::PushOverrideID(widget);
  const Id bar_id = ImGui::GetID(kBarSalt.data(), kBarSalt.data() + kBarSalt.size());
  const Id overview_id = ImGui::GetID(kOverviewSalt.data(), kOverviewSalt.data() + kOverviewSalt.size());
  std::array<Id, 2> handle_ids{};
  std::array<Id, 2> origin_ids{};
  for (std::size_t i = 0; i < 2; ++i) {
    handle_ids[i] = ImGui::GetID(kHandleNames[i].data(), kHandleNames[i].data() + kHandleNames[i].size());
    origin_ids[i] = make_id("origin", kHandleNames[i]);
  }
  ImGui::PopID();

  const bool pointer_known = ImGui::IsMousePosValid();
  const ImVec2 pointer = io.MousePos;
  const bool alt = io.KeyAlt;
  const std::optional<double> rate = usable_frame_rate(frame_rate);
  const double gap = min_gap(frame_rate);

  // Wheel: Ctrl zooms around the pointer, Shift (or a horizontal wheel) moves along.
  if (pointer_known && f.rect.Contains(pointer) && ImGui::IsWindowHovered()) {
    const double zoom = io.KeyCtrl && io.MouseWheel != 0.0f ? std::pow(kWheelZoomBase, io.MouseWheel) : 1.0;
    if (zoom != 1.0) view = zoom_view(view, 1.0 / zoom, x_to_time(view, f.track, pointer.x));
    double movement = io.MouseWheelH * kWheelPanPixels;
    if (!io.KeyCtrl && io.KeyShift) movement += io.MouseWheel * kWheelPanPixels;
    if (movement != 0.0) view = pan_view(view, movement, f.track.width);
  }

  // Interactive parts are registered from the topmost down, so the toolkit
  // gives the pointer to a handle before the overview strip and the bar.
  const ImRect clip = window->ClipRect;
  struct Hit {
    bool present = false;
    bool hovered = false;
    bool held = false;
    bool pressed = false;
  };
  std::array<Hit, 2> handles{};
  std::array<double, 2> start_values{};
  if (range) {
    start_values = {range->in, range->out};
    for (int i = 1; i >= 0; --i) {
      const float x = time_to_x(view, f.track, start_values[static_cast<std::size_t>(i)]);
      if (!(x >= f.rect.Min.x && x <= f.rect.Max.x)) continue;
      ImRect box(vec(x - kHandleWidth / 2, f.bar_mid() - kHandleHeight / 2),
                 vec(x + kHandleWidth / 2, f.bar_mid() + kHandleHeight / 2));
      box.ClipWith(clip);
      Hit& hit = handles[static_cast<std::size_t>(i)];
      if (!ImGui::ItemAdd(box, handle_ids[static_cast<std::size_t>(i)])) continue;
      hit.present = true;
      hit.pressed = ImGui::ButtonBehavior(box, handle_ids[static_cast<std::size_t>(i)], &hit.hovered, &hit.held);
    }
  }

  Hit overview;
  const ImRect strip(vec(f.track.left, f.strip_top), vec(f.track.right(), f.strip_bottom));
  if (ImGui::ItemAdd(strip, overview_id)) {
    overview.present = true;
    overview.pressed = ImGui::ButtonBehavior(strip, overview_id, &overview.hovered, &overview.held);
  }

  Hit bar;
  if (ImGui::ItemAdd(f.rect, bar_id)) {
    bar.present = true;
    bar.pressed = ImGui::ButtonBehavior(f.rect, bar_id, &bar.hovered, &bar.held);
    if (io.KeyCtrl || io.KeyShift) ImGui::SetItemUsingMouseWheel();  // keep the window from scrolling too
  }
  // A press that travelled past the drag threshold is a scrub, also on its release frame.
  const bool travelled = io.MouseDragMaxDistanceSqr[0] >= io.MouseDragThreshold * io.MouseDragThreshold;
  const bool bar_dragged = (bar.held || bar.pressed) && travelled;
  const bool bar_clicked = bar.pressed && !travelled;

  bool moved = false;  // the overview or a handle moved the view this frame

  // Overview strip.
  if (zoomed_in(view) && (overview.held || overview.pressed) && pointer_known) {
    view = overview_jump(view, (pointer.x - f.track.left) / f.track.width);
    moved = true;
  }

  // Handles: In first, then Out.
  bool handle_dragged = false;
  if (range) {
    for (std::size_t i = 0; i < 2; ++i) {
      const Hit& hit = handles[i];
      if (!hit.present) continue;
      if (hit.hovered || hit.held) ImGui::SetTooltip("%s", handle_info(kHandleNames[i], start_values[i]).label.c_str());
      if (!hit.held || !pointer_known) continue;
      if (g.ActiveIdIsJustActivated && g.ActiveId == handle_ids[i]) ctx.set(origin_ids[i], start_values[i]);
      const std::optional<double> origin = ctx.get<double>(origin_ids[i]);
      double t = x_to_time(view, f.track, pointer.x);
      if (!alt) {
        const double distance = kDragSnapPixels * seconds_per_pixel(view, f.track);
        if (auto snapped = snap_time(markers, t, distance, origin.has_value(), origin.value_or(0.0))) t = *snapped;
      }
      t = place_time(t, rate, duration);
      double& value = i == 0 ? range->in : range->out;
      value = i == 0 ? limit_in(t, range->out, gap) : limit_out(t, range->in, gap, duration);
      playhead = value;
      moved = true;
      handle_dragged = true;
    }
  }

  // Bar press: a click snaps to a nearby marker, a scrub follows the pointer freely.
  if (!handle_dragged && !overview.held && (bar.held || bar_clicked) && pointer_known && pointer.y < f.strip_top) {
    double t = x_to_time(view, f.track, pointer.x);
    if (!bar_dragged && !alt) {
      const double distance = kClickSnapPixels * seconds_per_pixel(view, f.track);
      if (auto snapped = snap_time(markers, t, distance, false, 0.0)) t = *snapped;
    }
    t = place_time(t, rate, duration);
    if (playhead != t) playhead = t;
  }

  // Keep a playhead moved elsewhere in sight.
  if (!moved && !bar_dragged) view = follow_playhead(view, playhead);

  if (ImGui::IsRectVisible(f.rect.Min, f.rect.Max)) paint(ctx, *this, view, f);

  if (!markers.empty() && !bar_dragged && !moved && bar.hovered && pointer_known && pointer.y < f.strip_top) {
    const double t = x_to_time(view, f.track, pointer.x);
    const std::string text = hover_text(markers, t, kHoverPixels * seconds_per_pixel(view, f.track));
    if (!text.empty()) {
      ImGui::BeginTooltip();
      ImGui::TextUnformatted(text.c_str());
      ImGui::EndTooltip();
    }
  }

  view.last_playhead = playhead;
  ctx.set(widget, view);

  std::optional<std::pair<double, double>> in_out;
  if (range) in_out = std::pair{range->in, range->out};
  ImGui::PushOverrideID(widget);
  std::optional<View> next = toolbar(ctx, view, playhead, duration, in_out, markers.size());
  ImGui::PopID();
  if (next) {
    next->last_playhead = playhead;
    ctx.set(widget, *next);
  }
}

std::optional<View> toolbar(Context& ctx, const View& view, double playhead, double duration,
                            std::optional<std::pair<double, double>> in_out, std::size_t marker_count) {
  View current = view;
  current.duration = duration;
  const ToolbarButtons enabled = toolbar_buttons(current);
  std::optional<View> next;
  auto button = [&](const char* label, bool on) {
    ImGui::BeginDisabled(!on);
    const bool clicked = outlined_button(ctx, label);
    ImGui::EndDisabled();
    return clicked && on && !next;
  };

  ImGui::BeginGroup();
  if (button("Zoom out", enabled.zoom_out)) next = zoom_view(current, 2.0, playhead);
  ImGui::SameLine();
  if (button("Zoom in", enabled.zoom_in)) next = zoom_view(current, 0.5, playhead);
  ImGui::SameLine();
  if (button("Whole recording", enabled.whole)) {
    next = current;
    next->start = 0.0;
    next->span = duration;
  }
  if (in_out) {
    ImGui::SameLine();
    if (button("In to Out", true)) next = in_to_out_view(current, in_out->first, in_out->second);
  }
  if (zoomed_in(current)) {
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    const std::string shown =
        core::time::format_clock(current.start) + " to " + core::time::format_clock(current.start + current.span);
    ImGui::TextUnformatted(shown.c_str());
  }
  ImGui::SameLine();
  widgets::hint(ctx,
                "Click or drag to move the playhead, and drag In and Out to set the range. Ctrl with the mouse wheel "
                "zooms. Shift with the wheel moves along.");
  if (marker_count > 0) {
    ImGui::SameLine();
    widgets::hint(ctx, "Ticks show moments, live marks and chapters. Handles snap to them. Hold Alt to drag freely.");
  }
  ImGui::EndGroup();
  return next;
}

}  // namespace ui::timeline
