#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "support/ui/gallery_parts.hpp"
#include "ui/shortcuts.hpp"
#include "ui/timeline.hpp"

namespace test_support {

void draw_timeline_gallery(ui::Context& ctx) {
  using ui::timeline::Marker;
  using ui::timeline::MarkerKind;
  static double playhead = 21.5;
  static double in = 12.5;
  static double out = 41.0;
  static const std::vector<Marker> markers = {
      {"Intro", 0.0, 0.0, MarkerKind::Chapter},
      {"Big play", 8.0, 14.0, MarkerKind::Moment},
      {"Viewer raid", 18.2, 18.2, MarkerKind::LiveMark},
      {"Boss fight", 25.0, 25.0, MarkerKind::Chapter},
      {"Clutch\nsecond line", 33.0, 37.5, MarkerKind::Moment},
      {"Mark", 47.5, 47.5, MarkerKind::LiveMark},
  };
  static const std::vector<std::pair<double, double>> shaded = {{50.0, 56.0}};
  static const std::vector<float> levels = [] {
    std::vector<float> out;
    for (int i = 0; i < 120; ++i) out.push_back(-48.0f + 36.0f * static_cast<float>(std::fabs(std::sin(i * 0.21))));
    return out;
  }();

  ImGui::TextUnformatted("Timeline");
  ui::timeline::Timeline{.id_salt = "gallery",
                         .duration = 60.0,
                         .playhead = playhead,
                         .range = ui::timeline::Range{in, out},
                         .frame_rate = 30.0,
                         .markers = markers,
                         .shaded = shaded,
                         .levels = levels,
                         .level_step = 0.5}
      .show(ctx);

  const ui::Bindings bindings = ui::default_shortcuts();
  for (const char* id : {"find", "redo", "back_second", "next_tool", "stop_recording"}) {
    const std::string text = std::string(*ui::shortcut_label(id)) + ": " + ui::shortcut_text(bindings, id);
    ImGui::TextUnformatted(text.c_str());
  }
}

}  // namespace test_support
