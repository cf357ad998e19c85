// The program's look on top of Dear ImGui: the colours of the light and the
// dark theme, the title strip that heads a panel, and the window icon.
//
// ImGui keeps one style per context and has a single border colour, so the
// per-state outlines (hovered and pressed controls outlined in the accent
// colour) are kept here as roles and drawn by our own widgets
// (`ui::outlined_button`), not by plain ImGui controls.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace ui {

class Context;

// Colour roles, each fully opaque (ImU32, ImGui's ABGR packing).
struct Theme {
  ImU32 accent;
  ImU32 weak_text;          // hints, dimmed labels
  ImU32 text;               // passive widgets' text and foreground
  ImU32 strong_text;        // headings, emphasised words (the pressed-widget foreground)
  ImU32 text_edit_bg;       // text field background
  ImU32 passive_outline;
  ImU32 passive_bg;
  ImU32 passive_weak_bg;
  ImU32 inactive_outline;
  ImU32 inactive_fg;
  ImU32 inactive_bg;
  ImU32 hovered_outline;
  ImU32 hovered_bg;
  ImU32 active_outline;
  ImU32 active_bg;
  ImU32 open_outline;
  ImU32 open_bg;
  ImU32 window_outline;
  ImU32 window_fill;
  ImU32 text_cursor;        // 2 points wide
  ImU32 selection_outline;  // 1.5 points wide; also marks keyboard focus
  ImU32 selection_bg;
  ImU32 hyperlink;
  ImU32 faint_bg;           // alternating rows
  ImU32 extreme_bg;         // deepest fills
  ImU32 code_bg;
  ImU32 warning;
  ImU32 error;
  ImU32 title_fill;         // panel title and section bars
};

// "#RRGGBB" to an opaque ImU32.
ImU32 rgb(std::uint32_t rrggbb);

const Theme& theme_for(bool dark);

// Sets the theme's colours, outlines and corner radii on `style`.
void apply_theme(ImGuiStyle& style, bool dark);

// The strip that heads a panel: 8 points of space, a tinted frame at least as
// wide as the available width minus 14 points holding `title` as a strong
// label, then 3 points of space.
// Returns the strip's size.
ImVec2 panel_title(Context& ctx, std::string_view title);

// Draws the tinted title frame around `content` (shared by panel titles and
// section bars). `content` draws in a horizontal row. Returns the frame's size.
template <class F>
ImVec2 title_frame(Context& ctx, F&& content);

// A button whose outline follows the widget state (accent when hovered or
// pressed), as the theme asks; returns true when clicked.
bool outlined_button(Context& ctx, const char* label, ImVec2 size = ImVec2(0, 0));

// The window icon, shared; stored once by the window creator.
struct Icon {
  std::vector<std::uint8_t> rgba;
  int width = 0;
  int height = 0;
};
void set_window_icon(Context& ctx, std::shared_ptr<const Icon> icon);
std::shared_ptr<const Icon> window_icon(Context& ctx);

// The program's built-in icon (a rounded green square with a play mark), drawn in code.
std::shared_ptr<const Icon> default_icon(int size = 64);

// ---- implementation of the template ----
void begin_title_frame(Context& ctx);
ImVec2 end_title_frame(Context& ctx);
template <class F>
ImVec2 title_frame(Context& ctx, F&& content) {
  begin_title_frame(ctx);
  content();
  return end_title_frame(ctx);
}

}  // namespace ui
