#include "ui/fields.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "support/ui/harness.hpp"
#include "support/ui/screen_text.hpp"

namespace {

using test_support::UiHarness;
using ui::fields::Color;
using ui::fields::ColorFieldState;

const ImVec2 kOrigin(20, 20);
const ImVec2 kElsewhere(700, 500);  // empty window background

// Runs a frame and returns everything it drew, one text run per line.
std::string frame_text(UiHarness& ui, const std::function<void()>& draw) {
  ui.frame(draw);
  return test_support::screen_text();
}

// Runs a frame and returns the text drawn in the box from `min` to `max`.
std::string text_in(UiHarness& ui, const std::function<void()>& draw, ImVec2 min, ImVec2 max) {
  ui.frame(draw);
  const auto texts = test_support::screen_texts();
  const auto* found = test_support::text_within(texts, min, max);
  return found != nullptr ? found->text : "<nothing>";
}

// The box of a one-line control of `width` points at `origin`.
std::pair<ImVec2, ImVec2> control_box(ImVec2 origin, float width) {
  return {origin, ImVec2(origin.x + width, origin.y + ImGui::GetFrameHeight())};
}

void select_all(UiHarness& ui, const std::function<void()>& draw) {
  ui.modifiers(true, false, false);
  ui.press_key(GLFW_KEY_A, draw);
  ui.modifiers(false, false, false);
}

// ---- colour text ----------------------------------------------------------------

TEST(ParseColor, DigitCountsAlphaAndRefusals) {
  struct Case {
    const char* text;
    bool alpha;
    std::optional<Color> expected;
  };
  const Case cases[] = {
      {"  #AbC  ", false, Color{0xAA, 0xBB, 0xCC, 255}},
      {"AbC", false, Color{0xAA, 0xBB, 0xCC, 255}},
      {"#abcd", false, std::nullopt},
      {"#abcd", true, Color{0xAA, 0xBB, 0xCC, 0xDD}},
      {"#1e6D3d", false, Color{0x1E, 0x6D, 0x3D, 255}},
      {"#1e6d3d80", false, std::nullopt},
      {"#1e6d3d80", true, Color{0x1E, 0x6D, 0x3D, 0x80}},
      {"#abcde", true, std::nullopt},
      {"##abc", false, std::nullopt},
      {"#abg", false, std::nullopt},
      {"# abc", false, std::nullopt},
      {"#", false, std::nullopt},
      {"", false, std::nullopt},
      {"#1e6d3d8000", true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::fields::parse_color(c.text, c.alpha), c.expected) << '"' << c.text << "\" alpha " << c.alpha;
  }
}

TEST(FormatColor, OpaqueAlwaysSixDigitsAndUpperCaseOnRequest) {
  const Color green{0x1E, 0x6D, 0x3D, 255};
  const Color half{0x1E, 0x6D, 0x3D, 0x80};
  EXPECT_EQ(ui::fields::format_color(green, false, false), "#1e6d3d");
  EXPECT_EQ(ui::fields::format_color(green, true, false), "#1e6d3d");
  EXPECT_EQ(ui::fields::format_color(green, true, true), "#1E6D3D");
  EXPECT_EQ(ui::fields::format_color(half, true, false), "#1e6d3d80");
  EXPECT_EQ(ui::fields::format_color(half, false, false), "#1e6d3d") << "alpha dropped where it is not allowed";
  EXPECT_EQ(ui::fields::format_color(Color{0xAB, 0, 0xFF, 0x0A}, true, true), "#AB00FF0A");
}

// ---- the colour field --------------------------------------------------------------

struct ColorRig {
  UiHarness ui;
  std::string value = "#112233";
  std::string default_text = "#000000";
  bool alpha = false;
  bool upper = false;
  std::vector<Color> presets;
  ImVec2 min, max;
  ColorFieldState state;

