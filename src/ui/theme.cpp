#include "ui/theme.hpp"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "ui/context.hpp"

namespace ui {
namespace {

Theme make_dark() {
  const ImU32 accent = rgb(0x84CE91);
  const ImU32 fg = rgb(0xE3ECE5);
  Theme t{};
  t.accent = accent;
  t.weak_text = rgb(0xA6B5A9);
  t.text = fg;
  t.strong_text = fg;
  t.text_edit_bg = rgb(0x101612);
  t.passive_outline = rgb(0x3F5145);
  t.passive_bg = rgb(0x191D1A);
  t.passive_weak_bg = rgb(0x222924);
  t.inactive_outline = rgb(0x5E7B65);
  t.inactive_fg = fg;
  t.inactive_bg = rgb(0x2B362D);
  t.hovered_outline = accent;
  t.hovered_bg = rgb(0x344E3B);
  t.active_outline = accent;
  t.active_bg = rgb(0x3D6245);
  t.open_outline = accent;
  t.open_bg = rgb(0x344E3B);
  t.window_outline = rgb(0x3F5145);
  t.window_fill = rgb(0x191D1A);
  t.text_cursor = accent;
  t.selection_outline = rgb(0xF3FFF5);
  t.selection_bg = rgb(0x315B3C);
  t.hyperlink = accent;
  t.faint_bg = rgb(0x222924);
  t.extreme_bg = rgb(0x171717);
  t.code_bg = rgb(0x222924);
  t.warning = rgb(0xFFCA70);
  t.error = rgb(0xFF929A);
  t.title_fill = rgb(0x202A23);
  return t;
}

Theme make_light() {
  const ImU32 accent = rgb(0x25643D);
  const ImU32 fg = rgb(0x2C4031);
  Theme t{};
  t.accent = accent;
  t.weak_text = rgb(0x586B5D);
  t.text = fg;
  t.strong_text = fg;
  t.text_edit_bg = rgb(0xFFFFFF);
  t.passive_outline = rgb(0xCAD9CE);
  t.passive_bg = rgb(0xF9FAF8);
  t.passive_weak_bg = rgb(0xF0F4EE);
  t.inactive_outline = rgb(0x8BAA94);
  t.inactive_fg = fg;
  t.inactive_bg = rgb(0xEEF3EB);
  t.hovered_outline = accent;
  t.hovered_bg = rgb(0xE5F2E8);
  t.active_outline = accent;
  t.active_bg = rgb(0xC8DFCF);
  t.open_outline = accent;
  t.open_bg = rgb(0xE5F2E8);
  t.window_outline = rgb(0xCAD9CE);
  t.window_fill = rgb(0xF9FAF8);
  t.text_cursor = accent;
  t.selection_outline = rgb(0x153C23);
  t.selection_bg = rgb(0xD1E8D5);
  t.hyperlink = accent;
  t.faint_bg = rgb(0xF0F4EE);
  t.extreme_bg = rgb(0xE9E9E9);
  t.code_bg = rgb(0xF0F4EE);
  t.warning = rgb(0x805000);
  t.error = rgb(0xA8202A);
  t.title_fill = rgb(0xECF2E7);
  return t;
}

ImVec4 v4(ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); }

Id icon_id() { return fixed_id("kivo-window-icon"); }

}  // namespace

ImU32 rgb(std::uint32_t rrggbb) {
  return IM_COL32((rrggbb >> 16) & 0xFF, (rrggbb >> 8) & 0xFF, rrggbb & 0xFF, 0xFF);
}

const Theme& theme_for(bool dark) {
  static const Theme dark_theme = make_dark();
  static const Theme light_theme = make_light();
  return dark ? dark_theme : light_theme;
}

