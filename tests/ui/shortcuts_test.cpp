#include "ui/shortcuts.hpp"

#include <cmath>
#include <limits>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "support/ui/harness.hpp"

namespace {

using ui::Bindings;
using ui::Chord;

constexpr const char* kBadKey = "Choose a letter, arrow, Space or function key";

Bindings with(Bindings b, const std::string& id, std::optional<Chord> c) {
  b[id] = std::move(c);
  return b;
}

std::string check_message(const Bindings& b) {
  const auto status = ui::check_shortcuts(b);
  return status ? "ok" : status.error();
}

TEST(ShortcutTable, DefaultsAndTheirTexts) {
  const Bindings defaults = ui::default_shortcuts();
  EXPECT_EQ(defaults.size(), 22u);
  EXPECT_EQ(ui::shortcut_commands().size(), 22u);
  EXPECT_TRUE(ui::check_shortcuts(defaults));
  const std::pair<const char*, const char*> cases[] = {
      {"find", "Ctrl+K"},
      {"help", "F1"},
      {"recent", "Ctrl+Shift+R"},
      {"back_second", "Shift+ArrowLeft"},
      {"next_tool", "Ctrl+Alt+ArrowRight"},
      {"remove", "Delete"},
      {"stop_recording", "Unassigned"},
      {"zoom", "Unassigned"},  // not a command at all
  };
  for (const auto& [id, text] : cases) EXPECT_EQ(ui::shortcut_text(defaults, id), text) << id;
  EXPECT_EQ(ui::shortcut_label("play"), "Play / pause");
  EXPECT_EQ(ui::shortcut_label("zoom"), std::nullopt);
}

TEST(ShortcutTable, ModifiersAlwaysReadCtrlAltShift) {
  EXPECT_EQ(ui::chord_text(Chord{"Z", true, true, true}), "Ctrl+Alt+Shift+Z");
  EXPECT_EQ(ui::chord_text(Chord{"F3", false, true, true}), "Alt+Shift+F3");
  EXPECT_EQ(ui::shortcut_text(with(ui::default_shortcuts(), "in", Chord{"I", true, true, true}), "in"),
            "Ctrl+Alt+Shift+I");
}

TEST(ShortcutCheck, ConflictsBadKeysAndUnknownIds) {
  const Bindings defaults = ui::default_shortcuts();
  struct Case {
    std::string id;
    std::optional<Chord> chord;
    std::string expected;
  };
  const Case cases[] = {
      {"out", Chord{"K", true}, "Ctrl+K is already assigned"},
      {"out", Chord{"K"}, "ok"},  // same key, other modifiers
      {"out", Chord{"Tab"}, kBadKey},
      {"out", Chord{"Enter", true}, kBadKey},
      {"out", Chord{"Escape"}, kBadKey},
      {"out", Chord{"ShiftLeft"}, kBadKey},
      {"out", Chord{"ControlRight", true}, kBadKey},
      {"out", Chord{"SuperLeft"}, kBadKey},
      {"out", Chord{"Hyper"}, kBadKey},
      {"out", Chord{""}, kBadKey},
      {"out", Chord{"F24"}, "ok"},
      {"out", Chord{"F35"}, "ok"},
      {"out", Chord{"F36"}, kBadKey},
      {"out", Chord{"Comma", true}, "ok"},
      {"stop_recording", Chord{"R"}, "ok"},
      {"zoom", std::nullopt, "Unknown shortcut action"},
      {"zoom", Chord{"Q"}, "Unknown shortcut action"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_message(with(defaults, c.id, c.chord)), c.expected) << c.id << " " << (c.chord ? c.chord->key : "-");
  }
  // The entries are walked in id order: the later of two equal chords is the one reported.
  Bindings clash = with(defaults, "open", Chord{"Y", true});
  EXPECT_EQ(check_message(clash), "Ctrl+Y is already assigned");
}

TEST(ShortcutCheck, RebindKeepsTheCopyOnlyWhenItPasses) {
  const Bindings defaults = ui::default_shortcuts();
  const auto refused = ui::rebind_shortcut(defaults, "out", Chord{"K", true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Ctrl+K is already assigned");
  const auto kept = ui::rebind_shortcut(defaults, "out", Chord{"p"});
  ASSERT_TRUE(kept);
  EXPECT_EQ(ui::shortcut_text(*kept, "out"), "P");
  EXPECT_EQ(ui::shortcut_text(defaults, "out"), "O");
}

// A key captured or stored under another spelling of a default's key used to
// pass the clash check and leave two commands on one key.
TEST(ShortcutCheck, KeySpellingsAreNormalisedBeforeComparing) {
  const Bindings defaults = ui::default_shortcuts();
  struct Case {
    std::string id;
    Chord chord;
    std::string expected;
  };
  const Case cases[] = {
      {"in", Chord{"Left", true, false, true}, "Ctrl+Alt+ArrowLeft is already assigned"},
      {"split", Chord{"Del"}, "Delete is already assigned"},
      {"out", Chord{"k", true}, "Ctrl+K is already assigned"},
      {"out", Chord{"arrowdown"}, "ArrowDown is already assigned"},
      {"out", Chord{"space"}, "Space is already assigned"},
      {"out", Chord{"f1"}, "F1 is already assigned"},
      {"out", Chord{"Esc"}, kBadKey},
      {"out", Chord{"Return"}, kBadKey},
      {"out", Chord{"shift"}, kBadKey},
  };
  for (const auto& c : cases) EXPECT_EQ(check_message(with(defaults, c.id, c.chord)), c.expected) << c.chord.key;

  Bindings pair = defaults;
  pair["in"] = Chord{"Left", true};
  pair["out"] = Chord{"ArrowLeft", true};
  EXPECT_EQ(check_message(pair), "Ctrl+ArrowLeft is already assigned");

  const std::pair<const char*, const char*> names[] = {
      {"Left", "ArrowLeft"}, {"UP", "ArrowUp"},  {"Del", "Delete"},   {"Esc", "Escape"}, {"Return", "Enter"},
      {"k", "K"},            {" f12 ", "F12"},   {",", "Comma"},      {"pgdn", "PageDown"}, {"Nonsense", "Nonsense"},
  };
  for (const auto& [name, canonical] : names) EXPECT_EQ(ui::normalize_key_name(name), canonical) << name;
}

class ShortcutPoll : public ::testing::Test {
 protected:
  test_support::UiHarness ui;
};

TEST_F(ShortcutPoll, ModifiersMustMatchExactlyAndOnlyTheFirstPollerSeesAPress) {
  bool undo = false, redo = false, undo_again = false;
  auto poll = [&] {
    undo = ui::shortcut_pressed(ui.ctx(), "undo", false);
    undo_again = ui::shortcut_pressed(ui.ctx(), "undo", false);
    redo = ui::shortcut_pressed(ui.ctx(), "redo", false);
  };
  ui.frame(poll);
  ui.modifiers(true, true, false);
  ui.key_down(GLFW_KEY_Z);
  ui.frame(poll);
  EXPECT_FALSE(undo) << "Ctrl+Shift+Z is not Ctrl+Z";
  EXPECT_TRUE(redo);
  ui.key_up(GLFW_KEY_Z);
  ui.modifiers(true, false, false);
  ui.frame(poll);
  ui.key_down(GLFW_KEY_Z);
  ui.frame(poll);
  EXPECT_TRUE(undo);
  EXPECT_FALSE(undo_again) << "the first poller consumed the press";
  ui.frame(poll);
  EXPECT_FALSE(undo) << "a key held down is one press";
}

TEST_F(ShortcutPoll, UnknownAndUnassignedIdsNeverFire) {
  bool stop = true, zoom = true;
  ui.key_down(GLFW_KEY_S);
  ui.frame([&] {
    stop = ui::shortcut_pressed(ui.ctx(), "stop_recording", true);
    zoom = ui::shortcut_pressed(ui.ctx(), "zoom", true);
  });
  EXPECT_FALSE(stop);
  EXPECT_FALSE(zoom);
}

TEST_F(ShortcutPoll, ReadsThePublishedBindings) {
  EXPECT_EQ(ui::current_shortcuts(ui.ctx()), ui::default_shortcuts());
  Bindings mine = ui::default_shortcuts();
  mine["play"] = Chord{"p"};  // stored spellings are matched too
  ui::publish_shortcuts(ui.ctx(), mine);
  EXPECT_EQ(ui::current_shortcuts(ui.ctx()), mine);
  bool play_p = false, play_space = true;
  ui.key_down(GLFW_KEY_P);
  ui.key_down(GLFW_KEY_SPACE);
  ui.frame([&] {
    play_p = ui::shortcut_pressed(ui.ctx(), "play", false);
    mine["play"] = std::nullopt;  // the poll used its own copy
  });
  EXPECT_TRUE(play_p);
  ui.key_up(GLFW_KEY_P);
  ui.key_up(GLFW_KEY_SPACE);
  ui.frame([] {});
  ui.key_down(GLFW_KEY_SPACE);
  ui.frame([&] { play_space = ui::shortcut_pressed(ui.ctx(), "play", false); });
  EXPECT_FALSE(play_space);
}

TEST_F(ShortcutPoll, WhileTypingOnlyModifiedOrFunctionKeysFire) {
  Bindings mine = ui::default_shortcuts();
  mine["help"] = Chord{"F5"};
  ui::publish_shortcuts(ui.ctx(), mine);
  char text[32] = "";
  ImVec2 field_centre;
  struct Polled {
    bool save_typing = false, save_plain = false, play = false, help = false;
    ui::TransportKeys transport;
  } got;
  auto draw = [&] {
    ImGui::InputText("##field", text, sizeof text);
    field_centre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                          (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
    got.save_plain = ui::shortcut_pressed(ui.ctx(), "save", false);
    got.save_typing = ui::shortcut_pressed(ui.ctx(), "save", true);
    got.play = ui::shortcut_pressed(ui.ctx(), "play", true);
    got.help = ui::shortcut_pressed(ui.ctx(), "help", true);
  };
  ui.frame(draw);
  ui.click(field_centre, draw);

  ui.modifiers(true, false, false);
  ui.key_down(GLFW_KEY_S);
  ui.frame(draw);
  EXPECT_FALSE(got.save_plain);
  EXPECT_TRUE(got.save_typing);
  ui.key_up(GLFW_KEY_S);
  ui.modifiers(false, false, false);

  ui.key_down(GLFW_KEY_SPACE);
  ui.key_down(GLFW_KEY_F5);
  ui.frame(draw);
  EXPECT_FALSE(got.play);
  EXPECT_TRUE(got.help);
  ui.key_up(GLFW_KEY_SPACE);
  ui.key_up(GLFW_KEY_F5);
  ui.frame(draw);

  ui.key_down(GLFW_KEY_RIGHT);
  ui.frame([&] {
    draw();
    got.transport = ui::transport_keys(ui.ctx());
  });
  EXPECT_EQ(got.transport, ui::TransportKeys{}) << "no playback keys while typing";
}

TEST_F(ShortcutPoll, TransportKeysCombineAndConsume) {
  struct Case {
    std::vector<int> keys;
    bool shift;
    ui::TransportKeys expected;
  };
  const Case cases[] = {
      {{GLFW_KEY_RIGHT}, false, {.frame_step = 1}},
      {{GLFW_KEY_LEFT}, false, {.frame_step = -1}},
      {{GLFW_KEY_LEFT, GLFW_KEY_RIGHT}, false, {.frame_step = 0}},
      {{GLFW_KEY_LEFT}, true, {.seconds_step = -1.0}},
      {{GLFW_KEY_RIGHT}, true, {.seconds_step = 1.0}},
      {{GLFW_KEY_DOWN}, false, {.marker_step = 1}},
      {{GLFW_KEY_UP, GLFW_KEY_DOWN}, false, {.marker_step = 0}},
      {{GLFW_KEY_SPACE, GLFW_KEY_I, GLFW_KEY_O}, false, {.play = true, .set_in = true, .set_out = true}},
  };
  for (const auto& c : cases) {
    ui::TransportKeys got;
    bool forward_after = true;
    ui.modifiers(false, c.shift, false);
    for (int key : c.keys) ui.key_down(key);
    ui.frame([&] {
      got = ui::transport_keys(ui.ctx());
      forward_after = ui::shortcut_pressed(ui.ctx(), "forward", false);
    });
    EXPECT_EQ(got, c.expected) << c.keys.front() << " shift " << c.shift;
    EXPECT_FALSE(forward_after) << "the transport poll consumed the key";
    for (int key : c.keys) ui.key_up(key);
    ui.modifiers(false, false, false);
    ui.frame([] {});
  }
}

TEST(NextMarker, SkipsMarkersWithinAMillisecondAndNonFiniteTimes) {
  using ui::timeline::Marker;
  const std::vector<Marker> markers = {
      {"", 20.0, 20.0},
      {"", std::numeric_limits<double>::quiet_NaN(), 0.0},
      {"", 10.0, 10.0},
      {"", std::numeric_limits<double>::infinity(), 0.0},
      {"", 15.0, 15.0},
  };
  EXPECT_EQ(ui::next_marker_time(markers, 10.0005, 1), 15.0);
  EXPECT_EQ(ui::next_marker_time(markers, 10.0005, -1), std::nullopt);
  EXPECT_EQ(ui::next_marker_time(markers, 15.5, -1), 15.0);
  EXPECT_EQ(ui::next_marker_time(markers, 20.0, 1), std::nullopt);
  EXPECT_EQ(ui::next_marker_time(markers, 12.0, 0), std::nullopt);
  const std::vector<Marker> two = {{"", 10.0, 10.0}, {"", 20.0, 20.0}};
  EXPECT_EQ(ui::next_marker_time(two, 10.0005, 1), 20.0);
  EXPECT_EQ(ui::next_marker_time(two, 10.0005, -1), std::nullopt);
}

core::Result<Bindings> load(const std::string& text) {
  auto doc = core::json::parse(text);
  if (!doc) return core::fail(doc.error());
  auto read = ui::read_stored_shortcuts(*doc, core::json::Pointer("/keys"));
  if (!read) return read;
  return ui::complete_shortcuts(std::move(*read));
}

TEST(StoredShortcuts, LoadingCompletesOrFallsBackToDefaults) {
  const Bindings defaults = ui::default_shortcuts();
  EXPECT_EQ(load(R"({"other": 1})"), defaults);
  EXPECT_EQ(load(R"({"keys": {}})"), defaults);

  // next_tool's default chord is taken, so it comes back unassigned; the rest are completed.
  const auto taken = load(R"({"keys": {"bindings": {
      "previous_marker": {"key": "ArrowRight", "command": true, "shift": false, "alt": true},
      "play": null}}})");
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(taken->size(), 22u);
  EXPECT_EQ(ui::shortcut_text(*taken, "next_tool"), "Unassigned");
  EXPECT_EQ(ui::shortcut_text(*taken, "previous_marker"), "Ctrl+Alt+ArrowRight");
  EXPECT_EQ(ui::shortcut_text(*taken, "play"), "Unassigned");
  EXPECT_EQ(ui::shortcut_text(*taken, "find"), "Ctrl+K");

  // The same under another spelling of the key.
  const auto spelled = load(R"({"keys": {"bindings": {
      "previous_marker": {"key": "right", "command": true, "shift": false, "alt": true}}}})");
  ASSERT_TRUE(spelled);
  EXPECT_EQ(ui::shortcut_text(*spelled, "next_tool"), "Unassigned");
  EXPECT_EQ(spelled->at("previous_marker")->key, "ArrowRight");

  // Two ids on one chord, an unknown id or a bad key: the whole default table.
  EXPECT_EQ(load(R"({"keys": {"bindings": {
      "in": {"key": "Q", "command": false, "shift": false, "alt": false},
      "out": {"key": "Q", "command": false, "shift": false, "alt": false}}}})"),
            defaults);
  EXPECT_EQ(load(R"({"keys": {"bindings": {
      "in": {"key": "Left", "command": true, "shift": false, "alt": false},
      "out": {"key": "ArrowLeft", "command": true, "shift": false, "alt": false}}}})"),
            defaults);
  EXPECT_EQ(load(R"({"keys": {"bindings": {"zoom": null}}})"), defaults);
  EXPECT_EQ(load(R"({"keys": {"bindings": {
      "in": {"key": "Tab", "command": false, "shift": false, "alt": false}}}})"),
            defaults);
}

