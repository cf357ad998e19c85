#include <array>
#include <string>

#include "support/ui/gallery_parts.hpp"
#include "ui/fields.hpp"
#include "ui/pattern_field.hpp"
#include "ui/widgets.hpp"

namespace test_support {

void draw_fields_gallery(ui::Context& ctx) {
  static std::string text_colour = "#293e47";
  static std::string title_colour = "#1E6D3D80";
  static std::uint32_t cooldown = 45;
  static double in_point = 72.5;
  static std::string pattern = "{name}-highlight-{n}";
  static const ui::fields::Color presets[] = {{0xFF, 0xFF, 0xFF, 255}, {0x29, 0x3E, 0x47, 255}, {0xFF, 0xCA, 0x70, 0x80}};
  static constexpr core::naming::Token clip_tokens[] = {core::naming::Token::name, core::naming::Token::n};

  ui::widgets::section(ctx, "Typed fields", "Colours, durations, times and name patterns.");
  ui::fields::label_with_hint(ctx, "Text color", "Pick a color or type a hex value such as #293e47.");
  ui::fields::color_field(ctx, {text_colour, "#ffffff", false, false, presets});
  ui::fields::color_field(ctx, {title_colour, "#000000", true, true, presets});
  ui::fields::duration_field(ctx, cooldown, 1, 3600, {30, 60, 300});
  ui::fields::time_field(ctx, in_point, 0, 600, true, 30);
  ImGui::SameLine();
  ui::fields::file_name_label(ctx, "/videos/Stream 2026-10-22 evening session.mkv", 140);
  ui::widgets::pattern_field(ctx, {pattern, "{name}-clip-{n}", clip_tokens, "mp4"});
  ui::fields::primary_button(ctx, "Save and start");
  ImGui::SameLine();
  ImGui::BeginDisabled();
  ui::fields::primary_button(ctx, "Connect");
  ImGui::EndDisabled();
}

}  // namespace test_support
