#include "ui/font_atlas.hpp"

#include <string>

#include <imgui_freetype.h>

#include "core/builtin_fonts.hpp"

namespace ui {
namespace {

// Basic Latin to Latin Extended-B, general punctuation (… and dashes) and the euro sign.
const ImWchar kRanges[] = {0x0020, 0x024F, 0x2000, 0x206F, 0x20AC, 0x20AC, 0x2122, 0x2122, 0};

ImFont* add_family(ImFontAtlas& atlas, const std::string& stem, float size, std::span<const MergedGlyphs> merged) {
  ImFont* font = nullptr;
  for (const char* subset : {"latin", "latin-ext"}) {
    auto bytes = core::fonts::font_file(stem + "-" + subset + "-400-normal.woff2");
    if (!bytes) return nullptr;
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;  // the bytes live in read-only program data
    config.MergeMode = font != nullptr;
    config.OversampleH = 1;
    ImFont* added = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(bytes->data()),
                                               static_cast<int>(bytes->size()), size, &config, kRanges);
    if (added == nullptr) return nullptr;
    if (font == nullptr) font = added;
  }
  for (const MergedGlyphs& extra : merged) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;  // the caller keeps the file
    config.MergeMode = true;
    config.OversampleH = 1;
    config.FontNo = extra.face_index;
    atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(extra.font_file.data()),
                               static_cast<int>(extra.font_file.size()), size, &config, extra.ranges);
  }
  return font;
}

}  // namespace

bool load_builtin_fonts(ImFontAtlas& atlas, Context::Fonts& fonts, float body_size,
                        std::span<const MergedGlyphs> merged) {
  atlas.Clear();
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  ImFont* body = add_family(atlas, "inter", body_size, merged);
  ImFont* small = add_family(atlas, "inter", 11.0f, merged);
  ImFont* mono = add_family(atlas, "atkinson-hyperlegible-mono", body_size - 1.0f, merged);
  if (body == nullptr || small == nullptr || mono == nullptr || !atlas.Build()) {
    // A font file that FreeType refuses fails the whole build; the built-in fonts still work alone.
    if (!merged.empty()) return load_builtin_fonts(atlas, fonts, body_size, {});
    atlas.Clear();
    atlas.AddFontDefault();
    fonts = {};
    return false;
  }
  fonts.monospace = mono;
  fonts.small = small;
  return true;
}

}  // namespace ui
