// The window's fixed panels inside one full-window area: panels stacked from
// the top and from the bottom, each with the shell's frame (fill, margins,
// border), and the central area left between them.
//
// Bottom panels are placed with their height from the previous frame (the
// toolkit lays out top-down); a height change asks for one more frame.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <imgui.h>

namespace ui {
class Context;
}

namespace app {

class PanelLayout {
 public:
  // `heights` keeps the bottom panels' heights across frames.
  PanelLayout(ui::Context& ctx, std::map<std::string, float, std::less<>>& heights);

  void top_panel(std::string_view id, const std::function<void()>& content);
  void bottom_panel(std::string_view id, const std::function<void()>& content);
  // The area left between the panels.
  ImVec2 central_min() const { return {min_.x, top_}; }
  ImVec2 central_max() const { return {max_.x, bottom_}; }
  // Draws `content` in a child area filling the centre, scrolled per `id`.
  void central(std::string_view id, const std::function<void()>& content);
  // The bottom edge of the last top panel.
  float top() const { return top_; }

 private:
  float draw_panel(float y, float width, const std::function<void()>& content);

  ui::Context& ctx_;
  std::map<std::string, float, std::less<>>& heights_;
  ImVec2 min_, max_;
  float top_ = 0, bottom_ = 0;
};

// Wrapped text in the theme's weak (hint) or strong (heading) colour.
void weak_text(ui::Context& ctx, std::string_view text);
void strong_text(ui::Context& ctx, std::string_view text);

// Wrapped text in the theme's warning colour.
void warning_text(ui::Context& ctx, std::string_view text);

// A turning bar that tells work goes on.
void spinner();

// `content` inside an outlined frame (8-point inner margin, corner radius 3,
// no fill) whose content is `inner_width` wide.
void group_frame(ui::Context& ctx, float inner_width, const std::function<void()>& content);

// The inner width of a frame that fills the available width.
float frame_inner_width();

// Places the next item on the same row unless `width` more would pass the
// right edge; then it starts a new row.
void wrap_next(float width, bool first);

}  // namespace app
