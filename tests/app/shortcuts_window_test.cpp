#include "app/shortcuts_window.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ShortcutsWindow, RowsListedForTheShownToolAndSearch) {
  using V = std::vector<std::string_view>;
  const V global = {"open", "find", "recent", "help", "previous_tool", "next_tool"};
  EXPECT_EQ(app::shortcuts::listed("Settings", false, ""), global);
  EXPECT_EQ(app::shortcuts::listed("Clips", false, ""),
            (V{"open", "find", "recent", "help", "play", "in", "out", "back", "forward", "back_second",
               "forward_second", "previous_marker", "next_marker", "previous_tool", "next_tool"}));
  EXPECT_EQ(app::shortcuts::listed("Voiceover Studio", false, "").size(), 20u);
  EXPECT_EQ(app::shortcuts::listed("Settings", true, "").size(), 22u);
  // Titles compare exactly.
  EXPECT_EQ(app::shortcuts::listed("clips", false, ""), global);
  EXPECT_EQ(app::shortcuts::listed("GIF Creator", false, "redo"), (V{"redo", "redo_alt"}));
  EXPECT_EQ(app::shortcuts::listed("Settings", true, "voiceover clip"), (V{"split", "remove"}));
  EXPECT_TRUE(app::shortcuts::listed("Settings", true, "ctrl").empty());  // keys are not searched
}

TEST(ShortcutsWindow, CapturedChords) {
  ui::Bindings map = ui::default_shortcuts();
  std::optional<std::string> pending = "open";

  // Taken by Find: refused, the map unchanged, the capture still waiting.
  EXPECT_EQ(app::shortcuts::take_chord(map, pending, {"K", true}), "Ctrl+K is already assigned");
  EXPECT_EQ(pending, "open");
  EXPECT_EQ(map, ui::default_shortcuts());
  for (const char* refused : {"Tab", "Enter", "Key 999"})
    EXPECT_EQ(app::shortcuts::take_chord(map, pending, {refused}), "Choose a letter, arrow, Space or function key")
        << refused;
  EXPECT_EQ(pending, "open");

  // Escape ends the capture with no change.
  EXPECT_FALSE(app::shortcuts::take_chord(map, pending, {"Escape"}));
  EXPECT_FALSE(pending);
  EXPECT_EQ(map, ui::default_shortcuts());

  // Find cleared, then Ctrl+K for Open files is accepted.
  map["find"] = std::nullopt;
  pending = "open";
  EXPECT_FALSE(app::shortcuts::take_chord(map, pending, {"K", true}));
  EXPECT_FALSE(pending);
  EXPECT_EQ(ui::shortcut_text(map, "open"), "Ctrl+K");
  EXPECT_EQ(ui::shortcut_text(map, "find"), "Unassigned");

  // Find moved to Ctrl+J.
  pending = "find";
  EXPECT_FALSE(app::shortcuts::take_chord(map, pending, {"J", true}));
  EXPECT_EQ(ui::shortcut_text(map, "find"), "Ctrl+J");
  // Nothing pending: a chord does nothing.
  EXPECT_FALSE(app::shortcuts::take_chord(map, pending, {"L", true}));
  EXPECT_EQ(ui::shortcut_text(map, "find"), "Ctrl+J");
}

}  // namespace