void apply_theme(ImGuiStyle& style, bool dark) {
  const Theme& t = theme_for(dark);
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = v4(t.text);
  c[ImGuiCol_TextDisabled] = v4(t.weak_text);
  c[ImGuiCol_WindowBg] = v4(t.window_fill);
  c[ImGuiCol_ChildBg] = v4(t.window_fill);
  c[ImGuiCol_PopupBg] = v4(t.window_fill);
  c[ImGuiCol_Border] = v4(t.inactive_outline);
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_FrameBg] = v4(t.text_edit_bg);
  c[ImGuiCol_FrameBgHovered] = v4(t.hovered_bg);
  c[ImGuiCol_FrameBgActive] = v4(t.active_bg);
  c[ImGuiCol_TitleBg] = v4(t.passive_weak_bg);
  c[ImGuiCol_TitleBgActive] = v4(t.passive_weak_bg);
  c[ImGuiCol_TitleBgCollapsed] = v4(t.passive_bg);
  c[ImGuiCol_MenuBarBg] = v4(t.passive_weak_bg);
  c[ImGuiCol_ScrollbarBg] = v4(t.passive_bg);
  c[ImGuiCol_ScrollbarGrab] = v4(t.inactive_bg);
  c[ImGuiCol_ScrollbarGrabHovered] = v4(t.hovered_bg);
  c[ImGuiCol_ScrollbarGrabActive] = v4(t.active_bg);
  c[ImGuiCol_CheckMark] = v4(t.inactive_fg);
  c[ImGuiCol_SliderGrab] = v4(t.accent);
  c[ImGuiCol_SliderGrabActive] = v4(t.accent);
  c[ImGuiCol_Button] = v4(t.inactive_bg);
  c[ImGuiCol_ButtonHovered] = v4(t.hovered_bg);
  c[ImGuiCol_ButtonActive] = v4(t.active_bg);
  c[ImGuiCol_Header] = v4(t.selection_bg);
  c[ImGuiCol_HeaderHovered] = v4(t.hovered_bg);
  c[ImGuiCol_HeaderActive] = v4(t.active_bg);
  c[ImGuiCol_Separator] = v4(t.passive_outline);
  c[ImGuiCol_SeparatorHovered] = v4(t.hovered_outline);
  c[ImGuiCol_SeparatorActive] = v4(t.active_outline);
  c[ImGuiCol_ResizeGrip] = v4(t.inactive_bg);
  c[ImGuiCol_ResizeGripHovered] = v4(t.hovered_bg);
  c[ImGuiCol_ResizeGripActive] = v4(t.active_bg);
  c[ImGuiCol_Tab] = v4(t.inactive_bg);
  c[ImGuiCol_TabHovered] = v4(t.hovered_bg);
  c[ImGuiCol_TabActive] = v4(t.active_bg);
  c[ImGuiCol_TabUnfocused] = v4(t.inactive_bg);
  c[ImGuiCol_TabUnfocusedActive] = v4(t.active_bg);
  c[ImGuiCol_PlotLines] = v4(t.accent);
  c[ImGuiCol_PlotLinesHovered] = v4(t.hovered_outline);
  c[ImGuiCol_PlotHistogram] = v4(t.accent);
  c[ImGuiCol_PlotHistogramHovered] = v4(t.hovered_outline);
  c[ImGuiCol_TableHeaderBg] = v4(t.passive_weak_bg);
  c[ImGuiCol_TableBorderStrong] = v4(t.passive_outline);
  c[ImGuiCol_TableBorderLight] = v4(t.passive_outline);
  c[ImGuiCol_TableRowBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_TableRowBgAlt] = v4(t.faint_bg);
  c[ImGuiCol_TextSelectedBg] = v4(t.selection_bg);
  c[ImGuiCol_DragDropTarget] = v4(t.accent);
  c[ImGuiCol_NavHighlight] = v4(t.selection_outline);
  c[ImGuiCol_NavWindowingHighlight] = v4(t.selection_outline);
  c[ImGuiCol_NavWindowingDimBg] = ImVec4(0, 0, 0, 0.35f);
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0.35f);

  style.WindowRounding = 5.0f;
  style.PopupRounding = 4.0f;
  style.FrameRounding = 3.0f;
  style.GrabRounding = 3.0f;
  style.TabRounding = 3.0f;
  style.ChildRounding = 3.0f;
  style.WindowBorderSize = 1.0f;
  style.FrameBorderSize = 1.0f;  // the 1-point outline of idle controls
  style.PopupBorderSize = 1.0f;
}