  std::function<void()> draw() {
    return [this] {
      ImGui::SetCursorPos(kOrigin);
      ui::fields::color_field(ui.ctx(), {value, default_text, alpha, upper, presets});
      min = ImGui::GetItemRectMin();
      max = ImGui::GetItemRectMax();
      state = ui.ctx().get<ColorFieldState>(ui::fields::color_field_id(value)).value_or(ColorFieldState{});
    };
  }
  ImVec2 hex_min() const { return ImVec2(min.x + ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.x, min.y); }
  ImVec2 hex_max() const { return ImVec2(hex_min().x + (alpha ? 84 : 68), min.y + ImGui::GetFrameHeight()); }
  ImVec2 hex_box() const { return ImVec2(hex_min().x + 20, min.y + ImGui::GetFrameHeight() / 2); }
  // Gives the hex box keyboard focus with its whole text selected.
  void focus_box() {
    ui.frame(draw());
    ui.click(hex_box(), draw());
    select_all(ui, draw());
  }
  void type(const std::string& text) {
    ui.type_text(text);
    ui.frame(draw());
  }
  std::string shown() { return text_in(ui, draw(), hex_min(), hex_max()); }
  ImU32 shown_colour() {
    ui.frame(draw());
    const auto texts = test_support::screen_texts();
    const auto* found = test_support::text_within(texts, hex_min(), hex_max());
    return found != nullptr ? found->colour : 0;
  }
};

TEST(ColorField, TypedShortFormSetsNormalisedValueAtOnceAndShowsItAfterFocusLeaves) {
  ColorRig rig;
  rig.upper = true;
  rig.focus_box();
  rig.type("#abc");
  EXPECT_EQ(rig.value, "#AABBCC") << "normalised in the frame the text was typed";
  EXPECT_EQ(rig.state.edit_text, "#abc");
  EXPECT_EQ(rig.shown(), "#abc") << "the box keeps what the user typed";

  rig.ui.click(kElsewhere, rig.draw());
  EXPECT_EQ(rig.state.edit_text, "#AABBCC");
  EXPECT_EQ(rig.shown(), "#AABBCC");
  EXPECT_EQ(rig.value, "#AABBCC");
}

TEST(ColorField, UnparsableTextLeavesTheValueAndIsDroppedWhenFocusLeaves) {
  ColorRig rig;
  rig.focus_box();
  rig.type("#ab");
  EXPECT_EQ(rig.value, "#112233");
  EXPECT_EQ(rig.shown(), "#ab");
  EXPECT_EQ(rig.shown_colour(), rig.ui.ctx().theme().error);

  rig.ui.press_key(GLFW_KEY_ENTER, rig.draw());
  EXPECT_EQ(rig.value, "#112233");
  EXPECT_EQ(rig.state.edit_text, "#112233");
  EXPECT_EQ(rig.shown(), "#112233");
  EXPECT_NE(rig.shown_colour(), rig.ui.ctx().theme().error);
}

TEST(ColorField, ProgramChangeShowsInTheNextFrameDespiteAnUnfinishedEdit) {
  ColorRig rig;
  rig.focus_box();
  rig.type("#12");
  ASSERT_EQ(rig.shown(), "#12");

  rig.value = "#445566";  // e.g. a preset loaded between frames
  EXPECT_EQ(rig.shown(), "#445566");
  EXPECT_EQ(rig.state.edit_text, "#445566");
  EXPECT_EQ(rig.value, "#445566");

  // The box still has focus and goes on from the new text.
  rig.type("7");
  EXPECT_EQ(rig.shown(), "#4455667");
  EXPECT_EQ(rig.value, "#445566");
}

TEST(ColorField, ResetShowsOnlyForAnotherColourAndRestoresTheDefaultTextExactly) {
  ColorRig rig;
  rig.value = "#FFF";
  rig.default_text = "#ffffff";
  EXPECT_EQ(frame_text(rig.ui, rig.draw()).find("Reset"), std::string::npos) << "same colour, other spelling";

  rig.default_text = "#fffffe";
  ASSERT_NE(frame_text(rig.ui, rig.draw()).find("Reset"), std::string::npos);

  const float reset_width = ImGui::CalcTextSize("Reset").x + 2 * ImGui::GetStyle().FramePadding.x;
  const ImVec2 reset(rig.max.x - reset_width / 2, rig.min.y + ImGui::GetFrameHeight() / 2);
  rig.ui.mouse_move(reset);
  rig.ui.frame(rig.draw());  // a new tooltip takes a frame to find its size
  EXPECT_NE(frame_text(rig.ui, rig.draw()).find("Back to #fffffe"), std::string::npos);
  rig.ui.click(reset, rig.draw());
  EXPECT_EQ(rig.value, "#fffffe");
  EXPECT_EQ(rig.shown(), "#fffffe");
  EXPECT_EQ(frame_text(rig.ui, rig.draw()).find("Reset"), std::string::npos);

  // A default that does not parse keeps "Reset" visible.
  rig.default_text = "black";
  EXPECT_NE(frame_text(rig.ui, rig.draw()).find("Reset"), std::string::npos);
}

TEST(ColorField, TranslucentSwatchInAnOpaqueFieldSetsAnOpaqueColour) {
  ColorRig rig;
  rig.value = "#000000";
  rig.presets = {Color{0x12, 0x34, 0x56, 0x40}};
  rig.ui.frame(rig.draw());
  const float side = std::round(ImGui::GetFrameHeight() * 0.8f);
  const ImVec2 swatch(rig.max.x - side / 2, rig.min.y + ImGui::GetFrameHeight() / 2);
  rig.ui.mouse_move(swatch);
  rig.ui.frame(rig.draw());
  const std::string hover = frame_text(rig.ui, rig.draw());
  EXPECT_NE(hover.find("#123456"), std::string::npos);
  EXPECT_EQ(hover.find("#12345640"), std::string::npos) << "six digits without the alpha flag";
  rig.ui.click(swatch, rig.draw());
  EXPECT_EQ(rig.value, "#123456");
  EXPECT_EQ(rig.shown(), "#123456");
}

TEST(ColorField, SwatchKeepsItsAlphaWhereTransparencyIsAllowed) {
  ColorRig rig;
  rig.alpha = true;
  rig.upper = true;
  rig.value = "#000000";
  rig.presets = {Color{0x12, 0x34, 0x56, 0x40}, Color{1, 2, 3, 255}};
  rig.ui.frame(rig.draw());
  const float side = std::round(ImGui::GetFrameHeight() * 0.8f);
  const ImVec2 first(rig.max.x - side - 3 - side / 2, rig.min.y + ImGui::GetFrameHeight() / 2);
  rig.ui.click(first, rig.draw());
  EXPECT_EQ(rig.value, "#12345640");
}

TEST(ColorField, TwoFieldsInOneScopeKeepTheirOwnText) {
  UiHarness ui;
  std::string a = "#111111";
  std::string b = "#222222";
  auto draw = [&] {
    ui::fields::color_field(ui.ctx(), {a, "#000000"});
    ui::fields::color_field(ui.ctx(), {b, "#000000"});
  };
  ui.frame(draw);
  std::string ta, tb;
  ui.frame([&] {
    draw();
    ta = ui.ctx().get<ColorFieldState>(ui::fields::color_field_id(a)).value_or(ColorFieldState{}).edit_text;
    tb = ui.ctx().get<ColorFieldState>(ui::fields::color_field_id(b)).value_or(ColorFieldState{}).edit_text;
  });
  EXPECT_EQ(ta, "#111111");
  EXPECT_EQ(tb, "#222222");
}

// ---- search ---------------------------------------------------------------------

TEST(SearchMatches, EveryWordAnywhereIgnoringCase) {
  struct Case {
    const char* query;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"", "Export clips", true},
      {"  \t ", "", true},
      {"clip    EXP", "Export clips", true},
      {"clips export", "Export clip", false},
      {"exp", "Export", true},
      {"port ex", "Export", true},
      {"exports", "Export", false},
      {"ÉTÉ", "Soirée d'été", true},            // non-ASCII letters lower-cased
      {"привет", "ПРИВЕТ МИР", true},
      {"clip\xC2\xA0" "exp", "Export clips", true},  // no-break space separates words
      {"clip\xE3\x80\x80zzz", "Export clips", false},
      {"ß", "STRASSE", false},  // lower-casing, not case folding
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::fields::search_matches(c.query, c.text), c.matches) << '"' << c.query << "\" in \"" << c.text << '"';
  }
}

