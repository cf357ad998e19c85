#include "support/ui/gallery.hpp"

#include <imgui.h>

#include "ui/theme.hpp"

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
  ui::outlined_button(ctx, "Outlined button");
  ImGui::End();
}

}  // namespace test_support
