#include "ui/theme.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "support/ui/harness.hpp"

namespace {

TEST(Theme, HoveredButtonColoursPerTheme) {
  struct Case {
    bool dark;
    ImU32 outline;
    ImU32 fill;
  };
  for (const Case c : {Case{true, ui::rgb(0x84CE91), ui::rgb(0x344E3B)}, Case{false, ui::rgb(0x25643D), ui::rgb(0xE5F2E8)}}) {
    const ui::Theme& t = ui::theme_for(c.dark);
    EXPECT_EQ(t.hovered_outline, c.outline);
    EXPECT_EQ(t.hovered_bg, c.fill);
    ImGuiStyle style;
    ui::apply_theme(style, c.dark);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_ButtonHovered]), c.fill);
    EXPECT_EQ(style.FrameRounding, 3.0f);
    EXPECT_EQ(style.WindowRounding, 5.0f);
  }
}

TEST(Theme, PanelTitleSpansTheWidthAndIconIsOptional) {
  test_support::UiHarness ui;
  float strip_width = 0;
  ui.frame([&] {
    ImGui::BeginChild("panel", ImVec2(300, 200));
    strip_width = ui::panel_title(ui.ctx(), "Layers").x;
    ImGui::EndChild();
  });
  EXPECT_GE(strip_width, 300.0f - 1.0f);
  EXPECT_LE(strip_width, 300.0f + 1.0f);
  float narrow_width = 0;
  ui.frame([&] {
    ImGui::BeginChild("narrow", ImVec2(10, 200));
    narrow_width = ui::panel_title(ui.ctx(), "Layers").x;
    ImGui::EndChild();
  });
  EXPECT_NEAR(narrow_width, ImGui::CalcTextSize("Layers").x + 14.0f, 1.0f);
  EXPECT_EQ(ui::window_icon(ui.ctx()), nullptr);
  ui::set_window_icon(ui.ctx(), ui::default_icon(16));
  ASSERT_NE(ui::window_icon(ui.ctx()), nullptr);
  EXPECT_EQ(ui::window_icon(ui.ctx())->width, 16);
}

}  // namespace
