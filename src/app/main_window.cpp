#include "app/main_window.hpp"

#include "ui/context.hpp"
#include "ui/theme.hpp"

namespace app {

std::optional<WindowHost::Frame> UiWindowHost::frame() const {
  const ui::WindowGeometry g = window_.geometry();
  if (g.minimized || g.width <= 0 || g.height <= 0) return std::nullopt;
  Frame frame;
  frame.x = static_cast<float>(g.x);
  frame.y = static_cast<float>(g.y);
  frame.width = static_cast<float>(g.width);
  frame.height = static_cast<float>(g.height);
  frame.outer_x = static_cast<float>(g.x - g.frame_left);
  frame.outer_y = static_cast<float>(g.y - g.frame_top);
  frame.maximized = g.maximized;
  return frame;
}

void UiWindowHost::observe() {
  const ui::WindowGeometry g = window_.geometry();
  if (g.minimized || g.maximized || g.width <= 0 || g.height <= 0) return;
  restored_ = navigation::Rect{g.x - g.frame_left, g.y - g.frame_top, g.x + g.width + g.frame_right,
                               g.y + g.height + g.frame_bottom};
}

void UiWindowHost::apply_placement(const navigation::Rect& normal, bool maximized) {
  std::vector<navigation::Rect> areas;
  for (const ui::ScreenRect& area : window_.monitor_work_areas())
    areas.push_back({area.left, area.top, area.right, area.bottom});
  const navigation::Rect on_screen = bring_on_screen(normal, areas);
  window_.place({on_screen.left, on_screen.top, on_screen.right, on_screen.bottom}, maximized);
  observe();
}

std::unique_ptr<App> create_app(StartupData startup, ui::Context& ctx, Services services) {
  if (startup.icon) ui::set_window_icon(ctx, startup.icon);
  std::optional<std::string> tab = std::move(startup.tab);
  const bool open_wizard = startup.open_wizard;
  return std::make_unique<App>(std::move(tab), open_wizard, std::move(startup), std::move(services));
}

}  // namespace app