// ---- buttons and labels -------------------------------------------------------------

TEST(PrimaryButton, KeepsItsMinimumSizeEnabledAndDisabled) {
  UiHarness ui;
  ImVec2 enabled, disabled, wide;
  ui::fields::Response response;
  auto draw = [&] {
    ImGui::SetCursorPos(kOrigin);
    response = ui::fields::primary_button(ui.ctx(), "Go");
    enabled = ImGui::GetItemRectSize();
    ImGui::BeginDisabled();
    ui::fields::primary_button(ui.ctx(), "Go##off");
    disabled = ImGui::GetItemRectSize();
    ImGui::EndDisabled();
    ui::fields::primary_button(ui.ctx(), std::string(40, 'W'));
    wide = ImGui::GetItemRectSize();
  };
  ui.frame(draw);
  const float height = std::max(ImGui::GetFrameHeight(), 28.0f);
  EXPECT_EQ(enabled.x, 112.0f);
  EXPECT_EQ(enabled.y, height);
  EXPECT_EQ(disabled.x, 112.0f);
  EXPECT_EQ(disabled.y, height);
  EXPECT_GT(wide.x, 112.0f) << "a long text widens the button";

  bool clicked = false;
  ui.click(ImVec2(kOrigin.x + 10, kOrigin.y + 10), [&] {
    draw();
    clicked = clicked || response.clicked;
  });
  EXPECT_TRUE(clicked);
}

