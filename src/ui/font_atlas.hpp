// Loads the program's built-in fonts into the toolkit's font atlas: Inter for
// body text (and at 11 points for small labels) and Atkinson Hyperlegible Mono
// for monospace, both with their latin-ext glyphs merged in. FreeType reads
// the embedded WOFF2 files directly. UI thread, before the first frame.
#pragma once

#include <imgui.h>

#include "ui/context.hpp"

namespace ui {

// Adds the fonts (the body font becomes the default) and records them in
// `fonts`. Returns false, leaving the toolkit's default font, when they cannot be loaded.
bool load_builtin_fonts(ImFontAtlas& atlas, Context::Fonts& fonts, float body_size = 15.0f);

}  // namespace ui
