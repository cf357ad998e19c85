#include "ui/timeline.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/ui/harness.hpp"
#include "ui/timeline_parts.hpp"

namespace {

using ui::timeline::Marker;
using ui::timeline::MarkerKind;
using ui::timeline::Track;
using ui::timeline::View;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

View view_of(double start, double span, double duration) { return View{start, span, duration, 0.0}; }

Marker point(double t, std::string label = "", MarkerKind kind = MarkerKind::Moment) {
  return Marker{std::move(label), t, t, kind};
}

// ---- pure pieces ----------------------------------------------------------------

TEST(TimelineLabels, StepsFollowTheWidthAndTextsDropTheUnusedDigits) {
  struct Case {
    double span;
    float width;
    double step;
  };
  const Case cases[] = {
      {60.0, 800.0f, 10.0},       // at most 10 labels
      {1.5, 800.0f, 0.2},
      {1.0, 800.0f, 0.1},
      {0.001, 800.0f, 0.1},
      {60.0, 40.0f, 60.0},        // narrow: at least one label's worth
      {72000.0, 800.0f, 7200.0},
      {100000.0, 800.0f, 14400.0},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::timeline::tick_step(c.span, c.width), c.step) << c.span << " " << c.width;

  std::vector<std::string> whole;
  for (double t : ui::timeline::tick_times(0.0, 60.0, 10.0)) whole.push_back(ui::timeline::tick_label(t, 10.0));
  EXPECT_EQ(whole, (std::vector<std::string>{"0:00", "0:10", "0:20", "0:30", "0:40", "0:50", "1:00"}));

  std::vector<std::string> short_view;
  for (double t : ui::timeline::tick_times(0.3, 1.5, 0.2)) short_view.push_back(ui::timeline::tick_label(t, 0.2));
  EXPECT_EQ(short_view, (std::vector<std::string>{"0:00.4", "0:00.6", "0:00.8", "0:01.0", "0:01.2", "0:01.4",
                                                  "0:01.6", "0:01.8"}));
  EXPECT_EQ(ui::timeline::tick_label(70.4, 5.0), "1:10");
  EXPECT_EQ(ui::timeline::tick_label(3600.0, 600.0), "1:00:00");
  EXPECT_EQ(ui::timeline::tick_label(0.2, 0.2), "0:00.2");
}

TEST(TimelineGeometry, TimeAndPixelsConvertBothWaysAndClamp) {
  const View v = view_of(0.0, 60.0, 60.0);
  const Track track{8.0f, 800.0f};
  EXPECT_FLOAT_EQ(ui::timeline::time_to_x(v, track, 30.0), 408.0f);
  EXPECT_DOUBLE_EQ(ui::timeline::x_to_time(v, track, 408.0f), 30.0);
  EXPECT_EQ(ui::timeline::x_to_time(v, track, 0.0f), 0.0);
  EXPECT_EQ(ui::timeline::x_to_time(v, track, 900.0f), 60.0);
  const View zoomed = view_of(20.0, 10.0, 60.0);
  EXPECT_FLOAT_EQ(ui::timeline::time_to_x(zoomed, track, 25.0), 408.0f);
  EXPECT_LT(ui::timeline::time_to_x(zoomed, track, 10.0), track.left) << "outside the view is off the track";
  EXPECT_DOUBLE_EQ(ui::timeline::seconds_per_pixel(zoomed, Track{8.0f, 0.0f}), 10.0) << "W below 1 counts as 1";
}

TEST(TimelineZoom, AnchorKeepsItsPlaceOrBecomesTheEdge) {
  struct Case {
    View view;
    double factor;
    double anchor;
    double start;
    double span;
  };
  const Case cases[] = {
      {view_of(0, 4, 60), 0.5, 1, 0.5, 2},      // "Zoom in" at span 4
      {view_of(10, 20, 60), 0.5, 15, 12.5, 10},  // anchor a quarter in stays a quarter in
      {view_of(20, 10, 60), 0.5, 5, 5, 5},       // anchor left of the view: new left edge
      {view_of(20, 10, 60), 0.5, 50, 45, 5},     // right of it: new right edge
      {view_of(40, 20, 60), 2.0, 59, 20, 40},    // clamped to the end
      {view_of(0, 40, 60), 2.0, 30, 0, 60},      // never wider than the recording
      {view_of(0, 3, 60), 0.1, 1, 1.0 / 3.0, 2},  // never narrower than 2 s
      {view_of(0, 1, 1), 0.5, 0.5, 0, 1},        // a 1 s recording always shows whole
      {view_of(0, 0, 60), 1.0, 30, 29, 2},       // no span: the anchor is the middle
  };
  for (const auto& c : cases) {
    const View out = ui::timeline::zoom_view(c.view, c.factor, c.anchor);
    EXPECT_DOUBLE_EQ(out.start, c.start) << c.view.start << "+" << c.view.span << " x" << c.factor << " @" << c.anchor;
    EXPECT_DOUBLE_EQ(out.span, c.span) << c.view.start << "+" << c.view.span << " x" << c.factor << " @" << c.anchor;
    EXPECT_EQ(out.duration, c.view.duration);
  }
}

TEST(TimelineZoom, ToolbarButtonStatesAndViews) {
  struct Case {
    View view;
    bool zoom_out, zoom_in, whole;
  };
  const Case cases[] = {
      {view_of(0, 1, 1), false, false, false},
      {view_of(0, 60, 60), false, true, false},
      {view_of(10, 4, 60), true, true, true},
      {view_of(10, 2, 60), true, false, true},  // exactly 2 is not above 2
  };
  for (const auto& c : cases) {
    const auto b = ui::timeline::toolbar_buttons(c.view);
    EXPECT_EQ(b.zoom_out, c.zoom_out) << c.view.span << "/" << c.view.duration;
    EXPECT_EQ(b.zoom_in, c.zoom_in) << c.view.span << "/" << c.view.duration;
    EXPECT_EQ(b.whole, c.whole) << c.view.span << "/" << c.view.duration;
    EXPECT_EQ(ui::timeline::zoomed_in(c.view), c.zoom_out);
  }
  const View two = ui::timeline::zoom_view(view_of(10, 4, 60), 0.5, 12);
  EXPECT_DOUBLE_EQ(two.span, 2.0);
  EXPECT_FALSE(ui::timeline::toolbar_buttons(two).zoom_in);

  const View range = ui::timeline::in_to_out_view(view_of(0, 60, 60), 10, 20);
  EXPECT_DOUBLE_EQ(range.start, 9.0);
  EXPECT_DOUBLE_EQ(range.span, 12.0);
  const View tiny = ui::timeline::in_to_out_view(view_of(0, 60, 60), 0.1, 0.3);
  EXPECT_DOUBLE_EQ(tiny.start, 0.0);
  EXPECT_DOUBLE_EQ(tiny.span, 2.0);
}

TEST(TimelineSnap, NearestWinsTiesKeepTheEarlierAndExclusionSkipsTheOrigin) {
  struct Case {
    std::vector<Marker> markers;
    double time;
    bool exclude;
    double excluded;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {{point(5.02), point(4.98)}, 5.0, false, 0, 5.02},            // tie: the earlier marker
      {{Marker{"", 4.97, 5.03}}, 5.0, false, 0, 4.97},              // tie within one marker: its start
      {{point(4.96), point(5.01)}, 5.0, false, 0, 5.01},            // strictly nearer replaces
      {{point(5.05)}, 5.0, false, 0, 5.05},                         // exactly at the distance counts
      {{point(5.06)}, 5.0, false, 0, std::nullopt},
      {{point(5.0)}, 5.01, true, 5.0, std::nullopt},                // the drag's origin is skipped
      {{point(5.0), point(5.03)}, 5.01, true, 5.0, 5.03},
      {{point(kNaN)}, 5.0, false, 0, std::nullopt},
      {{}, 5.0, false, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = ui::timeline::snap_time(c.markers, c.time, 0.05, c.exclude, c.excluded);
    EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.time;
    if (got && c.expected) {
      EXPECT_DOUBLE_EQ(*got, *c.expected);
    }
  }
}

TEST(TimelineLevels, ColumnsTakeTheLoudestSampleAndSilenceForBadValues) {
  // Four columns over 2 s with 0.5 s samples: one sample per column.
  const std::vector<float> levels = {-60.0f, 0.0f, -30.0f, std::numeric_limits<float>::quiet_NaN()};
  EXPECT_EQ(ui::timeline::level_columns(levels, 0.5, 0.0, 2.0, 4.0f), (std::vector<float>{0.0f, 1.0f, 0.5f, 0.0f}));
  const std::vector<float> loud = {-70.0f, 6.0f, std::numeric_limits<float>::infinity(), -45.0f};
  EXPECT_EQ(ui::timeline::level_columns(loud, 0.5, 0.0, 2.0, 2.0f), (std::vector<float>{1.0f, 0.25f}));
  // Past the last sample and with a step that is not positive: silence.
  EXPECT_EQ(ui::timeline::level_columns(levels, 0.5, 10.0, 2.0, 2.0f), (std::vector<float>{0.0f, 0.0f}));
  EXPECT_EQ(ui::timeline::level_columns(levels, 0.0, 0.0, 2.0, 2.0f), (std::vector<float>{0.0f, 0.0f}));
  // Columns narrower than a sample still read the sample they fall in.
  EXPECT_EQ(ui::timeline::level_columns(std::vector<float>{-30.0f}, 1.0, 0.0, 1.0, 4.0f),
            (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(ui::timeline::level_columns(levels, 0.5, 0.0, 2.0, 0.0f).size(), 1u);
}

TEST(TimelineMarkers, CloseTicksAreSkippedButBothMarkersAreListed) {
  const View v = view_of(0.0, 80.0, 100.0);
  const Track track{0.0f, 800.0f};  // 10 px per second
  const std::vector<Marker> markers = {point(10.0, "a"), point(10.2, "b"), point(10.3, "c"), point(90.0, "out"),
                                       point(20.0, "d", MarkerKind::Chapter)};
  const auto ticks = ui::timeline::drawn_marker_ticks(markers, v, track);
  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_EQ(ticks[0].first, 0u);
  EXPECT_EQ(ticks[1].first, 2u) << "3 px from the last drawn tick is drawn again";
  EXPECT_EQ(ticks[2].first, 4u);
  EXPECT_EQ(ui::timeline::hover_text(markers, 10.1, 0.4), "0:10.000  a\n0:10.200  b\n0:10.300  c");
  EXPECT_EQ(ui::timeline::snap_time(markers, 10.22, 0.6, false, 0), 10.2);
}

TEST(TimelineMarkers, HoverTextListsFiveThenAndMore) {
  std::vector<Marker> seven;
  for (int i = 0; i < 7; ++i) seven.push_back(point(30.0 + i * 0.01, "m" + std::to_string(i)));
  seven[0].label = "Raid\r\nsecond line";
  seven[1].label = "";
  EXPECT_EQ(ui::timeline::hover_text(seven, 30.03, 0.1),
            "0:30.000  Raid\n0:30.010\n0:30.020  m2\n0:30.030  m3\n0:30.040  m4\nand more");
  const std::vector<Marker> spans = {Marker{"band", 10.0, 20.0, MarkerKind::Moment}};
  EXPECT_EQ(ui::timeline::hover_text(spans, 15.0, 0.1), "0:10.000  band");
  EXPECT_EQ(ui::timeline::hover_text(spans, 20.2, 0.1), "");
}

TEST(TimelinePlacement, FrameExactClampedAndKeepingTheGap) {
  EXPECT_DOUBLE_EQ(ui::timeline::place_time(1.016, 30.0, 10.0), 1.0);
  EXPECT_DOUBLE_EQ(ui::timeline::place_time(1.0 / 60.0, 30.0, 10.0), 1.0 / 30.0) << "halves away from zero";
  EXPECT_EQ(ui::timeline::place_time(-0.5, 30.0, 10.0), 0.0);
  EXPECT_EQ(ui::timeline::place_time(9.99, 30.0, 9.99), 9.99) << "the last frame is cut at the duration";
  EXPECT_EQ(ui::timeline::place_time(12.0, std::nullopt, 10.0), 10.0);
  EXPECT_EQ(ui::timeline::place_time(1.0004, std::nullopt, 10.0), 1.0004);
  EXPECT_EQ(ui::timeline::place_time(1.016, 0.0, 10.0), 1.016) << "an unusable rate counts as none";

  EXPECT_DOUBLE_EQ(ui::timeline::min_gap(30.0), 1.0 / 30.0);
  EXPECT_DOUBLE_EQ(ui::timeline::min_gap(std::nullopt), 0.001);
  EXPECT_DOUBLE_EQ(ui::timeline::limit_in(7.0, 5.0, 1.0 / 30.0), 5.0 - 1.0 / 30.0);
  EXPECT_EQ(ui::timeline::limit_in(7.0, kNaN, 0.001), 7.0) << "a bound that is not a number is ignored";
  EXPECT_EQ(ui::timeline::limit_in(0.0005, 0.0, 0.001), 0.0);
  EXPECT_DOUBLE_EQ(ui::timeline::limit_out(1.0, 2.0, 0.001, 10.0), 2.001);
  EXPECT_EQ(ui::timeline::limit_out(1.0, kNaN, 0.001, 10.0), 1.0);
  EXPECT_EQ(ui::timeline::limit_out(9.9995, 9.9995, 0.001, 10.0), 10.0);
}

TEST(TimelineLook, ColourScalingAndHandleInfo) {
  EXPECT_EQ(ui::timeline::scale_colour(0xFF804020u, 0.5f), 0x80402010u);
  EXPECT_EQ(ui::timeline::scale_colour(0xFF804020u, 2.0f), 0xFFFF8040u);
  EXPECT_EQ(ui::timeline::scale_colour(0x01010101u, 0.35f), 0x00000000u);
  const auto info = ui::timeline::handle_info("In", 12.5);
  EXPECT_EQ(info.label, "In 0:12.500");
  EXPECT_TRUE(info.enabled);
  EXPECT_EQ(info.role, ui::timeline::HandleInfo::Role::Slider);
  EXPECT_EQ(ui::timeline::handle_info("Out", 3723.0).label, "Out 1:02:03.000");
}

TEST(TimelineFollow, OnlyAPlayheadThatMovedOutOfViewRecentres) {
  View v = view_of(10, 10, 60);
  v.last_playhead = 12;
  EXPECT_EQ(ui::timeline::follow_playhead(v, 15), v) << "moved but visible";
  View away = v;
  away.last_playhead = 50;
  EXPECT_EQ(ui::timeline::follow_playhead(away, 50), away) << "outside but not moved";
  const View centred = ui::timeline::follow_playhead(v, 40);
  EXPECT_DOUBLE_EQ(centred.start, 35.0);
  EXPECT_DOUBLE_EQ(ui::timeline::follow_playhead(v, 59).start, 50.0) << "clamped to the end";
}

// ---- the widget in a frame ------------------------------------------------------

class TimelineWidget : public ::testing::Test {
 protected:
  test_support::UiHarness ui;
  double duration = 10.0;
  double playhead = 0.0;
  double in = 0.0;
  double out = 5.0;
  bool with_range = true;
  std::optional<double> rate;
  std::vector<Marker> markers;
  std::vector<float> levels;
  ImVec2 origin;
  float width = 0.0f;
  float used_height = -1.0f;
  std::optional<View> view;

  void draw() {
    origin = ImGui::GetCursorScreenPos();
    width = ImGui::GetContentRegionAvail().x;
    ui::timeline::Timeline{.id_salt = "t",
                           .duration = duration,
                           .playhead = playhead,
                           .range = with_range ? std::optional(ui::timeline::Range{in, out}) : std::nullopt,
                           .frame_rate = rate,
                           .markers = markers,
                           .levels = levels}
        .show(ui.ctx());
    used_height = ImGui::GetCursorScreenPos().y - origin.y;
    view = ui::timeline::stored_view(ui.ctx(), "t");
  }
  std::function<void()> drawer() {
    return [this] { draw(); };
  }
  Track track() const { return Track{origin.x + 8.0f, width - 16.0f}; }
  float x_of(double t) const { return ui::timeline::time_to_x(*view, track(), t); }
  float bar_y() const { return origin.y + 19.0f + (levels.empty() ? 0.0f : 15.0f) + 12.0f; }
  double px() const { return ui::timeline::seconds_per_pixel(*view, track()); }

  // Presses at `from`, moves to each of `path` (one frame each) and releases.
  void drag(ImVec2 from, std::initializer_list<ImVec2> path) {
    ui.mouse_move(from);
    ui.frame(drawer());
    ui.mouse_down();
    ui.frame(drawer());
    for (const ImVec2& p : path) {
      ui.mouse_move(p);
      ui.frame(drawer());
    }
    ui.mouse_up();
    ui.frame(drawer());
  }
};

TEST_F(TimelineWidget, AnUnusableDurationDrawsNothingAndChangesNothing) {
  for (double bad : {0.0005, kInf, kNaN, -1.0}) {
    duration = bad;
    playhead = 3.0;
    in = 1.0;
    out = 2.0;
    ui.frame(drawer());
    EXPECT_EQ(used_height, 0.0f) << bad;
    ui.click(ImVec2(origin.x + 100.0f, origin.y + 40.0f), drawer());
    ui.modifiers(true, false, false);
    ui.wheel(3.0f);
    ui.frame(drawer());
    ui.modifiers(false, false, false);
    EXPECT_EQ(playhead, 3.0) << bad;
    EXPECT_EQ(in, 1.0);
    EXPECT_EQ(out, 2.0);
    EXPECT_FALSE(view.has_value()) << "no state is kept";
  }
  duration = 0.001;
  ui.frame(drawer());
  EXPECT_GT(used_height, 52.0f) << "0.001 s is the shortest recording shown";
}

TEST_F(TimelineWidget, TakesItsHeightWithAndWithoutLevels) {
  ui.frame(drawer());
  ASSERT_TRUE(view);
  EXPECT_EQ(*view, (View{0.0, 10.0, 10.0, 0.0}));
  const float plain = used_height;
  levels = {-20.0f, -10.0f};
  ui.frame(drawer());
  EXPECT_FLOAT_EQ(used_height - plain, 15.0f);
}

TEST_F(TimelineWidget, DraggingInIsFrameExactAndStopsOneGapBeforeOut) {
  rate = 30.0;
  ui.frame(drawer());
  drag(ImVec2(x_of(0.0), bar_y()), {ImVec2(x_of(1.016), bar_y())});
  EXPECT_DOUBLE_EQ(in, 1.0);
  EXPECT_DOUBLE_EQ(playhead, 1.0);
  EXPECT_EQ(out, 5.0);

  drag(ImVec2(x_of(1.0), bar_y()), {ImVec2(x_of(3.0), bar_y()), ImVec2(x_of(8.0), bar_y())});
  EXPECT_DOUBLE_EQ(in, 5.0 - 1.0 / 30.0);

  rate.reset();
  in = 1.0;
  ui.frame(drawer());
  drag(ImVec2(x_of(1.0), bar_y()), {ImVec2(x_of(8.0), bar_y())});
  EXPECT_DOUBLE_EQ(in, 5.0 - 0.001);

  // Out cannot pass the end or come before In.
  drag(ImVec2(x_of(5.0), bar_y()), {ImVec2(x_of(9.0), bar_y()), ImVec2(origin.x + width + 50.0f, bar_y())});
  EXPECT_EQ(out, 10.0);
  EXPECT_EQ(playhead, 10.0);
}

TEST_F(TimelineWidget, AClickSnapsToANearbyMarkerButAScrubDoesNot) {
  duration = 60.0;
  with_range = false;
  markers = {point(30.0, "goal")};
  ui.frame(drawer());
  ui.click(ImVec2(x_of(30.0) + 3.0f, bar_y()), drawer());
  EXPECT_EQ(playhead, 30.0);

  ui.click(ImVec2(x_of(30.0) + 6.0f, bar_y()), drawer());
  EXPECT_GT(playhead, 30.0) << "6 px is beyond the click's reach";

  drag(ImVec2(x_of(10.0), bar_y()), {ImVec2(x_of(20.0), bar_y()), ImVec2(x_of(30.0) + 3.0f, bar_y())});
  EXPECT_NEAR(playhead, 30.0 + 3.0 * px(), px() / 2);
  EXPECT_NE(playhead, 30.0);

  ui.modifiers(false, false, true);
  ui.click(ImVec2(x_of(30.0) + 3.0f, bar_y()), drawer());
  ui.modifiers(false, false, false);
  EXPECT_NE(playhead, 30.0) << "Alt places freely";
}

TEST_F(TimelineWidget, AHandleSnapsToOtherMarkersButNotBackToItsOrigin) {
  duration = 60.0;
  in = 20.0;
  out = 50.0;
  markers = {point(20.0), point(30.0)};
  ui.frame(drawer());
  drag(ImVec2(x_of(20.0), bar_y()), {ImVec2(x_of(20.0) + 3.0f, bar_y())});
  EXPECT_NEAR(in, 20.0 + 3.0 * px(), px() / 2) << "not pulled back onto the marker it started on";

  drag(ImVec2(x_of(in), bar_y()), {ImVec2(x_of(25.0), bar_y()), ImVec2(x_of(30.0) - 5.0f, bar_y())});
  EXPECT_EQ(in, 30.0);

  ui.modifiers(false, false, true);
  drag(ImVec2(x_of(30.0), bar_y()), {ImVec2(x_of(35.0), bar_y()), ImVec2(x_of(20.0) + 2.0f, bar_y())});
  ui.modifiers(false, false, false);
  EXPECT_NEAR(in, 20.0 + 2.0 * px(), px() / 2) << "Alt drags freely";
}

TEST_F(TimelineWidget, WheelZoomsAroundThePointerAndShiftWheelMovesAlong) {
  duration = 60.0;
  with_range = false;
  ui.frame(drawer());
  ui.mouse_move(ImVec2(x_of(30.0), bar_y()));
  ui.frame(drawer());
  ui.modifiers(true, false, false);
  ui.wheel(4.0f);
  ui.frame(drawer());
  ui.modifiers(false, false, false);
  ASSERT_TRUE(view);
  EXPECT_NEAR(view->span, 60.0 / std::pow(1.25, 4.0), 1e-9);
  EXPECT_NEAR(ui::timeline::x_to_time(*view, track(), x_of(30.0)), 30.0, px()) << "the time under the pointer stays";

  const View before = *view;
  ui.modifiers(false, true, false);
  ui.wheel(1.0f);
  ui.frame(drawer());
  ui.modifiers(false, false, false);
  EXPECT_NEAR(view->start, before.start - before.span * 50.0 / track().width, 1e-9);
  EXPECT_EQ(view->span, before.span);
  EXPECT_EQ(playhead, 0.0) << "the wheel never moves the playhead";
}

TEST_F(TimelineWidget, ACallerMovedPlayheadOutsideTheViewRecentresIt) {
  duration = 60.0;
  with_range = false;
  ui.frame(drawer());
  ui.mouse_move(ImVec2(x_of(10.0), bar_y()));
  ui.frame(drawer());
  ui.modifiers(true, false, false);
  ui.wheel(8.0f);
  ui.frame(drawer());
  ui.modifiers(false, false, false);
  ui.mouse_move(ImVec2(-1.0f, -1.0f));
  ASSERT_TRUE(view);
  const View zoomed = *view;
  ASSERT_LT(zoomed.start + zoomed.span, 40.0);

  playhead = 40.0;
  ui.frame(drawer());
  EXPECT_DOUBLE_EQ(view->start, 40.0 - zoomed.span / 2);
  EXPECT_DOUBLE_EQ(view->span, zoomed.span);

  const View centred = *view;
  playhead = 41.0;
  ui.frame(drawer());
  EXPECT_EQ(view->start, centred.start) << "moved within the view: the view stays";
  EXPECT_EQ(view->last_playhead, 41.0);
}

TEST_F(TimelineWidget, ToolbarButtonsZoomAroundThePlayheadAndResetToTheWhole) {
  playhead = 8.0;
  with_range = false;
  ui.frame(drawer());
  const ImGuiStyle& style = ImGui::GetStyle();
  const float row_y = origin.y + used_height - ImGui::GetFrameHeight() / 2;
  const float zoom_out_width = ImGui::CalcTextSize("Zoom out").x + 2 * style.FramePadding.x;
  const float zoom_in_width = ImGui::CalcTextSize("Zoom in").x + 2 * style.FramePadding.x;
  const ImVec2 zoom_out(origin.x + zoom_out_width / 2, row_y);
  const ImVec2 zoom_in(origin.x + zoom_out_width + style.ItemSpacing.x + zoom_in_width / 2, row_y);
  const ImVec2 whole(origin.x + zoom_out_width + zoom_in_width + 2 * style.ItemSpacing.x + 10.0f, row_y);

  ui.click(zoom_out, drawer());
  EXPECT_EQ(view->span, 10.0) << "disabled while the whole recording shows";
  ui.click(zoom_in, drawer());
  EXPECT_DOUBLE_EQ(view->span, 5.0);
  EXPECT_DOUBLE_EQ(view->start, 4.0);
  ui.click(zoom_in, drawer());
  EXPECT_DOUBLE_EQ(view->span, 2.5);
  ui.click(whole, drawer());
  EXPECT_EQ(*view, (View{0.0, 10.0, 10.0, 8.0}));
  EXPECT_EQ(playhead, 8.0);
}

TEST_F(TimelineWidget, ANewDurationStartsFromTheWholeRecording) {
  duration = 60.0;
  playhead = 30.0;
  ui.frame(drawer());
  ui.mouse_move(ImVec2(x_of(30.0), bar_y()));
  ui.modifiers(true, false, false);
  ui.wheel(5.0f);
  ui.frame(drawer());
  ui.modifiers(false, false, false);
  ASSERT_LT(view->span, 60.0);
  duration = 90.0;
  ui.frame(drawer());
  EXPECT_EQ(*view, (View{0.0, 90.0, 90.0, 30.0}));
}

TEST_F(TimelineWidget, TheOverviewStripMovesTheZoomedView) {
  duration = 60.0;
  with_range = false;
  ui.frame(drawer());
  ui.mouse_move(ImVec2(x_of(5.0), bar_y()));
  ui.modifiers(true, false, false);
  ui.wheel(10.0f);
  ui.frame(drawer());
  ui.modifiers(false, false, false);
  const double span = view->span;
  ASSERT_LT(span, 10.0);
  const float strip_y = origin.y + 19.0f + 24.0f + 6.0f;
  ui.click(ImVec2(track().left + track().width * 0.75f, strip_y), drawer());
  EXPECT_NEAR(view->start, 45.0 - span / 2, 1e-3);
  EXPECT_EQ(playhead, 0.0) << "the strip moves only the view";
}

}  // namespace