TEST(FileNameLabel, ShowsTheFileNameOrTheWholePathAndNeverZeroWidth) {
  struct Case {
    const char* path;
    const char* shown;
  };
  const Case cases[] = {
      {"/videos/clip one.mp4", "clip one.mp4"},
      {"/videos/takes/", "takes"},
      {"/", "/"},
      {"/videos/..", "/videos/.."},
  };
  for (const auto& c : cases) {
    UiHarness ui;
    float width = -1;
    const std::string drawn = frame_text(ui, [&] { ui::fields::file_name_label(ui.ctx(), c.path, 300.0f); });
    EXPECT_NE(drawn.find(c.shown), std::string::npos) << c.path << " drew " << drawn;
    ui.frame([&] {
      ui::fields::file_name_label(ui.ctx(), c.path, 0.0f);
      width = ImGui::GetItemRectSize().x;
    });
    EXPECT_EQ(width, 1.0f);
  }

  UiHarness ui;
  ImVec2 min;
  auto draw = [&] {
    ImGui::SetCursorPos(kOrigin);
    ui::fields::file_name_label(ui.ctx(), "/videos/clip one.mp4", 200.0f);
    min = ImGui::GetItemRectMin();
  };
  ui.frame(draw);
  EXPECT_EQ(frame_text(ui, draw).find("/videos/clip one.mp4"), std::string::npos);
  ui.mouse_move(ImVec2(min.x + 5, min.y + 5));
  ui.frame(draw);
  EXPECT_NE(frame_text(ui, draw).find("/videos/clip one.mp4"), std::string::npos) << "the whole path on hover";

  // A long name is cut with the elision mark inside its box.
  ui.frame([&] {
    ImGui::SetCursorPos(kOrigin);
    ui::fields::file_name_label(ui.ctx(), "/videos/" + std::string(80, 'n') + ".mp4", 100.0f);
  });
  const auto texts = test_support::screen_texts();
  const auto* cut = test_support::text_within(texts, kOrigin, ImVec2(kOrigin.x + 100, kOrigin.y + 30));
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->text.find(".mp4"), std::string::npos);
  EXPECT_LT(cut->text.size(), 20u);
}

// ---- durations --------------------------------------------------------------------