void begin_title_frame(Context&) {
  ImGui::Dummy(ImVec2(0, 8.0f));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Content goes on the front channel; the frame is painted behind it once its size is known.
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  const float min_width = ImGui::GetContentRegionAvail().x - 14.0f;
  ImGui::BeginGroup();
  ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + 7.0f, ImGui::GetCursorPosY() + 4.0f));
  ImGui::BeginGroup();
  if (min_width > 0) {
    ImGui::Dummy(ImVec2(min_width, 0));
  }
}

ImVec2 end_title_frame(Context& ctx) {
  ImGui::EndGroup();
  const ImVec2 inner_min = ImGui::GetItemRectMin();
  const ImVec2 inner_max = ImGui::GetItemRectMax();
  // 6 points of margin and the 1-point outline on each side.
  const ImVec2 outer_min(inner_min.x - 7.0f, inner_min.y - 4.0f);
  const ImVec2 outer_max(inner_max.x + 7.0f, inner_max.y + 4.0f);
  ImGui::Dummy(ImVec2(0, 4.0f));
  ImGui::EndGroup();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->ChannelsSetCurrent(0);
  const Theme& t = ctx.theme();
  draw->AddRectFilled(outer_min, outer_max, t.title_fill, 3.0f);
  draw->AddRect(outer_min, outer_max, t.window_outline, 3.0f, 0, 1.0f);
  draw->ChannelsMerge();
  ImGui::Dummy(ImVec2(0, 3.0f));
  return ImVec2(outer_max.x - outer_min.x, outer_max.y - outer_min.y);
}

ImVec2 panel_title(Context& ctx, std::string_view title) {
  return title_frame(ctx, [&] {
    ImGui::PushStyleColor(ImGuiCol_Text, ctx.theme().strong_text);
    ImGui::TextUnformatted(title.data(), title.data() + title.size());
    ImGui::PopStyleColor();
  });
}

bool outlined_button(Context& ctx, const char* label, ImVec2 size) {
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  const bool clicked = ImGui::Button(label, size);
  ImGui::PopStyleVar();
  const Theme& t = ctx.theme();
  ImU32 outline = t.inactive_outline;
  if (ImGui::IsItemActive()) outline = t.active_outline;
  else if (ImGui::IsItemHovered()) outline = t.hovered_outline;
  if (ImGui::GetCurrentContext()->CurrentItemFlags & ImGuiItemFlags_Disabled) outline = t.passive_outline;
  ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), outline,
                                      ImGui::GetStyle().FrameRounding, 0, 1.0f);
  return clicked;
}

void set_window_icon(Context& ctx, std::shared_ptr<const Icon> icon) { ctx.set(icon_id(), std::move(icon)); }

std::shared_ptr<const Icon> window_icon(Context& ctx) {
  return ctx.get<std::shared_ptr<const Icon>>(icon_id()).value_or(nullptr);
}

std::shared_ptr<const Icon> default_icon(int size) {
  auto icon = std::make_shared<Icon>();
  icon->width = icon->height = size;
  icon->rgba.assign(static_cast<std::size_t>(size) * size * 4, 0);
  const float r = size * 0.18f;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const float fx = x + 0.5f, fy = y + 0.5f;
      // Rounded square: distance to the inner rectangle.
      const float dx = std::max({r - fx, 0.0f, fx - (size - r)});
      const float dy = std::max({r - fy, 0.0f, fy - (size - r)});
      if (dx * dx + dy * dy > r * r) continue;
      std::uint8_t* px = &icon->rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      // A play mark in the middle, light on the accent green.
      const float u = (fx - size * 0.36f) / (size * 0.34f);
      const float v = std::fabs(fy - size * 0.5f) / (size * 0.24f);
      const bool mark = u >= 0 && u <= 1 && v <= 1 - u;
      px[0] = mark ? 0xF3 : 0x25;
      px[1] = mark ? 0xFF : 0x64;
      px[2] = mark ? 0xF5 : 0x3D;
      px[3] = 0xFF;
    }
  }
  return icon;
}

}  // namespace ui
