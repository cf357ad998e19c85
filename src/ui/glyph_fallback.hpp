// Characters the built-in fonts lack (Chinese, Japanese, Korean, Cyrillic …)
// are drawn with glyphs borrowed from the system's fonts, and the atlas holds
// only the characters that have actually been shown.
//
// The toolkit cannot tell which characters it failed to draw, so every
// character the built-in fonts lack is drawn as an invisible marker whose
// texture coordinates say what it stands for; after a frame, the draw data
// tells which markers were drawn. A marker first stands for a whole page of
// 256 characters; once a page has been seen its characters get markers of
// their own; once a character has been seen it is looked up among the
// system's fonts (`fonts::faces_covering`) and the atlas is loaded again with
// it. Text thus shows after two or three frames. A character no system font
// has falls back to the font's "?" as before, and a font file FreeType cannot
// use is tried once on an atlas of its own and then passed over. Only the
// Basic Multilingual Plane: the toolkit's characters are 16 bits.
//
// One object per atlas. UI thread: `notice` right after a frame is rendered,
// `update` before the next frame starts (the atlas must not change while a
// frame's draw data may still be drawn).
#pragma once

#include <bitset>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "ui/context.hpp"
#include "ui/font_families.hpp"

namespace ui {

class GlyphFallback {
 public:
  // Finds system font faces for characters; tests give their own.
  using Finder = std::function<std::vector<fonts::CoveringFace>(std::span<const char32_t>)>;

  explicit GlyphFallback(Finder finder = fonts::faces_covering, float body_size = 15.0f);

  // Loads the built-in fonts with every glyph borrowed so far into `atlas`
  // (replacing what it held), records them in `fonts` and marks the
  // characters they still lack. False when the built-in fonts cannot be
  // loaded; the toolkit's default font is then used and nothing is marked.
  bool load(ImFontAtlas& atlas, Context::Fonts& fonts);

  // Looks through a rendered frame for markers. True when it drew some that
  // are new: draw another frame, calling `update` before it.
  bool notice(const ImDrawData& drawn);

  // Acts on what `notice` found: pages seen get markers per character,
  // characters seen are borrowed from system fonts (the atlas is loaded
  // again) or given up. True when the atlas was loaded again, so its texture
  // must be uploaded again.
  bool update(ImFontAtlas& atlas, Context::Fonts& fonts);

  // How many characters have been borrowed so far.
  std::size_t borrowed_count() const { return borrowed_.count(); }

 private:
  struct Face {
    std::filesystem::path file;
    int index = 0;
    std::string bytes;  // the font file
    std::set<char32_t> characters;
    std::vector<ImWchar> ranges;  // of `characters`, for the atlas
  };
  // What a marker stands for.
  struct Marker {
    bool page = false;
    char32_t value = 0;  // the page number or the character
  };

  void mark_all(ImFontAtlas& atlas);
  void mark(ImFont& font, int real_glyphs);
  int add_marker(ImFont& font, Marker marker);
  Face* face_for(const fonts::CoveringFace& found);

  Finder finder_;
  float body_size_;
  std::vector<Face> faces_;
  std::bitset<0x10000> borrowed_;   // found in a system font
  std::bitset<0x10000> given_up_;   // no system font has it, or its font could not be loaded
  std::bitset<256> spelled_pages_;  // pages whose characters have markers of their own

  // Markers of the atlas as it is now: texture coordinates (both floats' bits) to meaning.
  std::unordered_map<std::uint64_t, Marker> markers_;
  std::vector<int> real_glyphs_;  // per font of the atlas: its glyphs before the markers
  ImVec2 centre_{};  // the middle of the atlas's white texels, where markers point
  ImVec2 reach_{};   // how far from it a marker may point: half a texel
  ImVec2 step_{};    // between neighbouring markers

  std::set<unsigned> seen_pages_;
  std::set<char32_t> seen_characters_;
};

}  // namespace ui