TEST(ParseDuration, AcceptedForms) {
  struct Case {
    const char* text;
    std::uint64_t seconds;
  };
  const Case cases[] = {
      {"90", 90},           {"1:30", 90},          {"1.5 min", 90},      {"1.5m", 90},
      {"90 SECONDS", 90},   {"90 Secs", 90},       {" 1 : 30 ", 90},     {"1:30:00", 5400},
      {"1.5 h", 5400},      {"90:00", 5400},       {"1:2", 62},          {"0.4", 0},
      {"0.5", 1},           {"1.", 1},             {".5", 1},            {"2 hrs", 7200},
      {"0:59", 59},         {"100:00:00", 360000}, {"4294967295", 4294967295u},
      {"999999999:59:59", 999999999ull * 3600 + 3599},  // the clock form has no upper limit
      {"4294967295.4", 4294967295u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::fields::parse_duration(c.text), std::optional<std::uint64_t>(c.seconds)) << '"' << c.text << '"';
  }
}

TEST(ParseDuration, Refusals) {
  const char* cases[] = {"2:60",   "1:60:00", "1::30",      "1:2:3:4",      "1234567890:00", "00:1234567890",
                         "-5",     "5 mn",    "1e3",        "",             "   ",           "min",
                         ".",      "1.2.3",   "4294967296", "4294967295.5", "5 ms",          "2 days",
                         "+5",     "1:-5",    ":30",        "1:30 min",     "1:3a"};
  for (const char* text : cases) {
    EXPECT_EQ(ui::fields::parse_duration(text), std::nullopt) << '"' << text << '"';
  }
}

TEST(FormatDuration, ClockText) {
  struct Case {
    double seconds;
    const char* text;
  };
  const Case cases[] = {{59, "0:59"},           {3599, "59:59"},         {3600, "1:00:00"},
                        {359999, "99:59:59"},   {-3, "0:00"},            {0.5, "0:01"},
                        {59.4, "0:59"},         {3599.5, "1:00:00"},     {1e6, "277:46:40"},
                        {std::nan(""), "0:00"}, {5, "0:05"},             {90, "1:30"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ui::fields::format_duration(c.seconds), c.text) << c.seconds;
  }
}

struct DurationRig {
  UiHarness ui;
  std::uint32_t value = 100;
  std::uint32_t min = 0;
  std::uint32_t max = 1000;
  std::array<std::uint32_t, 3> presets{30, 60, 300};
  ui::fields::DurationResponse last;
  bool any_changed = false;
  bool any_committed = false;

  std::function<void()> draw() {
    return [this] {
      ImGui::SetCursorPos(kOrigin);
      last = ui::fields::duration_field(ui.ctx(), value, min, max, presets);
      any_changed = any_changed || last.changed;
      any_committed = any_committed || last.committed;
    };
  }
  void reset_flags() { any_changed = any_committed = false; }
  ImVec2 box() const { return ImVec2(kOrigin.x + 40, kOrigin.y + ImGui::GetFrameHeight() / 2); }
  // The centre of preset button `i` (0-2) with the given labels.
  ImVec2 preset(int i, const std::vector<std::string>& labels) const {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    float x = kOrigin.x + 80 + spacing;
    for (int k = 0; k < i; ++k) x += ImGui::CalcTextSize(labels[k].c_str()).x + spacing;
    return ImVec2(x + ImGui::CalcTextSize(labels[i].c_str()).x / 2, kOrigin.y + ImGui::GetFrameHeight() / 2);
  }
};

TEST(DurationField, PresetLabels) {
  struct Case {
    std::uint32_t seconds;
    const char* label;
  };
  const Case cases[] = {{45, "45 s"},      {90, "90 s"},      {300, "5 min"}, {3600, "1 h"},
                        {4500, "1 h 15 min"}, {3630, "3630 s"}, {0, "0 s"},    {86400, "24 h"}};
  for (const auto& c : cases) {
    DurationRig rig;
    rig.max = 100000;
    rig.presets = {c.seconds, c.seconds, c.seconds};
    EXPECT_NE(frame_text(rig.ui, rig.draw()).find(c.label), std::string::npos) << c.seconds;
  }
}

TEST(DurationField, PresetBelowTheMinimumShowsAndSetsTheMinimum) {
  DurationRig rig;
  rig.min = 10;
  rig.presets = {5, 60, 300};
  const std::string logged = frame_text(rig.ui, rig.draw());
  EXPECT_NE(logged.find("10 s"), std::string::npos);
  EXPECT_EQ(logged.find("5 s"), std::string::npos);
  rig.reset_flags();
  rig.ui.click(rig.preset(0, {"10 s", "1 min", "5 min"}), rig.draw());
  EXPECT_EQ(rig.value, 10u);
  EXPECT_TRUE(rig.any_changed);
  EXPECT_TRUE(rig.any_committed);
}

