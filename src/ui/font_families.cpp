#include "ui/font_families.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <set>

#include <unistd.h>

#include "core/builtin_fonts.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"

namespace ui::fonts {
namespace {

constexpr int kMaxDepth = 4;
constexpr std::size_t kMaxFiles = 10'000;
constexpr std::uint32_t kMaxFaces = 64;
constexpr std::uint32_t kMaxNameTable = 1'048'576;
constexpr std::size_t kMaxWin32NameChars = 32;

// ---------------------------------------------------------------------------
// Reading font files

std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Reads exactly `size` bytes at `offset`; false on a short read or an error.
bool read_at(int fd, std::uint64_t offset, std::size_t size, std::vector<unsigned char>& out) {
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<std::string> decode_utf16be(std::span<const unsigned char> bytes) {
  std::string out;
  const std::size_t units = bytes.size() / 2;  // an odd last byte is dropped
  for (std::size_t i = 0; i < units; ++i) {
    char32_t u = be16(&bytes[2 * i]);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units) return std::nullopt;
      const char32_t low = be16(&bytes[2 * (i + 1)]);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    }
    core::text::append_utf8(out, u);
  }
  return out;
}

std::optional<std::string> decode_mac_roman_ascii(std::span<const unsigned char> bytes) {
  for (unsigned char b : bytes) {
    if (b >= 0x80) return std::nullopt;
  }
  return std::string(bytes.begin(), bytes.end());
}

// Lower is better; -1 for records that are not used.
int name_rank(std::uint16_t platform, std::uint16_t encoding, std::uint16_t language) {
  if (platform == 3 && (encoding == 1 || encoding == 10)) return language == 1033 ? 0 : 3;
  if (platform == 0) return 1;
  if (platform == 1 && encoding == 0 && language == 0) return 2;
  return -1;
}

// The family names of one face from its `name` table.
void names_from_table(std::span<const unsigned char> table, bool family_names_only, std::vector<std::string>& out) {
  if (table.size() < 6) return;
  const std::size_t count = be16(&table[2]);
  const std::size_t storage = be16(&table[4]);
  struct Best {
    int rank = INT_MAX;
    std::optional<std::string> text;
  };
  Best family, typographic;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 12 * i;
    if (at + 12 > table.size()) break;
    const unsigned char* rec = &table[at];
    const std::uint16_t platform = be16(rec), encoding = be16(rec + 2), language = be16(rec + 4);
    const std::uint16_t name_id = be16(rec + 6), length = be16(rec + 8), offset = be16(rec + 10);
    Best* slot = name_id == 1 ? &family : (name_id == 16 && !family_names_only) ? &typographic : nullptr;
    if (slot == nullptr) continue;
    const int rank = name_rank(platform, encoding, language);
    if (rank < 0 || rank >= slot->rank) continue;  // on a tie the first one stays
    const std::size_t start = storage + offset;
    if (start + length > table.size()) continue;
    const auto bytes = table.subspan(start, length);
    auto text = platform == 1 ? decode_mac_roman_ascii(bytes) : decode_utf16be(bytes);
    if (!text) continue;
    std::string trimmed(core::text::trim(*text));
    if (trimmed.empty()) continue;
    slot->rank = rank;
    slot->text = std::move(trimmed);
  }
  if (typographic.text) out.push_back(*typographic.text);
  if (family.text && (!typographic.text || *family.text != *typographic.text)) out.push_back(*family.text);
}

void names_from_face(int fd, std::uint32_t offset, bool family_names_only, std::vector<std::string>& out) {
  std::vector<unsigned char> buf;
  if (!read_at(fd, offset, 12, buf)) return;
  const std::uint32_t version = be32(buf.data());
  if (version != 0x00010000 && version != 0x74727565 /* true */ && version != 0x4F54544F /* OTTO */) return;
  const std::size_t tables = be16(&buf[4]);
  if (!read_at(fd, std::uint64_t{offset} + 12, tables * 16, buf)) return;
  for (std::size_t i = 0; i < tables; ++i) {
    const unsigned char* rec = &buf[16 * i];
    if (be32(rec) != 0x6E616D65 /* name */) continue;
    const std::uint32_t table_offset = be32(rec + 8), length = be32(rec + 12);
    if (length > kMaxNameTable) return;
    std::vector<unsigned char> table;
    if (!read_at(fd, table_offset, length, table)) return;
    names_from_table(table, family_names_only, out);
    return;
  }
}