TEST(StoredShortcuts, ChordFieldsAreRequiredAndTyped) {
  const auto missing = load(R"({"keys": {"bindings": {"in": {"key": "Q", "command": false, "shift": false}}}})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing field `alt`"), std::string::npos) << missing.error();
  const auto wrong = load(R"({"keys": {"bindings": {"in": {"key": "Q", "command": 1, "shift": false, "alt": false}}}})");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("invalid type"), std::string::npos) << wrong.error();
  EXPECT_FALSE(load(R"({"keys": {"bindings": {"in": "Q"}}})"));
  EXPECT_FALSE(load(R"({"keys": {"bindings": []}})"));
}

TEST(StoredShortcuts, AChordMayBeTheArrayOfItsFourValues) {
  const auto read = load(R"({"keys": {"bindings": {"play": ["Space", false, false, false], "in": ["q", true, true, false]}}})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->at("play"), (Chord{"Space", false, false, false}));
  EXPECT_EQ(read->at("in"), (Chord{"Q", true, true, false}));

  for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
           {R"(["Space", false, false])", "missing field `alt`"},
           {R"([])", "missing field `key`"},
           {R"(["Space", false, false, false, false])", "invalid length 5"},
           {R"(["Space", 0, false, false])", "invalid type: integer `0`, expected a boolean"},
           {R"([true, false, false, false])", "invalid type: boolean `true`, expected a string"}}) {
    const auto bad = load(R"({"keys": {"bindings": {"play": )" + text + "}}}");
    ASSERT_FALSE(bad) << text;
    EXPECT_NE(bad.error().find(message), std::string::npos) << text << ": " << bad.error();
    EXPECT_NE(bad.error().find(" at line "), std::string::npos) << bad.error();
  }
}

TEST(StoredShortcuts, WritesFieldsInOrderAndReadsBack) {
  Bindings small;
  small["play"] = std::nullopt;
  small["in"] = Chord{"I", true, false, true};
  EXPECT_EQ(core::json::to_pretty(ui::write_stored_shortcuts(small)),
            "{\n"
            "  \"bindings\": {\n"
            "    \"in\": {\n"
            "      \"key\": \"I\",\n"
            "      \"command\": true,\n"
            "      \"shift\": false,\n"
            "      \"alt\": true\n"
            "    },\n"
            "    \"play\": null\n"
            "  }\n"
            "}\n");

  const Bindings defaults = ui::default_shortcuts();
  core::json::OrderedJson file = core::json::OrderedJson::object();
  file["keys"] = ui::write_stored_shortcuts(defaults);
  const auto doc = core::json::parse(core::json::to_pretty(file));
  ASSERT_TRUE(doc);
  EXPECT_EQ(ui::read_stored_shortcuts(*doc, core::json::Pointer("/keys")), defaults);
}

}  // namespace