TEST(DurationField, PresetEqualToTheValueCommitsWithoutChange) {
  DurationRig rig;
  rig.value = 60;
  rig.ui.frame(rig.draw());
  rig.reset_flags();
  rig.ui.click(rig.preset(1, {"30 s", "1 min", "5 min"}), rig.draw());
  EXPECT_EQ(rig.value, 60u);
  EXPECT_FALSE(rig.any_changed);
  EXPECT_TRUE(rig.any_committed);
}

TEST(DurationField, DragCommitsOnlyWhenItEnds) {
  DurationRig rig;
  rig.ui.mouse_move(rig.box());
  rig.ui.frame(rig.draw());
  rig.ui.mouse_down();
  rig.ui.frame(rig.draw());
  EXPECT_FALSE(rig.last.committed);
  ImVec2 pos = rig.box();
  for (int i = 0; i < 4; ++i) {
    pos.x += 5;
    rig.ui.mouse_move(pos);
    rig.ui.frame(rig.draw());
    EXPECT_FALSE(rig.last.committed) << "frame " << i << " of the drag";
    EXPECT_TRUE(rig.last.changed) << "frame " << i << " of the drag";
  }
  EXPECT_EQ(rig.value, 120u) << "1 second per point";
  rig.ui.mouse_up();
  rig.ui.frame(rig.draw());
  EXPECT_TRUE(rig.last.committed);
  EXPECT_FALSE(rig.last.changed);
  rig.ui.frame(rig.draw());
  EXPECT_FALSE(rig.last.committed);
}

TEST(DurationField, TypedTextFollowsAtOnceAndCommitsWhenFocusLeaves) {
  DurationRig rig;
  rig.ui.frame(rig.draw());
  rig.ui.click(rig.box(), rig.draw());
  select_all(rig.ui, rig.draw());
  rig.reset_flags();
  rig.ui.type_text("5 min");
  rig.ui.frame(rig.draw());
  EXPECT_EQ(rig.value, 300u);
  EXPECT_TRUE(rig.last.changed);
  EXPECT_FALSE(rig.last.committed) << "still typing";
  const auto [box_min, box_max] = control_box(kOrigin, 80);
  EXPECT_EQ(text_in(rig.ui, rig.draw(), box_min, box_max), "5 min");

  rig.ui.type_text("x");  // no longer parses: the value stays
  rig.ui.frame(rig.draw());
  EXPECT_EQ(rig.value, 300u);

  rig.reset_flags();
  rig.ui.press_key(GLFW_KEY_ENTER, rig.draw());
  EXPECT_TRUE(rig.any_committed);
  EXPECT_EQ(text_in(rig.ui, rig.draw(), box_min, box_max), "5:00") << "formatted again after typing";
}

TEST(DurationField, TypedValueBeyondTheRangeIsBroughtIntoIt) {
  DurationRig rig;
  rig.max = 3600;
  rig.ui.frame(rig.draw());
  rig.ui.click(rig.box(), rig.draw());
  select_all(rig.ui, rig.draw());
  rig.ui.type_text("99:00:00");
  rig.ui.frame(rig.draw());
  EXPECT_EQ(rig.value, 3600u);
}

TEST(DurationField, ValueOutsideTheRangeIsBroughtInAndCommitted) {
  DurationRig rig;
  rig.value = 5;
  rig.min = 10;
  rig.ui.frame(rig.draw());
  EXPECT_EQ(rig.value, 10u);
  EXPECT_TRUE(rig.last.changed);
  EXPECT_TRUE(rig.last.committed);
  rig.ui.frame(rig.draw());
  EXPECT_FALSE(rig.last.changed);
  EXPECT_FALSE(rig.last.committed);
}

// ---- times ---------------------------------------------------------------------------

