#include "ui/glyph_fallback.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include <imgui_freetype.h>

#include "core/storage.hpp"
#include "ui/font_atlas.hpp"

// The markers are written into the fonts' glyph lists and lookup tables.
static_assert(IMGUI_VERSION_NUM >= 18600 && IMGUI_VERSION_NUM < 19000,
              "Does ImFont still keep IndexLookup, IndexAdvanceX and Glyphs as the markers expect?");

namespace ui {
namespace {

constexpr char32_t kLastCharacter = 0xFFFF;
constexpr std::uint64_t kMaxFontFileBytes = 128ull * 1024 * 1024;
// 256 markers each side of the centre, all within half a texel of it.
constexpr float kStepsPerTexel = 520.0f;
constexpr ImWchar kNoGlyph = static_cast<ImWchar>(-1);

// Characters that can be drawn at all: no control characters, surrogates or non-characters.
bool drawable(char32_t c) { return c >= 0x20 && (c < 0xD800 || c > 0xDFFF) && c < 0xFFFE; }

std::uint64_t uv_key(float u, float v) {
  return std::uint64_t{std::bit_cast<std::uint32_t>(u)} << 32 | std::bit_cast<std::uint32_t>(v);
}

// Pairs of first and last character, ending in 0, as the atlas takes them.
std::vector<ImWchar> ranges_of(const std::set<char32_t>& characters) {
  std::vector<ImWchar> ranges;
  for (char32_t c : characters) {
    if (!ranges.empty() && char32_t{ranges.back()} + 1 == c) {
      ranges.back() = static_cast<ImWchar>(c);
    } else {
      ranges.push_back(static_cast<ImWchar>(c));
      ranges.push_back(static_cast<ImWchar>(c));
    }
  }
  ranges.push_back(0);
  return ranges;
}

// Whether FreeType takes the face and draws `c` from it: tried on an atlas of
// its own, since one face it refuses would fail the whole atlas.
bool loads(const std::string& file, int face_index, char32_t c) {
  if (c > kLastCharacter) return false;
  ImFontAtlas trial;
  trial.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;
  config.FontNo = face_index;
  const ImWchar range[] = {static_cast<ImWchar>(c), static_cast<ImWchar>(c), 0};
  ImFont* font = trial.AddFontFromMemoryTTF(const_cast<char*>(file.data()), static_cast<int>(file.size()), 13.0f,
                                            &config, range);
  return font != nullptr && trial.Build() && font->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr;
}

}  // namespace

GlyphFallback::GlyphFallback(Finder finder, float body_size) : finder_(std::move(finder)), body_size_(body_size) {}

bool GlyphFallback::load(ImFontAtlas& atlas, Context::Fonts& fonts) {
  std::vector<MergedGlyphs> merged;
  for (Face& face : faces_) {
    if (face.bytes.empty() || face.characters.empty()) continue;  // unreadable, or nothing borrowed from it
    face.ranges = ranges_of(face.characters);
    merged.push_back({std::span(reinterpret_cast<const unsigned char*>(face.bytes.data()), face.bytes.size()),
                      face.index, face.ranges.data()});
  }
  markers_.clear();
  if (!load_builtin_fonts(atlas, fonts, body_size_, merged)) return false;
  // What was to be borrowed but did not arrive (the font lacks the glyph
  // after all, or the atlas could not take it) is not asked for again.
  const ImFont& body = *atlas.Fonts[0];
  for (Face& face : faces_) {
    std::erase_if(face.characters, [&](char32_t c) {
      if (body.FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr) return false;
      borrowed_.reset(c);
      given_up_.set(c);
      return true;
    });
  }
  real_glyphs_.clear();
  for (const ImFont* font : atlas.Fonts) real_glyphs_.push_back(font->Glyphs.Size);
  mark_all(atlas);
  return true;
}

void GlyphFallback::mark_all(ImFontAtlas& atlas) {
  // The markers point into the 2x2 block of white texels at the atlas's white
  // pixel, so that they stay within it; they are too small to cover a pixel.
  centre_ = ImVec2(atlas.TexUvWhitePixel.x + 0.5f * atlas.TexUvScale.x,
                   atlas.TexUvWhitePixel.y + 0.5f * atlas.TexUvScale.y);
  reach_ = ImVec2(0.5f * atlas.TexUvScale.x, 0.5f * atlas.TexUvScale.y);
  step_ = ImVec2(atlas.TexUvScale.x / kStepsPerTexel, atlas.TexUvScale.y / kStepsPerTexel);
  markers_.clear();
  for (int i = 0; i < atlas.Fonts.Size && i < static_cast<int>(real_glyphs_.size()); ++i)
    mark(*atlas.Fonts[i], real_glyphs_[static_cast<std::size_t>(i)]);
}

void GlyphFallback::mark(ImFont& font, int real_glyphs) {
  // Markers sit after the font's own glyphs; earlier ones are dropped first.
  font.Glyphs.resize(real_glyphs);
  font.BuildLookupTable();
  const int known = font.IndexLookup.Size;
  font.GrowIndex(static_cast<int>(kLastCharacter) + 1);
  for (int c = known; c <= static_cast<int>(kLastCharacter); ++c) font.IndexAdvanceX[c] = font.FallbackAdvanceX;

  std::array<int, 256> page_markers;
  page_markers.fill(-1);
  for (char32_t c = 0; c <= kLastCharacter; ++c) {
    if (!drawable(c) || font.IndexLookup[static_cast<int>(c)] != kNoGlyph || given_up_[c] || borrowed_[c]) continue;
    const unsigned page = c >> 8;
    int glyph = -1;
    if (spelled_pages_[page]) {
      glyph = add_marker(font, {false, c});
    } else {
      if (page_markers[page] < 0) page_markers[page] = add_marker(font, {true, page});
      glyph = page_markers[page];
    }
    if (glyph < 0) break;  // the font's glyph numbers are used up; the rest show "?"
    font.IndexLookup[static_cast<int>(c)] = static_cast<ImWchar>(glyph);
    font.IndexAdvanceX[static_cast<int>(c)] = font.FallbackAdvanceX;
  }
  // Adding glyphs may have moved them.
  font.FallbackGlyph = font.FindGlyphNoFallback(font.FallbackChar);
  font.DirtyLookupTables = false;
}

int GlyphFallback::add_marker(ImFont& font, Marker marker) {
  const int index = font.Glyphs.Size;
  if (index >= static_cast<int>(kNoGlyph) - 1) return -1;
  // A page marker points left of the centre, a character marker right of and
  // below it; the white pixel itself lies half a texel up and left, apart from both.
  float u = 0, v = 0;
  if (marker.page) {
    u = centre_.x - static_cast<float>(marker.value + 1) * step_.x;
    v = centre_.y;
  } else {
    u = centre_.x + static_cast<float>((marker.value & 0xFF) + 1) * step_.x;
    v = centre_.y + static_cast<float>((marker.value >> 8) + 1) * step_.y;
  }
  const ImWchar codepoint = static_cast<ImWchar>(marker.page ? marker.value << 8 : marker.value);
  // A hundredth of a pixel: drawn, so it shows in the draw data, yet covering no pixel centre.
  font.AddGlyph(nullptr, codepoint, 0.25f, 0.25f, 0.26f, 0.26f, u, v, u, v, font.FallbackAdvanceX);
  markers_.emplace(uv_key(u, v), marker);
  return index;
}

bool GlyphFallback::notice(const ImDrawData& drawn) {
  if (markers_.empty()) return false;
  bool found = false;
  for (int l = 0; l < drawn.CmdListsCount; ++l) {
    for (const ImDrawVert& vertex : drawn.CmdLists[l]->VtxBuffer) {
      if (std::fabs(vertex.uv.x - centre_.x) >= reach_.x || std::fabs(vertex.uv.y - centre_.y) >= reach_.y) continue;
      const auto it = markers_.find(uv_key(vertex.uv.x, vertex.uv.y));
      if (it == markers_.end()) continue;
      const Marker& marker = it->second;
      if (marker.page) {
        found |= seen_pages_.insert(marker.value).second;
      } else {
        found |= seen_characters_.insert(marker.value).second;
      }
    }
  }
  return found;
}

GlyphFallback::Face* GlyphFallback::face_for(const fonts::CoveringFace& found) {
  for (Face& face : faces_)
    if (face.file == found.file && face.index == found.index) return face.bytes.empty() ? nullptr : &face;
  Face face{found.file, found.index, {}, {}, {}};
  auto bytes = core::storage::read_file(found.file, kMaxFontFileBytes);
  if (bytes && !found.characters.empty() && loads(*bytes, found.index, found.characters.front())) {
    face.bytes = std::move(*bytes);
  }
  // A file that cannot be read or used is remembered empty, so it is not tried again.
  faces_.push_back(std::move(face));
  return faces_.back().bytes.empty() ? nullptr : &faces_.back();
}

bool GlyphFallback::update(ImFontAtlas& atlas, Context::Fonts& fonts) {
  if (seen_pages_.empty() && seen_characters_.empty()) return false;
  for (unsigned page : seen_pages_) spelled_pages_.set(page);
  bool borrowed = false;
  if (!seen_characters_.empty()) {
    const std::vector<char32_t> wanted(seen_characters_.begin(), seen_characters_.end());
    for (const fonts::CoveringFace& found : finder_(wanted)) {
      Face* face = face_for(found);
      if (face == nullptr) continue;
      for (char32_t c : found.characters) {
        if (c > kLastCharacter || !seen_characters_.contains(c) || borrowed_[c]) continue;
        face->characters.insert(c);
        borrowed_.set(c);
        borrowed = true;
      }
    }
    for (char32_t c : wanted)
      if (!borrowed_[c]) given_up_.set(c);
  }
  seen_pages_.clear();
  seen_characters_.clear();
  if (borrowed) {
    load(atlas, fonts);
    return true;
  }
  mark_all(atlas);
  return false;
}

}  // namespace ui
