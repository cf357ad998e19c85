// The font list's source on Linux: fontconfig.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/text.hpp"
#include "platform/env.hpp"
#include "ui/font_families.hpp"

namespace ui::fonts {
namespace {

struct ConfigDeleter {
  void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};
using ConfigPtr = std::unique_ptr<FcConfig, ConfigDeleter>;

// A number of the pattern; nullopt when absent or a range (variable fonts).
std::optional<double> number(FcPattern* pattern, const char* object) {
  FcValue value;
  if (FcPatternGet(pattern, object, 0, &value) != FcResultMatch) return std::nullopt;
  if (value.type == FcTypeInteger) return value.u.i;
  if (value.type == FcTypeDouble) return value.u.d;
  return std::nullopt;
}

bool flag(FcPattern* pattern, const char* object) {
  FcBool value = FcFalse;
  return FcPatternGetBool(pattern, object, 0, &value) == FcResultMatch && value == FcTrue;
}

bool is_english(const char* lang) {
  const std::string l = core::text::ascii_lower(lang);
  return l == "en" || l.starts_with("en-") || l.starts_with("en_");
}

FaceRecord face_from(FcPattern* pattern) {
  FaceRecord face;
  std::optional<std::string> english;
  FcChar8* text = nullptr;
  for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &text) == FcResultMatch; ++i) {
    std::string name(reinterpret_cast<const char*>(text));
    FcChar8* lang = nullptr;
    if (!english && FcPatternGetString(pattern, FC_FAMILYLANG, i, &lang) == FcResultMatch &&
        is_english(reinterpret_cast<const char*>(lang)))
      english = name;
    face.family_names.push_back(std::move(name));
  }
  if (english) {
    face.family = *english;
  } else if (!face.family_names.empty()) {
    face.family = face.family_names.front();
  }
  const auto weight = number(pattern, FC_WEIGHT);
  face.weight = weight ? static_cast<int>(std::lround(FcWeightToOpenTypeDouble(*weight))) : 0;
  const auto width = number(pattern, FC_WIDTH);
  face.stretch = width ? stretch_from_width(*width) : 0;
  const auto slant = number(pattern, FC_SLANT);
  face.upright = !slant || *slant == FC_SLANT_ROMAN;
  // fontconfig marks fonts whose only character map is the symbol one, as
  // the system's font list does; a charset test would also drop every font
  // for a non-Latin script.
  face.symbol = flag(pattern, FC_SYMBOL);
  FcMatrix* matrix = nullptr;
  face.simulated = flag(pattern, FC_EMBOLDEN) || FcPatternGetMatrix(pattern, FC_MATRIX, 0, &matrix) == FcResultMatch;
  return face;
}

}  // namespace

std::optional<std::vector<FaceRecord>> system_faces() {
  ConfigPtr config(FcInitLoadConfigAndFonts());
  if (!config) return std::nullopt;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, FC_STYLE, FC_WEIGHT, FC_WIDTH, FC_SLANT,
                                          FC_SYMBOL, FC_EMBOLDEN, FC_MATRIX, nullptr);
  FcFontSet* set = (pattern && objects) ? FcFontList(config.get(), pattern, objects) : nullptr;
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  if (set == nullptr) return std::nullopt;
  std::vector<FaceRecord> faces;
  faces.reserve(static_cast<std::size_t>(set->nfont));
  for (int i = 0; i < set->nfont; ++i) faces.push_back(face_from(set->fonts[i]));
  FcFontSetDestroy(set);
  return faces;
}

std::vector<CoveringFace> faces_covering(std::span<const char32_t> characters) {
  std::vector<char32_t> left(characters.begin(), characters.end());
  std::sort(left.begin(), left.end());
  left.erase(std::unique(left.begin(), left.end()), left.end());
  std::vector<CoveringFace> out;
  if (left.empty()) return out;
  ConfigPtr config(FcInitLoadConfigAndFonts());
  if (!config) return out;

  FcCharSet* wanted = FcCharSetCreate();
  FcPattern* pattern = FcPatternCreate();
  if (wanted == nullptr || pattern == nullptr) {
    if (wanted) FcCharSetDestroy(wanted);
    if (pattern) FcPatternDestroy(pattern);
    return out;
  }
  for (char32_t c : left) FcCharSetAddChar(wanted, c);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
  FcConfigSubstitute(config.get(), pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // Trimmed: only fonts that add characters the ones before them lack.
  FcFontSet* sorted = FcFontSort(config.get(), pattern, FcTrue, nullptr, &result);
  FcPatternDestroy(pattern);
  FcCharSetDestroy(wanted);
  if (sorted == nullptr) return out;

  for (int i = 0; i < sorted->nfont && !left.empty(); ++i) {
    FcPattern* font = sorted->fonts[i];
    FcChar8* file = nullptr;
    FcCharSet* has = nullptr;
    FcChar8* format = nullptr;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch ||
        FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch)
      continue;
    if (!flag(font, FC_SCALABLE) || flag(font, FC_COLOR)) continue;
    if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) == FcResultMatch) {
      const std::string kind(reinterpret_cast<const char*>(format));
      if (kind != "TrueType" && kind != "CFF") continue;
    }
    int index = 0;
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    CoveringFace face{reinterpret_cast<const char*>(file), index, {}};
    std::erase_if(left, [&](char32_t c) {
      if (FcCharSetHasChar(has, c) == FcFalse) return false;
      face.characters.push_back(c);
      return true;
    });
    if (!face.characters.empty()) out.push_back(std::move(face));
  }
  FcFontSetDestroy(sorted);
  return out;
}

std::vector<std::filesystem::path> font_folders() {
  std::vector<std::filesystem::path> folders;
  // The configuration alone names the folders; loading the fonts is not needed.
  if (ConfigPtr config{FcInitLoadConfig()}) {
    if (FcStrList* list = FcConfigGetFontDirs(config.get())) {
      while (FcChar8* dir = FcStrListNext(list)) folders.emplace_back(reinterpret_cast<const char*>(dir));
      FcStrListDone(list);
    }
  }
  if (folders.empty()) {
    folders = {"/usr/share/fonts", "/usr/local/share/fonts"};
    const auto home = platform::env::get("HOME");
    if (home && !home->empty()) {
      folders.push_back(std::filesystem::path(*home) / ".local/share/fonts");
      folders.push_back(std::filesystem::path(*home) / ".fonts");
    }
  }
  return outermost_folders(folders);
}

}  // namespace ui::fonts
