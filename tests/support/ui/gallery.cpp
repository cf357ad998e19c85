#include "support/ui/gallery.hpp"

#include <imgui.h>

#include "support/ui/gallery_parts.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace test_support {

struct Gallery::State {
  bool dark = true;
};

Gallery::Gallery() : state_(std::make_shared<State>()) {}

void Gallery::draw(ui::Context& ctx) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::Begin("Widget gallery", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
  ui::panel_title(ctx, "Widget gallery");
  ImGui::TextUnformatted("Shared widgets of Kivo Tools, drawn through the public ui API.");
  ImGui::Columns(2, "gallery-columns", false);
  ui::widgets::section(ctx, "Shared widgets", "Hints, errors, steps and confirmation.");
  ui::outlined_button(ctx, "Outlined button");
  ImGui::SameLine();
  ui::widgets::hint(ctx, "A help text in a tooltip.");
  ui::widgets::error_area(ctx, "Cannot reach OBS at ws://127.0.0.1:4455.\nConnection refused.");
  ui::widgets::numbered_step(ctx, 3, {"Check ", "Enable WebSocket server", " and click ", "Apply", "."});
  ui::widgets::confirm_dialog(ctx, {.label = "Delete", .question = "Delete this model?"});
  draw_jobs_gallery(ctx);
  draw_fields_gallery(ctx);
  ImGui::NextColumn();
  draw_timeline_gallery(ctx);
  draw_files_gallery(ctx);
  ImGui::Columns(1);
  ImGui::End();
}

}  // namespace test_support
