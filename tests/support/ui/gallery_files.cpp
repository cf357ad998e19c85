#include <filesystem>

#include <imgui.h>

#include "support/ui/gallery_parts.hpp"
#include "ui/file_dialogs.hpp"
#include "ui/font_picker.hpp"
#include "ui/agent_client_setup.hpp"

namespace test_support {

void draw_files_gallery(ui::Context& ctx) {
  static std::string family = "Inter";
  static std::string caption_family = "Missing Caption Font";
  static const std::vector<std::string> installed = {"Alpha Sans", "Alpha Sans Light", "Beta Mono"};
  static ui::mcp::ClientSetup setup =
      ui::mcp::client_snippets_in(std::filesystem::path("/opt/kivo tools"), "kivo", "kivo_mcp");

  ImGui::TextUnformatted("Fonts");
  ui::widgets::font_picker_from(ctx, "gallery-font", family, installed);
  ui::widgets::win32_font_picker_from(ctx, "gallery-caption-font", caption_family, installed);
  ImGui::TextUnformatted("Agent clients");
  ui::mcp::client_setup(setup, ctx, "mcp");
  ui::widgets::send_to_menu(ctx, "/media/recording.mkv");
}

}  // namespace test_support
