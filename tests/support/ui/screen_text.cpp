#include "support/ui/screen_text.hpp"

#include <cmath>
#include <map>
#include <utility>

#include "core/text.hpp"

namespace test_support {
namespace {

struct GlyphKey {
  float u0, v0, u1, v1;
  friend bool operator<(const GlyphKey& a, const GlyphKey& b) {
    return std::tie(a.u0, a.v0, a.u1, a.v1) < std::tie(b.u0, b.v0, b.u1, b.v1);
  }
};

struct GlyphInfo {
  const ImFontGlyph* glyph;
  float space_advance;  // of the glyph's font, for restoring spaces
};

std::map<GlyphKey, GlyphInfo> glyph_table() {
  std::map<GlyphKey, GlyphInfo> table;
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  for (ImFont* font : atlas->Fonts) {
    const ImFontGlyph* space = font->FindGlyphNoFallback(' ');
    const float space_advance = space != nullptr ? space->AdvanceX : font->FallbackAdvanceX;
    for (const ImFontGlyph& g : font->Glyphs) {
      if (!g.Visible) continue;
      table.emplace(GlyphKey{g.U0, g.V0, g.U1, g.V1}, GlyphInfo{&g, space_advance});
    }
  }
  return table;
}

}  // namespace

std::vector<ScreenText> screen_texts() {
  std::vector<ScreenText> out;
  const ImDrawData* data = ImGui::GetDrawData();
  if (data == nullptr) return out;
  const auto table = glyph_table();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    const ImVector<ImDrawVert>& v = list->VtxBuffer;
    bool open = false;  // the last run may still grow
    float pen_end = 0, line_y = 0, space = 1;
    for (int i = 0; i + 3 < v.Size;) {
      const auto it = table.find(GlyphKey{v[i].uv.x, v[i].uv.y, v[i + 2].uv.x, v[i + 2].uv.y});
      if (it == table.end()) {
        open = false;
        ++i;
        continue;
      }
      const ImFontGlyph& g = *it->second.glyph;
      const float width = g.X1 - g.X0;
      const float scale = width > 0 ? (v[i + 2].pos.x - v[i].pos.x) / width : 1.0f;
      const float pen = v[i].pos.x - g.X0 * scale;
      const float y = v[i].pos.y - g.Y0 * scale;
      const float gap = pen - pen_end;
      const bool continues = open && std::fabs(y - line_y) < 0.5f && gap > -0.5f && gap < 3.5f * space;
      if (!continues) {
        out.push_back(ScreenText{"", v[i].col, ImVec2(pen, y)});
        space = it->second.space_advance * scale;
      } else {
        for (int s = static_cast<int>(std::lround(gap / space)); s > 0; --s) out.back().text.push_back(' ');
      }
      core::text::append_utf8(out.back().text, static_cast<char32_t>(g.Codepoint));
      pen_end = pen + g.AdvanceX * scale;
      line_y = y;
      open = true;
      i += 4;
    }
  }
  return out;
}

std::string screen_text() {
  std::string all;
  for (const auto& t : screen_texts()) {
    all += t.text;
    all += '\n';
  }
  return all;
}

const ScreenText* find_text(const std::vector<ScreenText>& texts, std::string_view needle) {
  for (const auto& t : texts) {
    if (t.text.find(needle) != std::string::npos) return &t;
  }
  return nullptr;
}

const ScreenText* text_within(const std::vector<ScreenText>& texts, ImVec2 min, ImVec2 max) {
  for (const auto& t : texts) {
    if (t.pos.x >= min.x && t.pos.x < max.x && t.pos.y >= min.y && t.pos.y < max.y) return &t;
  }
  return nullptr;
}

}  // namespace test_support
