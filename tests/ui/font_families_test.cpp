#include "ui/font_families.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/ui/harness.hpp"
#include "ui/font_picker.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using ui::fonts::FaceRecord;

// --- building tiny font files --------------------------------------------------

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}

std::string utf16be(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) put16(out, c);
  return out;
}

struct NameRecord {
  std::uint16_t platform, encoding, language, name_id;
  std::string bytes;
};

// Windows, Unicode BMP, US English.
NameRecord win(std::uint16_t id, std::u16string_view text, std::uint16_t language = 1033) {
  return {3, 1, language, id, utf16be(text)};
}
NameRecord mac(std::uint16_t id, std::string text) { return {1, 0, 0, id, std::move(text)}; }

std::string name_table(const std::vector<NameRecord>& records) {
  std::string out;
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(records.size()));
  put16(out, static_cast<std::uint32_t>(6 + 12 * records.size()));
  std::string strings;
  for (const auto& r : records) {
    put16(out, r.platform);
    put16(out, r.encoding);
    put16(out, r.language);
    put16(out, r.name_id);
    put16(out, static_cast<std::uint32_t>(r.bytes.size()));
    put16(out, static_cast<std::uint32_t>(strings.size()));
    strings += r.bytes;
  }
  return out + strings;
}

// One face: a table directory with a `name` table (and a dummy table before
// it), laid out as if the face started at `base` in its file.
std::string face(const std::string& name, std::uint32_t base = 0, const char* magic = "\0\1\0\0",
                 std::uint32_t declared_length = 0) {
  std::string out(magic, 4);
  put16(out, 2);
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  const std::uint32_t data = base + 12 + 2 * 16;
  out += "head";
  put32(out, 0);
  put32(out, data);
  put32(out, 4);
  out += "name";
  put32(out, 0);
  put32(out, data + 4);
  put32(out, declared_length ? declared_length : static_cast<std::uint32_t>(name.size()));
  out += "HEAD";
  return out + name;
}

std::string collection(const std::vector<std::string>& names) {
  const std::uint32_t header = 12 + 4 * static_cast<std::uint32_t>(names.size());
  std::string body;
  std::vector<std::uint32_t> offsets;
  for (const auto& n : names) {
    offsets.push_back(header + static_cast<std::uint32_t>(body.size()));
    body += face(n, offsets.back());
  }
  std::string out = "ttcf";
  put32(out, 0x00010000);
  put32(out, static_cast<std::uint32_t>(names.size()));
  for (auto o : offsets) put32(out, o);
  return out + body;
}

std::vector<std::string> scan_one(const std::string& bytes, bool family_only = false, const char* file = "a.ttf") {
  TempDir dir;
  test_support::write_text(dir / file, bytes);
  return ui::fonts::scan_font_files({dir.path()}, family_only);
}

using Names = std::vector<std::string>;

TEST(ScanFontFiles, FamilyAndTypographicNames) {
  const auto table = name_table({win(1, u"Alpha Sans Light"), win(16, u"Alpha Sans"), win(2, u"Regular")});
  EXPECT_EQ(scan_one(face(table), false), (Names{"Alpha Sans", "Alpha Sans Light"}));
  EXPECT_EQ(scan_one(face(table), true), (Names{"Alpha Sans Light"}));
  // The same name twice is given once; a face with only a typographic name gives that one.
  EXPECT_EQ(scan_one(face(name_table({win(16, u"Beta"), win(1, u"Beta")}))), (Names{"Beta"}));
  EXPECT_EQ(scan_one(face(name_table({win(16, u"Gamma")}))), (Names{"Gamma"}));
  EXPECT_EQ(scan_one(face(name_table({win(16, u"Gamma")})), true), Names{});
}

