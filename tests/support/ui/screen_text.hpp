// Reads back the texts the last frame drew, from the draw data the renderer
// would get (every window, tooltips and popups included), by matching glyph
// quads to the font atlas. Lets tests check what the user would see, in
// which colour, without a renderer. Characters the font lacks read as the
// font's fallback glyph; spaces are restored from the pen gaps.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace test_support {

struct ScreenText {
  std::string text;  // one run of glyphs on one line, in drawing order
  ImU32 colour = 0;  // of its first glyph
  ImVec2 pos;        // pen position of its first glyph (left, top of the line)
};

// The texts of the frame rendered last (ImGui::GetDrawData()).
std::vector<ScreenText> screen_texts();

// All of them, one per line.
std::string screen_text();

// The first text run containing `needle`, or nullptr.
const ScreenText* find_text(const std::vector<ScreenText>& texts, std::string_view needle);

// The first text run that starts inside the box from `min` to `max`, or nullptr.
const ScreenText* text_within(const std::vector<ScreenText>& texts, ImVec2 min, ImVec2 max);

}  // namespace test_support
