// Loads the program's built-in fonts into the toolkit's font atlas: Inter for
// body text (and at 11 points for small labels) and Atkinson Hyperlegible Mono
// for monospace, both with their latin-ext glyphs merged in. FreeType reads
// the embedded WOFF2 files directly. Glyphs of other fonts can be merged into
// all three (see ui/glyph_fallback.hpp for where they come from). UI thread,
// between frames.
#pragma once

#include <span>

#include <imgui.h>

#include "ui/context.hpp"

namespace ui {

// Glyphs merged into every built-in font from another font file, after the
// built-in glyphs (which win where both have one).
struct MergedGlyphs {
  std::span<const unsigned char> font_file;  // the whole file; must live as long as the atlas
  int face_index = 0;                        // the face within a collection
  const ImWchar* ranges = nullptr;           // first and last character pairs, ending in 0; lives as long
};

// Replaces what `atlas` held with the fonts (the body font becomes the
// default) and records them in `fonts`. When the merged glyphs cannot be
// loaded the fonts come without them; returns false, leaving the toolkit's
// default font, when the built-in fonts themselves cannot be loaded.
bool load_builtin_fonts(ImFontAtlas& atlas, Context::Fonts& fonts, float body_size = 15.0f,
                        std::span<const MergedGlyphs> merged = {});

}  // namespace ui