TEST(ScanFontFiles, RanksRecordsAndDecodes) {
  struct Case {
    const char* what;
    std::vector<NameRecord> records;
    Names expected;
  };
  const Case cases[] = {
      {"Windows en-US beats an earlier Mac record", {mac(1, "Mac Name"), win(1, u"Win Name")}, {"Win Name"}},
      {"Unicode platform beats Mac", {mac(1, "Mac Name"), {0, 3, 0, 1, utf16be(u"Uni Name")}}, {"Uni Name"}},
      {"Mac beats Windows in another language", {win(1, u"Nom", 1036), mac(1, "Mac Name")}, {"Mac Name"}},
      {"other Windows language is the last resort", {win(1, u"Nom", 1036)}, {"Nom"}},
      {"Windows symbol encoding is ignored", {{3, 0, 1033, 1, utf16be(u"Symbolic")}, mac(1, "Mac")}, {"Mac"}},
      {"on a tie the first stays", {win(1, u"First"), win(1, u"Second")}, {"First"}},
      {"non-ASCII letters from UTF-16", {win(1, u"\u00dcber Sans \u65e5\u672c")}, {"\xc3\x9c" "ber Sans \xe6\x97\xa5\xe6\x9c\xac"}},
      {"surrogate pairs decode", {win(1, u"A\U0001F600")}, {"A\xf0\x9f\x98\x80"}},
      {"an unpaired surrogate is ignored", {win(1, u"Bad\xd800"), mac(1, "Fallback")}, {"Fallback"}},
      {"an odd last byte is dropped", {{3, 1, 1033, 1, utf16be(u"Odd") + "\x41"}}, {"Odd"}},
      {"Mac strings must be ASCII", {mac(1, "Caf\x8e"), win(1, u"Other", 1031)}, {"Other"}},
      {"white space is trimmed", {win(1, u"  Spaced \u00a0")}, {"Spaced"}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_one(face(name_table(c.records)), true), c.expected) << c.what;
}

TEST(ScanFontFiles, BrokenTablesAreSkippedNotFatal) {
  // A record past the table's end stops the reading; a string past it is skipped.
  std::string table = name_table({win(1, u"Kept"), win(16, u"Typo")});
  std::string cut = table.substr(0, 6 + 12);  // only the first record fits, its string is gone
  EXPECT_EQ(scan_one(face(cut)), Names{});
  std::string stops = name_table({win(1, u"Early")});
  stops[3] = 5;  // claims five records
  EXPECT_EQ(scan_one(face(stops)), (Names{"Early"}));
  EXPECT_EQ(scan_one(face(table, 0, "wOFF")), Names{}) << "bad magic";
  EXPECT_EQ(scan_one(face(table, 0, "OTTO")), (Names{"Typo", "Kept"}));
  EXPECT_EQ(scan_one(face(table, 0, "true")), (Names{"Typo", "Kept"}));
  EXPECT_EQ(scan_one(face(table).substr(0, 30)), Names{}) << "truncated directory";
  EXPECT_EQ(scan_one("tiny"), Names{});
  EXPECT_EQ(scan_one(face(name_table({}))), Names{});
}

TEST(ScanFontFiles, NameTableSizeLimit) {
  // Exactly 1 MiB is read; one byte more is skipped before reading.
  std::string big = name_table({win(1, u"Big")});
  big.resize(1'048'576, '\0');
  EXPECT_EQ(scan_one(face(big)), (Names{"Big"}));
  EXPECT_EQ(scan_one(face(name_table({win(1, u"Huge")}), 0, "\0\1\0\0", 1'048'577)), Names{});
}

TEST(ScanFontFiles, CollectionsGiveEveryFace) {
  const auto one = name_table({win(1, u"First Face")});
  const auto two = name_table({win(1, u"Second Face"), win(16, u"Second")});
  EXPECT_EQ(scan_one(collection({one, two}), false, "set.ttc"), (Names{"First Face", "Second", "Second Face"}));
  // A face with a bad directory inside the collection does not hide the others.
  std::string bytes = collection({one, two});
  const std::uint32_t first = 12 + 8;
  bytes[first] = 'X';
  EXPECT_EQ(scan_one(bytes, true, "set.otc"), (Names{"Second Face"}));
}

TEST(ScanFontFiles, WalksFoldersWithLimits) {
  TempDir dir;
  auto font = [](std::u16string_view name) { return face(name_table({win(1, name)})); };
  test_support::write_text(dir / "b/UPPER.TTF", font(u"Upper"));
  test_support::write_text(dir / "root/a/notes.txt", font(u"Not A Font"));
  test_support::write_text(dir / "root/1/2/3/4/deep.otf", font(u"Deep"));
  test_support::write_text(dir / "root/1/2/3/4/5/too-deep.otf", font(u"Too Deep"));
  fs::create_directories(dir / "links");
  fs::create_directory_symlink(dir / "root/1/2/3/4", dir / "links/folder");
  fs::create_symlink(dir / "b/UPPER.TTF", dir / "links/file.ttf");
  const auto names =
      ui::fonts::scan_font_files({dir.path() / "root", dir.path() / "b", dir.path() / "missing"}, true);
  EXPECT_EQ(names, (Names{"Deep", "Upper"}));
  EXPECT_EQ(ui::fonts::scan_font_files({dir.path() / "links"}, true), (Names{"Upper"}))
      << "links to files are read, links to folders are not followed";
}

TEST(ScanFontFiles, OpensAtMostTenThousandFiles) {
  TempDir dir;
  for (int i = 0; i <= 10'000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%05d.ttf", i);
    test_support::write_text(dir / name, face(name_table({win(1, u"Face")})));
  }
  test_support::write_text(dir / "a-readme.txt", "not counted");
  EXPECT_EQ(ui::fonts::scan_font_files({dir.path(), dir.path()}, true).size(), 10'000u);
}

TEST(FontFolders, OutermostOnly) {
  EXPECT_EQ(ui::fonts::outermost_folders({"/a", "/a/b", "/c/", "/a", "/c/d", "/ab"}),
            (std::vector<fs::path>{"/a", "/c/", "/ab"}));
  EXPECT_EQ(ui::fonts::outermost_folders({"/x/y", "/x"}), (std::vector<fs::path>{"/x"}));
  const auto folders = ui::fonts::font_folders();
  EXPECT_FALSE(folders.empty());
}

// --- derivation rules ----------------------------------------------------------

FaceRecord rec(std::string family, int weight, int stretch = 5, bool upright = true) {
  FaceRecord f;
  f.family = family;
  f.family_names = {family};
  f.weight = weight;
  f.stretch = stretch;
  f.upright = upright;
  return f;
}

TEST(InstalledFamilies, DerivationRules) {
  struct Case {
    const char* what;
    std::vector<FaceRecord> faces;
    Names expected;
  };
  FaceRecord symbol = rec("Dingbats", 700);
  symbol.symbol = true;
  FaceRecord simulated = rec("Alpha Sans", 800);
  simulated.simulated = true;
  const Case cases[] = {
      {"weights at normal width",
       {rec("Alpha Sans", 300), rec("Alpha Sans", 400), rec("Alpha Sans", 600), rec("Alpha Sans", 700)},
       {"Alpha Sans", "Alpha Sans Light", "Alpha Sans SemiBold"}},
      {"italic and simulated faces add nothing",
       {rec("Alpha Sans", 400), rec("Alpha Sans", 500, 5, false), simulated},
       {"Alpha Sans"}},
      {"a style word ends the name", {rec("Alpha Narrow", 400), rec("Alpha Narrow", 300)}, {"Alpha Narrow"}},
      {"style words ignore case", {rec("Beta BOLD", 400), rec("Beta BOLD", 300)}, {"Beta BOLD"}},
      {"no regular face: the name alone",
       {rec("Gamma", 300), rec("Gamma", 700, 3)},
       {"Gamma"}},
      {"widths at any weight, in table order",
       {rec("Delta", 400), rec("Delta", 700, 7), rec("Delta", 300, 3), rec("Delta", 350), rec("Delta", 100)},
       {"Delta", "Delta Condensed", "Delta Expanded", "Delta Thin"}},
      {"a symbol face removes the family", {rec("Dingbats", 400), symbol}, {}},
      {"built-in families are dropped", {rec("inter", 400), rec("Open Sans", 400), rec("Epsilon", 400)}, {"Epsilon"}},
      {"names equal ignoring case are kept once", {rec("Zeta", 400), rec("zeta", 400)}, {"Zeta"}},
      {"invalid font names are dropped", {rec("#hash", 400), rec("", 400), rec("Eta", 400)}, {"Eta"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::fonts::derive_installed_families(c.faces), c.expected) << c.what;
}

TEST(Win32Families, NamesOnDiskOnly) {
  FaceRecord plain = rec("Alpha Sans", 400);
  plain.family_names = {"Alpha Sans", "Alpha Sans Light"};
  FaceRecord simulated = rec("Sim Family", 700);
  simulated.simulated = true;
  FaceRecord symbol = rec("Symbolic", 400);
  symbol.symbol = true;
  FaceRecord long_name = rec(std::string(32, 'L'), 400);
  FaceRecord just_short = rec(std::string(31, 'S'), 400);
  FaceRecord elsewhere = rec("Not On Disk", 400);
  const std::vector<FaceRecord> faces = {plain, simulated, symbol, long_name, just_short, elsewhere};
  const Names on_disk = {"alpha sans light", "Sim Family", "Symbolic", std::string(32, 'L'), std::string(31, 'S')};
  EXPECT_EQ(ui::fonts::derive_win32_families(faces, on_disk), (Names{"Alpha Sans Light", std::string(31, 'S')}));
}

TEST(FontLists, StretchAndStyleWords) {
  const std::pair<double, int> widths[] = {{50, 1}, {63, 2}, {75, 3}, {87, 4}, {100, 5},
                                           {113, 6}, {125, 7}, {150, 8}, {200, 9}, {180, 9}, {30, 1}};
  for (auto [width, stretch] : widths) EXPECT_EQ(ui::fonts::stretch_from_width(width), stretch) << width;
  EXPECT_TRUE(ui::fonts::is_style_word("UltraCondensed"));
  EXPECT_FALSE(ui::fonts::is_style_word("Sans"));
  EXPECT_FALSE(ui::fonts::is_style_word("Italic"));
}

TEST(FontLists, SharedAndSorted) {
  const auto& installed = ui::fonts::installed_families();
  EXPECT_EQ(&installed, &ui::fonts::installed_families());
  auto warm = ui::fonts::warm_up();
  warm.get();
  for (const auto* list : {&installed, &ui::fonts::win32_families()}) {
    for (std::size_t i = 1; i < list->size(); ++i)
      EXPECT_LT(ui::fonts::lower((*list)[i - 1]), ui::fonts::lower((*list)[i]));
  }
}

// --- the pickers ------------------------------------------------------------------

class PickerTest : public ::testing::Test {
 protected:
  test_support::UiHarness ui;
  Names installed = {"Alpha Sans", "Beta Mono", "gamma SANS"};
  std::string family = "Alpha Sans";
  bool win32 = false;
  bool changed = false;
  ImVec2 combo_pos;
  float last_item_x = 0;

  std::function<void()> draw() {
    return [this] {
      combo_pos = ImGui::GetCursorScreenPos();
      changed = win32 ? ui::widgets::win32_font_picker_from(ui.ctx(), "chat-font", family, installed)
                      : ui::widgets::font_picker_from(ui.ctx(), "chat-font", family, installed);
      last_item_x = ImGui::GetItemRectMin().x;
    };
  }
  bool warned() {
    ui.frame(draw());
    return last_item_x > combo_pos.x + 200;
  }
  ImGuiWindow* popup() {
    ImGuiContext& g = *GImGui;
    return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
  }
  void open() {
    ui.click(ImVec2(combo_pos.x + 20, combo_pos.y + 6), draw());
    ui.frame(draw());  // the filter takes the focus
  }
  void enter() {
    ui.key_down(GLFW_KEY_ENTER);
    ui.frame(draw());
    ui.key_up(GLFW_KEY_ENTER);
  }
  // Rests the pointer on the entry with this name; false when none is shown.
  bool point_at(const std::string& name) {
    ImGuiWindow* window = popup();
    if (window == nullptr) return false;
    for (float y = window->Pos.y + 2; y < window->Pos.y + window->Size.y; y += 4) {
      ui.mouse_move(ImVec2(window->Pos.x + 30, y));
      ui.frame(draw());
      if (ui::widgets::hovered_font(ui.ctx(), "chat-font") == name) return true;
    }
    return false;
  }
  // Sweeps the pointer down the popup and records the entries it rests on.
  Names shown_entries() {
    Names seen;
    ImGuiWindow* window = popup();
    if (window == nullptr) return seen;
    const ImVec2 pos = window->Pos, size = window->Size;
    for (float y = pos.y + 2; y < pos.y + size.y; y += 4) {
      ui.mouse_move(ImVec2(pos.x + 30, y));
      ui.frame(draw());
      auto hovered = ui::widgets::hovered_font(ui.ctx(), "chat-font");
      if (hovered && (seen.empty() || seen.back() != *hovered)) seen.push_back(*hovered);
    }
    return seen;
  }
};

TEST_F(PickerTest, Warnings) {
  struct Case {
    bool win32;
    std::string name;
    bool warning;
  };
  const Case cases[] = {
      {false, "alpha sans", false}, {false, "Alpha Sans ", true}, {false, "inter", false},
      {false, "Unknown", true},     {true, "Alpha Sans ", false}, {true, "alpha sans", false},
      {true, "Open Sans", true},
  };
  for (const auto& c : cases) {
    win32 = c.win32;
    family = c.name;
    EXPECT_EQ(warned(), c.warning) << c.name << (c.win32 ? " (captions)" : "");
  }
}

TEST_F(PickerTest, SectionsListMatchesAndHoverIsPerFrame) {
  ui.frame(draw());
  open();
  ASSERT_NE(popup(), nullptr);
  EXPECT_EQ(shown_entries(), (Names{"Atkinson Hyperlegible Next", "Atkinson Hyperlegible Mono", "Lexend", "Inter",
                                    "Open Sans", "Alpha Sans", "Beta Mono", "gamma SANS"}));
  ui.type_text(" sans ");
  ui.frame(draw());
  EXPECT_EQ(shown_entries(), (Names{"Open Sans", "Alpha Sans", "gamma SANS"}));
  ui.mouse_move(ImVec2(790, 590));
  ui.frame(draw());
  EXPECT_FALSE(ui::widgets::hovered_font(ui.ctx(), "chat-font").has_value());

  win32 = true;  // the caption picker has no "Included" section
  EXPECT_EQ(shown_entries(), (Names{"Alpha Sans", "gamma SANS"}));
}

TEST_F(PickerTest, EnterPicksFirstMatchAndReopenClearsFilter) {
  ui.frame(draw());
  open();
  ui.type_text("mono");
  ui.frame(draw());
  enter();
  EXPECT_TRUE(changed);
  EXPECT_EQ(family, "Atkinson Hyperlegible Mono");
  ui.frame(draw());
  EXPECT_EQ(popup(), nullptr) << "a pick closes the popup";

  open();
  ui.type_text("beta");
  ui.frame(draw());
  ui.click(ImVec2(790, 590), draw());  // closes without a pick
  EXPECT_EQ(popup(), nullptr);
  open();
  enter();  // the filter is empty again: the first built-in family
  EXPECT_EQ(family, "Atkinson Hyperlegible Next");

  open();
  ui.type_text("nothing like it");
  ui.frame(draw());
  enter();
  EXPECT_FALSE(changed);
  EXPECT_NE(popup(), nullptr) << "without a match the popup stays open";
}

TEST_F(PickerTest, ClickingAnEntryPicksIt) {
  win32 = true;
  ui.frame(draw());
  // Clicking the current family closes the popup without a change.
  for (const std::string name : {"Alpha Sans", "gamma SANS"}) {
    open();
    ASSERT_TRUE(point_at(name)) << name;
    ui.mouse_down();
    ui.frame(draw());
    ui.mouse_up();
    ui.frame(draw());
    EXPECT_EQ(changed, name != "Alpha Sans") << name;
    EXPECT_EQ(family, name);
    ui.frame(draw());
    EXPECT_EQ(popup(), nullptr);
  }
}

}  // namespace