TEST(TimeField, TypedValuesSnapToTheGridAndStayInRange) {
  struct Case {
    bool snap;
    double resolution;
    double max;
    const char* typed;
    double expected;
  };
  const Case cases[] = {
      {true, 30, 100, "1.02", 31.0 / 30.0},
      {false, 30, 100, "1.02", 1.02},
      {true, 30, 10, "12", 10.0},
      {true, 0, 100, "1.02", 1.02},  // no usable resolution: no snapping
      {true, 30, 100, "1:00.01", 60.0},
  };
  for (const auto& c : cases) {
    UiHarness ui;
    double value = 5;
    ui::fields::Response response;
    auto draw = [&] {
      ImGui::SetCursorPos(kOrigin);
      response = ui::fields::time_field(ui.ctx(), value, 0, c.max, c.snap, c.resolution);
    };
    ui.frame(draw);
    ui.click(ImVec2(kOrigin.x + 50, kOrigin.y + ImGui::GetFrameHeight() / 2), draw);
    select_all(ui, draw);
    ui.type_text(c.typed);
    ui.frame(draw);
    EXPECT_DOUBLE_EQ(value, c.expected) << c.typed << " snap " << c.snap;
    EXPECT_TRUE(response.changed);
    EXPECT_TRUE(response.has_focus);
    const auto [box_min, box_max] = control_box(kOrigin, 100);
    EXPECT_EQ(text_in(ui, draw, box_min, box_max), c.typed) << "the box keeps the typed text";
  }
}

TEST(TimeField, UnparsableTextKeepsTheValueAndEscapeRestoresTheStart) {
  UiHarness ui;
  double value = 65.25;
  auto draw = [&] {
    ImGui::SetCursorPos(kOrigin);
    ui::fields::time_field(ui.ctx(), value, 0, 1000, false, 0);
  };
  EXPECT_NE(frame_text(ui, draw).find("1:05.250"), std::string::npos);
  ui.click(ImVec2(kOrigin.x + 50, kOrigin.y + ImGui::GetFrameHeight() / 2), draw);
  select_all(ui, draw);
  ui.type_text("1:7");
  ui.frame(draw);
  EXPECT_DOUBLE_EQ(value, 67.0);
  ui.type_text("x");
  ui.frame(draw);
  EXPECT_DOUBLE_EQ(value, 67.0);
  ui.press_key(GLFW_KEY_ESCAPE, draw);
  EXPECT_DOUBLE_EQ(value, 65.25);
  EXPECT_NE(frame_text(ui, draw).find("1:05.250"), std::string::npos);
}

TEST(TimeField, DragMovesBySnapStepsAndIsNotSnappedAfterwards) {
  UiHarness ui;
  double value = 1.0;
  ui::fields::Response response;
  auto draw = [&] {
    ImGui::SetCursorPos(kOrigin);
    response = ui::fields::time_field(ui.ctx(), value, 0, 100, true, 10);
  };
  ImVec2 pos(kOrigin.x + 50, kOrigin.y + ImGui::GetFrameHeight() / 2);
  ui.mouse_move(pos);
  ui.frame(draw);
  ui.mouse_down();
  ui.frame(draw);
  for (int i = 0; i < 3; ++i) {
    pos.x += 10;
    ui.mouse_move(pos);
    ui.frame(draw);
    EXPECT_TRUE(response.dragging);
  }
  EXPECT_NEAR(value, 4.0, 1e-9) << "one step of 0.1 s per point";
  ui.mouse_up();
  ui.frame(draw);
  EXPECT_TRUE(response.drag_stopped);
}

TEST(TimeField, MaximumBelowMinimumActsAsTheMinimum) {
  UiHarness ui;
  double value = 50;
  ui::fields::Response response;
  ui.frame([&] { response = ui::fields::time_field(ui.ctx(), value, 20, 5, false, 0); });
  EXPECT_EQ(value, 20.0);
  EXPECT_TRUE(response.changed);
  double not_a_number = std::nan("");
  ui.frame([&] { ui::fields::time_field(ui.ctx(), not_a_number, 3, 10, false, 0); });
  EXPECT_EQ(not_a_number, 3.0);
}

}  // namespace