void names_from_file(const std::filesystem::path& path, bool family_names_only, std::vector<std::string>& out) {
  auto file = platform::files::open_read(path);
  if (!file) return;
  std::vector<unsigned char> head;
  if (!read_at(file->fd(), 0, 12, head)) return;
  if (be32(head.data()) == 0x74746366 /* ttcf */) {
    const std::uint32_t faces = std::min(be32(&head[8]), kMaxFaces);
    std::vector<unsigned char> offsets;
    if (!read_at(file->fd(), 12, std::size_t{faces} * 4, offsets)) return;
    for (std::uint32_t i = 0; i < faces; ++i) names_from_face(file->fd(), be32(&offsets[4 * i]), family_names_only, out);
  } else {
    names_from_face(file->fd(), 0, family_names_only, out);
  }
}

bool is_font_file_name(const std::filesystem::path& path) {
  const std::string ext = core::text::ascii_lower(path.extension().string());
  return ext == ".ttf" || ext == ".otf" || ext == ".ttc" || ext == ".otc";
}

struct Scan {
  bool family_names_only = false;
  std::size_t opened = 0;
  std::vector<std::string> names;
  bool full() const { return opened >= kMaxFiles; }
};

void walk(const std::filesystem::path& folder, int depth, Scan& scan) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  // Sorted, so the scan order (and the result) does not depend on the file system.
  std::vector<std::filesystem::directory_entry> entries;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) entries.push_back(*it);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& entry : entries) {
    if (scan.full()) return;
    std::error_code e;
    const bool link = entry.is_symlink(e);
    if (entry.is_directory(e)) {
      if (!link && depth < kMaxDepth) walk(entry.path(), depth + 1, scan);
      continue;
    }
    if (!is_font_file_name(entry.path())) continue;
    ++scan.opened;
    names_from_file(entry.path(), scan.family_names_only, scan.names);
  }
}

// ---------------------------------------------------------------------------
// Derivation

struct Variant {
  int value;
  std::string_view word;
};
constexpr std::array<Variant, 7> kWeights = {{{100, "Thin"},
                                              {200, "ExtraLight"},
                                              {300, "Light"},
                                              {500, "Medium"},
                                              {600, "SemiBold"},
                                              {800, "ExtraBold"},
                                              {900, "Black"}}};
constexpr std::array<Variant, 8> kStretches = {{{1, "UltraCondensed"},
                                                {2, "ExtraCondensed"},
                                                {3, "Condensed"},
                                                {4, "SemiCondensed"},
                                                {6, "SemiExpanded"},
                                                {7, "Expanded"},
                                                {8, "ExtraExpanded"},
                                                {9, "UltraExpanded"}}};

constexpr std::array<std::string_view, 20> kStyleWords = {
    "thin",          "bold",          "black",          "light",         "heavy",         "medium",
    "narrow",        "regular",       "expanded",       "semibold",      "condensed",     "extrabold",
    "semilight",     "extralight",    "semiexpanded",   "extraexpanded", "ultraexpanded", "semicondensed",
    "extracondensed", "ultracondensed"};

}  // namespace

std::string lower(std::string_view text) {
  auto decoded = core::text::decode_utf8(text);
  if (!decoded) return core::text::ascii_lower(text);
  std::string out;
  out.reserve(text.size());
  for (char32_t c : *decoded) core::text::append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
  return out;
}

std::vector<std::filesystem::path> outermost_folders(const std::vector<std::filesystem::path>& folders) {
  auto inside = [](const std::filesystem::path& child, const std::filesystem::path& parent) {
    auto c = child.lexically_normal(), p = parent.lexically_normal();
    auto ci = c.begin();
    for (auto pi = p.begin(); pi != p.end(); ++pi, ++ci) {
      if (pi->empty()) continue;  // a trailing separator
      if (ci == c.end() || *ci != *pi) return false;
    }
    return true;
  };
  std::vector<std::filesystem::path> out;
  for (const auto& folder : folders) {
    bool covered = false;
    for (const auto& other : folders) {
      if (&other != &folder && inside(folder, other) && !inside(other, folder)) covered = true;
    }
    for (const auto& kept : out) {
      if (inside(folder, kept)) covered = true;  // the same folder again
    }
    if (!covered) out.push_back(folder);
  }
  return out;
}

std::vector<std::string> scan_font_files(const std::vector<std::filesystem::path>& folders, bool family_names_only) {
  Scan scan;
  scan.family_names_only = family_names_only;
  for (const auto& folder : folders) {
    if (scan.full()) break;
    walk(folder, 0, scan);
  }
  return std::move(scan.names);
}

bool is_style_word(std::string_view word) {
  const std::string w = core::text::ascii_lower(word);
  return std::find(kStyleWords.begin(), kStyleWords.end(), w) != kStyleWords.end();
}

