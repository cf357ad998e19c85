#include "app/window_host.hpp"

#include <algorithm>
#include <cstdint>

namespace app {

navigation::Rect bring_on_screen(const navigation::Rect& rect, const std::vector<navigation::Rect>& work_areas) {
  if (work_areas.empty()) return rect;
  for (const navigation::Rect& area : work_areas) {
    const std::int64_t visible_w = std::min<std::int64_t>(rect.right, area.right) - std::max<std::int64_t>(rect.left, area.left);
    const std::int64_t visible_h = std::min<std::int64_t>(rect.bottom, area.bottom) - std::max<std::int64_t>(rect.top, area.top);
    // Enough of the title bar to grab it and drag the window back.
    if (visible_w >= 64 && visible_h >= 32 && rect.top >= area.top - 8 && rect.top < area.bottom - 32) return rect;
  }
  const navigation::Rect& area = work_areas.front();
  const std::int64_t area_w = static_cast<std::int64_t>(area.right) - area.left;
  const std::int64_t area_h = static_cast<std::int64_t>(area.bottom) - area.top;
  const std::int64_t width = std::min<std::int64_t>(static_cast<std::int64_t>(rect.right) - rect.left, area_w);
  const std::int64_t height = std::min<std::int64_t>(static_cast<std::int64_t>(rect.bottom) - rect.top, area_h);
  const std::int64_t left = area.left + (area_w - width) / 2;
  const std::int64_t top = area.top + (area_h - height) / 2;
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(left + width),
          static_cast<std::int32_t>(top + height)};
}

}  // namespace app
