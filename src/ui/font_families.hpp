// The font families of this computer, for the font pickers.
//
// Two lists are offered:
//  - `installed_families`: every family fontconfig knows, with its weight and
//    width variants ("Alpha Sans Light", "Alpha Sans Condensed"), for texts
//    drawn by browser overlays and title graphics;
//  - `win32_families`: the plain family names (the `name` table's family
//    name, id 1) of fonts whose files lie in the font folders, i.e. the names
//    caption rendering can find a font by.
// When fontconfig cannot be used both lists come from reading the font files
// of `font_folders` directly.
//
// The lists are built once per process, on first use, and then shared
// read-only; a second thread asking during the build waits for it. Every
// function may be called from any thread.
#pragma once

#include <filesystem>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ui::fonts {

// The folders fontconfig is configured to read fonts from, in its order,
// without folders that lie inside another listed one. When fontconfig gives
// none: /usr/share/fonts, /usr/local/share/fonts, ~/.local/share/fonts and
// ~/.fonts (the last two only when HOME is set and not empty).
std::vector<std::filesystem::path> font_folders();

// Keeps the folders that are not inside another folder of the list, in order
// and without repeats.
std::vector<std::filesystem::path> outermost_folders(const std::vector<std::filesystem::path>& folders);

// Reads family names from the TrueType/OpenType files (.ttf, .otf, .ttc, .otc,
// any case) in `folders` and their subfolders (up to four levels down; links
// to folders are not followed). At most 10,000 files are opened, 64 faces per
// collection, and `name` tables up to 1 MiB. Per face: the typographic family
// (name id 16, unless `family_names_only`), then the family (name id 1) when
// it differs. Files and faces that cannot be read are skipped.
std::vector<std::string> scan_font_files(const std::vector<std::filesystem::path>& folders,
                                         bool family_names_only);

// The shared lists, sorted by lower-case name, no two names equal ignoring case.
const std::vector<std::string>& installed_families();
const std::vector<std::string>& win32_families();

// Builds both lists on a thread of its own, so the first picker does not wait.
std::future<void> warm_up();

// --- derivation rules, over face records (no fontconfig needed) -------------

// One face as the font configuration reports it.
struct FaceRecord {
  std::string family;                     // the face's family name in English, else its first
  std::vector<std::string> family_names;  // every family name the face carries
  int weight = 400;                       // 1..1000 (CSS/OpenType); 0 when not one value (variable fonts)
  int stretch = 5;                        // 1..9 (CSS/OpenType); 0 when not one value
  bool upright = true;                    // neither italic nor oblique
  bool symbol = false;                    // a symbol-encoded font
  bool simulated = false;                 // synthetic bold or oblique
};

// True for the words that end a family name which already names a style
// ("Alpha Narrow"), compared ignoring case.
bool is_style_word(std::string_view word);

// Drops names that are no valid font names, sorts by lower-case form (stable)
// and drops a name equal, ignoring case, to the one kept before it.
std::vector<std::string> tidy_family_names(std::vector<std::string> names);

// The installed list from face records: families with a symbol face are left
// out; a family whose last word is a style word gives its name alone; one with
// a regular (400, normal width) upright face also gives its weight variants
// (Thin … Black, at normal width) and its width variants (UltraCondensed …
// UltraExpanded); the built-in families are dropped; then tidied.
std::vector<std::string> derive_installed_families(std::span<const FaceRecord> faces);

// The caption list from face records: every family name of a face that is
// neither symbol nor simulated, shorter than 32 characters and found (ignoring
// case) among `file_family_names` (the scan of the font folders); tidied.
std::vector<std::string> derive_win32_families(std::span<const FaceRecord> faces,
                                               std::span<const std::string> file_family_names);

// Every face fontconfig lists; nullopt when fontconfig cannot be loaded.
std::optional<std::vector<FaceRecord>> system_faces();

// A scalable face of an installed font and the characters it has among those asked for.
struct CoveringFace {
  std::filesystem::path file;
  int index = 0;                     // the face within its file, as FreeType numbers it
  std::vector<char32_t> characters;  // ascending
};

// System fonts for characters the built-in fonts lack: for each character,
// the first face in fontconfig's order of preference for sans-serif text that
// has it. A character is in at most one face; characters no face has are left
// out (none at all when fontconfig cannot be used). Colour and bitmap fonts
// are passed over.
std::vector<CoveringFace> faces_covering(std::span<const char32_t> characters);

// fontconfig's width (50 … 200) as a CSS/OpenType stretch (1 … 9), nearest.
int stretch_from_width(double fc_width);

// Lower case by Unicode's simple case mapping (names compare with it).
std::string lower(std::string_view text);

}  // namespace ui::fonts
