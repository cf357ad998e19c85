// Characters the built-in fonts lack are borrowed from the system's fonts when
// they are first drawn, headless: the frames are drawn with the harness and the
// text is read back from what they drew.
#include "ui/glyph_fallback.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/ui/harness.hpp"
#include "support/ui/screen_text.hpp"
#include "ui/font_atlas.hpp"

namespace {

const std::string kText = "Clip \xe4\xb8\xad\xe6\x96\x87 \xe3\x81\x8b\xe3\x81\xaa \xed\x95\x9c\xea\xb8\x80";  // Clip 中文 かな 한글
const std::vector<char32_t> kWide = {0x4E2D, 0x6587, 0x304B, 0x306A, 0xD55C, 0xAE00};

// Draws `text` frame after frame as the window does, until nothing new is
// noticed; gives the number of atlas reloads.
struct Screen {
  explicit Screen(ui::GlyphFallback::Finder finder = ui::fonts::faces_covering) : glyphs(std::move(finder)) {
    EXPECT_TRUE(glyphs.load(*ImGui::GetIO().Fonts, harness.ctx().fonts()));
  }
  int show(const std::string& text) {
    int reloads = 0;
    for (int i = 0; i < 8; ++i) {
      if (glyphs.update(*ImGui::GetIO().Fonts, harness.ctx().fonts())) ++reloads;
      harness.frame([&] { ImGui::TextUnformatted(text.c_str()); });
      if (!glyphs.notice(*ImGui::GetDrawData())) return reloads;
    }
    ADD_FAILURE() << "still finding new characters after 8 frames";
    return reloads;
  }
  std::string shown() const {
    const auto texts = test_support::screen_texts();
    return texts.empty() ? std::string() : texts.front().text;
  }

  test_support::UiHarness harness;
  ui::GlyphFallback glyphs;
};

bool system_has_wide_glyphs() {
  std::size_t found = 0;
  for (const auto& face : ui::fonts::faces_covering(kWide)) found += face.characters.size();
  return found == kWide.size();
}

TEST(GlyphFallback, ChineseJapaneseAndKoreanShowOnceDrawn) {
  if (!system_has_wide_glyphs())
    GTEST_SKIP() << "No system font has Chinese, Japanese and Korean glyphs; scripts/install-deps installs one "
                    "(fonts-wqy-microhei).";
  Screen screen;
  const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  const int texels = atlas.TexWidth * atlas.TexHeight;
  EXPECT_EQ(screen.show(kText), 1);  // one reload brings all six
  EXPECT_EQ(screen.shown(), kText);
  // Only what was shown is borrowed, so the atlas stays as small as it was.
  EXPECT_EQ(screen.glyphs.borrowed_count(), kWide.size());
  EXPECT_EQ(atlas.TexWidth * atlas.TexHeight, texels);
  const ImFontGlyph* small = atlas.Fonts[1]->FindGlyphNoFallback(0xAE00);  // the small font has them too
  ASSERT_TRUE(small);
  EXPECT_GT(small->X1 - small->X0, 4.0f);

  // Text seen before costs nothing more; a new character of a seen page needs one reload.
  EXPECT_EQ(screen.show(kText), 0);
  EXPECT_EQ(screen.show("\xe4\xb8\xad\xe5\x9b\xbd"), 1);  // 中国
  EXPECT_EQ(screen.shown(), "\xe4\xb8\xad\xe5\x9b\xbd");
}

TEST(GlyphFallback, CharactersNoFontHasStayQuestionMarks) {
  // U+0378 is unassigned; no font has it, and asking once is enough.
  int asked = 0;
  Screen screen([&](std::span<const char32_t> characters) {
    ++asked;
    return ui::fonts::faces_covering(characters);
  });
  EXPECT_EQ(screen.show("a\xcd\xb8" "b"), 0);
  EXPECT_EQ(screen.shown(), "a?b");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(screen.show("a\xcd\xb8" "b"), 0);
  EXPECT_EQ(asked, 1);
}

TEST(GlyphFallback, NothingBreaksWithoutUsableSystemFonts) {
  test_support::TempDir dir;
  test_support::write_text(dir / "broken.ttf", "not a font at all");
  for (const std::filesystem::path& file : {dir / "broken.ttf", dir / "missing.ttf"}) {
    SCOPED_TRACE(file.filename().string());
    Screen screen([&](std::span<const char32_t> characters) {
      return std::vector<ui::fonts::CoveringFace>{{file, 0, {characters.begin(), characters.end()}}};
    });
    screen.show(kText);
    EXPECT_EQ(screen.shown(), "Clip ?? ?? ??");
    EXPECT_EQ(screen.glyphs.borrowed_count(), 0u);
    EXPECT_TRUE(screen.harness.ctx().fonts().monospace);  // the built-in fonts are still there
  }
  Screen none([](std::span<const char32_t>) { return std::vector<ui::fonts::CoveringFace>{}; });
  none.show(kText);
  EXPECT_EQ(none.shown(), "Clip ?? ?? ??");

  // A broken font spoils only its own characters.
  if (!system_has_wide_glyphs()) return;
  Screen mixed([&](std::span<const char32_t> characters) {
    std::vector<ui::fonts::CoveringFace> faces{{dir / "broken.ttf", 0, {}}};
    std::vector<char32_t> rest;
    for (char32_t c : characters) (c == 0x4E2D || c == 0x6587 ? faces[0].characters : rest).push_back(c);
    for (auto& face : ui::fonts::faces_covering(rest)) faces.push_back(std::move(face));
    return faces;
  });
  mixed.show(kText);
  EXPECT_EQ(mixed.shown(), "Clip ?? \xe3\x81\x8b\xe3\x81\xaa \xed\x95\x9c\xea\xb8\x80");
  EXPECT_EQ(mixed.glyphs.borrowed_count(), 4u);
}

}  // namespace