std::vector<std::string> tidy_family_names(std::vector<std::string> names) {
  std::vector<std::pair<std::string, std::string>> keyed;  // lower-case form, name
  keyed.reserve(names.size());
  for (auto& name : names) {
    if (!core::fonts::is_valid_font_name(name)) continue;
    keyed.emplace_back(lower(name), std::move(name));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  const std::string* last = nullptr;
  for (auto& [key, name] : keyed) {
    if (last != nullptr && *last == key) continue;
    last = &key;
    out.push_back(std::move(name));
  }
  return out;
}

std::vector<std::string> derive_installed_families(std::span<const FaceRecord> faces) {
  struct Family {
    std::string name;
    bool symbol = false;
    std::vector<std::pair<int, int>> styles;  // weight, stretch of upright real faces
  };
  std::vector<Family> families;
  for (const auto& face : faces) {
    if (face.family.empty()) continue;
    auto it = std::find_if(families.begin(), families.end(), [&](const Family& f) { return f.name == face.family; });
    if (it == families.end()) it = families.insert(families.end(), Family{face.family, false, {}});
    it->symbol = it->symbol || face.symbol;
    if (!face.simulated && face.upright && face.weight > 0 && face.stretch > 0)
      it->styles.emplace_back(face.weight, face.stretch);
  }
  std::vector<std::string> names;
  for (const auto& family : families) {
    if (family.symbol) continue;
    const auto space = family.name.rfind(' ');
    const std::string_view last_word =
        space == std::string::npos ? std::string_view(family.name) : std::string_view(family.name).substr(space + 1);
    auto has = [&](int weight, int stretch) {
      return std::find(family.styles.begin(), family.styles.end(), std::make_pair(weight, stretch)) !=
             family.styles.end();
    };
    if (!is_style_word(last_word) && has(400, 5)) {
      for (const auto& w : kWeights) {
        if (has(w.value, 5)) names.push_back(family.name + " " + std::string(w.word));
      }
      for (const auto& s : kStretches) {
        const bool any = std::any_of(family.styles.begin(), family.styles.end(),
                                     [&](const auto& style) { return style.second == s.value; });
        if (any) names.push_back(family.name + " " + std::string(s.word));
      }
    }
    names.push_back(family.name);
  }
  std::erase_if(names, [](const std::string& name) { return core::fonts::is_builtin_family(name); });
  return tidy_family_names(std::move(names));
}

std::vector<std::string> derive_win32_families(std::span<const FaceRecord> faces,
                                               std::span<const std::string> file_family_names) {
  std::set<std::string> on_disk;
  for (const auto& name : file_family_names) on_disk.insert(lower(name));
  std::vector<std::string> names;
  for (const auto& face : faces) {
    if (face.symbol || face.simulated) continue;
    for (const auto& name : face.family_names) {
      if (core::text::char_count(name) >= kMaxWin32NameChars) continue;
      if (on_disk.contains(lower(name))) names.push_back(name);
    }
  }
  return tidy_family_names(std::move(names));
}

int stretch_from_width(double fc_width) {
  // fontconfig's widths for stretches 1 … 9; a value between two takes the nearer.
  constexpr std::array<double, 9> widths = {50, 63, 75, 87, 100, 113, 125, 150, 200};
  int best = 1;
  for (int i = 1; i < 9; ++i) {
    if (std::abs(widths[i] - fc_width) < std::abs(widths[best - 1] - fc_width)) best = i + 1;
  }
  return best;
}

namespace {

const std::optional<std::vector<FaceRecord>>& shared_faces() {
  static const std::optional<std::vector<FaceRecord>> faces = system_faces();
  return faces;
}

}  // namespace

const std::vector<std::string>& installed_families() {
  static const std::vector<std::string> list = [] {
    const auto& faces = shared_faces();
    if (faces) return derive_installed_families(*faces);
    auto names = scan_font_files(font_folders(), false);
    std::erase_if(names, [](const std::string& name) { return core::fonts::is_builtin_family(name); });
    return tidy_family_names(std::move(names));
  }();
  return list;
}

const std::vector<std::string>& win32_families() {
  static const std::vector<std::string> list = [] {
    auto on_disk = scan_font_files(font_folders(), true);
    const auto& faces = shared_faces();
    if (faces) return derive_win32_families(*faces, on_disk);
    return tidy_family_names(std::move(on_disk));
  }();
  return list;
}

std::future<void> warm_up() {
  return std::async(std::launch::async, [] {
    installed_families();
    win32_families();
  });
}

}  // namespace ui::fonts
