#include "app/hotkeys.hpp"
#include "app/hotkeys_window.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/storage.hpp"
#include "support/temp_dir.hpp"
#include "ui/context.hpp"

namespace {

using app::hotkeys::Binding;
using app::hotkeys::Config;

TEST(HotkeyKeys, NamesAndCodes) {
  const struct {
    std::string_view name;
    std::optional<std::uint32_t> code;
  } cases[] = {
      {"A", 65},         {"Z", 90},          {"0", 48},          {"9", 57},           {"a", std::nullopt},
      {"\xc3\x89", std::nullopt},            {" ", std::nullopt}, {"", std::nullopt},  {"F", 70},  // a lone F is the letter
      {"F1", 112},       {"F12", 123},       {"F24", 135},       {"F05", 116},        {"F+5", 116},
      {"F0", std::nullopt},                  {"F25", std::nullopt},                   {"F-1", std::nullopt},
      {"Fx", std::nullopt},                  {"F+", std::nullopt}, {"F++5", std::nullopt}, {"F 5", std::nullopt},
      {"F4294967297", std::nullopt},         {"F99999999999999999999", std::nullopt}, {"f5", std::nullopt},
      {"Space", std::nullopt},               {"Tab", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(app::hotkeys::valid_chord(c.name), c.code) << "key " << c.name;
}

TEST(HotkeyKeys, OnlyOnAirControlsAreEligibleAndAtMostTheMaximum) {
  for (std::string_view id : {"clips/mark", "clips/replay", "clips/markers", "titler/show", "captions-live/start",
                              "effects/look", "clips/reel/play", "captions-app/start"})
    EXPECT_TRUE(app::hotkeys::allowed_control(id)) << id;
  for (std::string_view id : {"record/arm", "studio/start", "relay/start", "clips/twitch-clip", "", "reencode/run"})
    EXPECT_FALSE(app::hotkeys::allowed_control(id)) << id;

  std::vector<Binding> bindings;
  for (int i = 0; i < 45; ++i) {
    bindings.push_back({"clips/mark/" + std::to_string(i), "A"});
    if (i % 9 == 0) bindings.push_back({"record/arm", "B"});
  }
  const auto kept = app::hotkeys::eligible_bindings(bindings, 32);
  ASSERT_EQ(kept.size(), 32u);
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].control, "clips/mark/" + std::to_string(i));
  EXPECT_TRUE(app::hotkeys::eligible_bindings(bindings, 0).empty());
}

TEST(HotkeyKeys, ChordText) {
  EXPECT_EQ(app::hotkeys::chord_text({"c", "K", true, true, false}), "Ctrl+Alt+K");
  EXPECT_EQ(app::hotkeys::chord_text({"c", "F13", false, false, true}), "Shift+F13");
  EXPECT_EQ(app::hotkeys::chord_text({"c", "F20"}), "F20");
  EXPECT_EQ(app::hotkeys::chord_text({"c", "5", true, true, true}), "Ctrl+Alt+Shift+5");
}

TEST(HotkeyKeys, CheckBindingRunsItsChecksInOrder) {
  const std::vector<Binding> existing = {{"clips/mark", "M", true, true, false}};
  const ui::Bindings shortcuts = ui::default_shortcuts();
  const struct {
    Binding binding;
    std::string expected;  // empty: accepted
  } cases[] = {
      // The control comes first, even when the key is bad too.
      {{"record/arm", "f5"}, std::string(app::hotkeys::on_air_only_message)},
      {{"clips/twitch-clip", "K", true}, std::string(app::hotkeys::on_air_only_message)},
      {{"clips/mark", "f5", true}, std::string(app::hotkeys::key_message)},
      {{"clips/mark", "F25", true}, std::string(app::hotkeys::key_message)},
      {{"clips/mark", "Space", true}, std::string(app::hotkeys::key_message)},
      {{"clips/mark", "K"}, std::string(app::hotkeys::modifier_message)},
      {{"clips/mark", "K", false, false, true}, std::string(app::hotkeys::modifier_message)},
      {{"clips/mark", "F12"}, std::string(app::hotkeys::modifier_message)},
      {{"clips/mark", "F13"}, ""},
      {{"clips/mark", "F24", false, false, true}, ""},
      {{"clips/mark", "M", true, true, false}, "Ctrl+Alt+M is already a hotkey"},
      {{"clips/mark", "M", true, true, true}, ""},
      {{"titler/show", "K", true}, "Ctrl+K is the kivo-tools shortcut for Find tool or setting"},
      {{"titler/show", "O", true}, "Ctrl+O is the kivo-tools shortcut for Open files"},
      {{"titler/show", "R", true, false, true}, "Ctrl+Shift+R is the kivo-tools shortcut for Continue working"},
      {{"titler/show", "K", true, true}, ""},
  };
  for (const auto& c : cases) {
    auto checked = app::hotkeys::check_binding(c.binding, existing, shortcuts);
    if (c.expected.empty())
      EXPECT_TRUE(checked) << app::hotkeys::chord_text(c.binding) << ": " << checked.error();
    else
      EXPECT_EQ(checked ? std::string() : std::string(checked.error()), c.expected) << c.binding.control;
  }

  // The shortcuts in force count, not the defaults: Find moved to Ctrl+J.
  auto moved = ui::rebind_shortcut(shortcuts, "find", ui::Chord{"J", true});
  ASSERT_TRUE(moved);
  EXPECT_TRUE(app::hotkeys::check_binding({"titler/show", "K", true}, {}, *moved));
  EXPECT_FALSE(app::hotkeys::check_binding({"titler/show", "J", true}, {}, *moved));
}

TEST(HotkeyFile, ReadsBothFormsAndRefusesBadFiles) {
  auto config = app::hotkeys::parse(
      R"({"paused": true, "extra": 1, "bindings": [{"control": "clips/mark", "key": "M", "ctrl": true, "alt": true},
          ["titler/show", "F13", false, false, true]]})");
  ASSERT_TRUE(config) << config.error();
  EXPECT_TRUE(config->paused);
  EXPECT_EQ(config->bindings, (std::vector<Binding>{{"clips/mark", "M", true, true, false},
                                                     {"titler/show", "F13", false, false, true}}));
  auto array_form = app::hotkeys::parse(R"([false, [["clips/replay", "R", true]]])");
  ASSERT_TRUE(array_form) << array_form.error();
  EXPECT_EQ(array_form->bindings, (std::vector<Binding>{{"clips/replay", "R", true}}));
  auto empty = app::hotkeys::parse("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Config{});

  for (std::string_view bad : {
           R"({"paused": false, "paused": true})",
           R"({"bindings": [{"key": "A", "key": "B"}]})",
           R"({"paused": "yes"})",
           R"({"paused": 1})",
           R"({"bindings": {}})",
           R"({"bindings": [{"control": 5}]})",
           R"({"bindings": [{"ctrl": null}]})",
           R"({"bindings": [["a", "B", true, false, false, true]]})",
           R"([false, [], 3])",
           "[1",
           "",
       })
    EXPECT_FALSE(app::hotkeys::parse(bad)) << bad;
}

TEST(HotkeyFile, WrittenFormRoundTripsAndBadFilesLoadAsDefaults) {
  test_support::TempDir dir;
  const auto file = dir.path() / "hotkeys.json";
  const Config config{false, {{"clips/mark", "M", true, true, false}}};
  EXPECT_EQ(app::hotkeys::to_text(config),
            "{\n  \"paused\": false,\n  \"bindings\": [\n    {\n      \"control\": \"clips/mark\",\n"
            "      \"key\": \"M\",\n      \"ctrl\": true,\n      \"alt\": true,\n      \"shift\": false\n    }\n  ]\n}\n");
  ASSERT_TRUE(core::storage::write_file_atomic(file, app::hotkeys::to_text(config)));
  EXPECT_EQ(app::hotkeys::load(file), config);

  EXPECT_EQ(app::hotkeys::load(dir.path() / "missing.json"), Config{});
  ASSERT_TRUE(core::storage::write_file_atomic(file, R"({"bindings": [{"control": "clips/mark", "key": 7}]})"));
  EXPECT_EQ(app::hotkeys::load(file), Config{});
  // A megabyte of otherwise valid bindings is not read at all.
  std::string huge = R"({"bindings": [)";
  while (huge.size() < 1024 * 1024) huge += R"({"control": "clips/mark", "key": "M", "ctrl": true},)";
  huge += R"({"control": "clips/mark"}]})";
  ASSERT_TRUE(core::storage::write_file_atomic(file, huge));
  EXPECT_EQ(app::hotkeys::load(file), Config{});
}

TEST(HotkeyState, RefusedAdditionsLeaveTheFileAndFailedSavesKeepTheBindings) {
  test_support::TempDir dir;
  auto ui = ui::Context::create();
  auto registry = std::make_shared<core::controls::ControlRegistry>();
  app::hotkeys::HotkeyState state;
  state.file = dir.path() / "hotkeys.json";
  const std::string before = app::hotkeys::to_text({false, {{"clips/mark", "F13"}}});
  ASSERT_TRUE(core::storage::write_file_atomic(state.file, before));
  state.config = app::hotkeys::load(state.file);

  app::hotkeys::add(state, {"record/arm", "K", true}, ui::default_shortcuts(), *ui, registry);
  EXPECT_EQ(state.message, std::string(app::hotkeys::on_air_only_message));
  app::hotkeys::add(state, {"clips/mark", "F13"}, ui::default_shortcuts(), *ui, registry);
  EXPECT_EQ(state.message, "F13 is already a hotkey");
  EXPECT_EQ(state.config.bindings.size(), 1u);
  EXPECT_EQ(core::storage::read_file(state.file, 4096).value_or(""), before);

  // No display: no thread, and every binding says why.
  app::hotkeys::add(state, {"clips/replay", "F14"}, ui::default_shortcuts(), *ui, registry);
  EXPECT_FALSE(state.message);
  EXPECT_EQ(app::hotkeys::load(state.file).bindings.size(), 2u);
  EXPECT_FALSE(state.thread);
  EXPECT_EQ(state.statuses->snapshot(),
            (std::vector<std::optional<std::string>>(2, std::string("System-wide hotkeys need an X11 session"))));

  for (int i = 0; i < 30; ++i) state.config.bindings.push_back({"clips/mark", "F15"});
  app::hotkeys::add(state, {"clips/replay", "F16"}, ui::default_shortcuts(), *ui, registry);
  EXPECT_EQ(state.message, std::string(app::hotkeys::limit_message));
  state.config.bindings.resize(2);

  ASSERT_TRUE(core::storage::write_file_atomic(dir.path() / "a file", "x"));
  state.file = dir.path() / "a file" / "hotkeys.json";
  app::hotkeys::add(state, {"clips/replay", "F17"}, ui::default_shortcuts(), *ui, registry);
  ASSERT_TRUE(state.message);
  EXPECT_TRUE(state.message->starts_with("Could not save hotkeys: ")) << *state.message;
  EXPECT_EQ(state.config.bindings.size(), 3u);
}

}  // namespace

namespace {

// A provider with one on-air control that needs OBS and one with a state.
class Looks : public core::controls::ControlProvider {
 public:
  std::string prefix() override { return "effects/"; }
  std::vector<core::controls::ControlInfo> controls() override {
    return {{"effects/blur", "Effects", "Blur"}, {"effects/glow", "Effects", "Glow"}, {"effects/rec", "Effects", "x"}};
  }
  std::optional<core::controls::ControlState> control_state(std::string_view id) override {
    if (id == "effects/glow") return core::controls::ControlState{"2 layers", true};
    return std::nullopt;
  }
  bool control_needs_obs(std::string_view id) override { return id == "effects/blur"; }
  core::Status run_control(std::string_view) override { return {}; }
};

TEST(HotkeysWindow, CapturedChordsForANewHotkey) {
  test_support::TempDir dir;
  auto ui = ui::Context::create();
  auto registry = std::make_shared<core::controls::ControlRegistry>();
  app::hotkeys::HotkeysWindow window(dir.path(), "");
  window.state.config.bindings = {{"clips/mark", "M", true, true, false}};
  window.target = Binding{"clips/mark"};
  window.capturing = true;

  const struct {
    Binding chord;
    std::string message;
  } refused[] = {
      {{"", "Q"}, std::string(app::hotkeys::modifier_message)},
      {{"", "F5", false, false, true}, std::string(app::hotkeys::modifier_message)},
      {{"", "Space", true}, std::string(app::hotkeys::key_message)},
      {{"", "Key 999", true}, std::string(app::hotkeys::key_message)},
      {{"", "K", true}, "Ctrl+K is the kivo-tools shortcut for Find tool or setting"},
      {{"", "M", true, true}, "Ctrl+Alt+M is already a hotkey"},
  };
  for (const auto& c : refused) {
    window.take_chord(c.chord, *ui, registry);
    EXPECT_EQ(window.state.message, c.message);
    EXPECT_TRUE(window.capturing) << "a refused chord keeps the capture";
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "hotkeys.json"));

  // Escape ends the capture and keeps the hotkey being composed.
  window.take_chord({"", "Escape"}, *ui, registry);
  EXPECT_FALSE(window.capturing);
  EXPECT_TRUE(window.target);

  window.capturing = true;
  window.take_chord({"", "F13"}, *ui, registry);
  EXPECT_FALSE(window.capturing);
  EXPECT_FALSE(window.target);
  EXPECT_FALSE(window.state.message);
  EXPECT_EQ(app::hotkeys::load(dir.path() / "hotkeys.json").bindings.back(), (Binding{"clips/mark", "F13"}));

  // A control that is not on air is refused whatever the chord.
  window.target = Binding{"record/arm"};
  window.capturing = true;
  window.take_chord({"", "R", true, true}, *ui, registry);
  EXPECT_EQ(window.state.message, std::string(app::hotkeys::on_air_only_message));
}

TEST(HotkeysWindow, StatusLinesAndPickerFaces) {
  auto registry = std::make_shared<core::controls::ControlRegistry>();
  registry->register_provider(std::make_shared<Looks>());
  app::hotkeys::HotkeyState state;
  state.config.bindings = {{"effects/blur", "B", true}, {"effects/glow", "G", true}, {"titler/gone", "T", true},
                           {"effects/rec", "R", true}};
  const auto offered = registry->all_controls();
  const std::vector<std::optional<std::string>> statuses = {std::nullopt, std::nullopt, std::nullopt,
                                                            "Taken by another program"};
  auto line = [&](std::size_t row, bool obs_on) {
    return app::hotkeys::status_line(state, row, offered, *registry, obs_on, statuses);
  };
  EXPECT_EQ(line(0, true), "Active");
  EXPECT_EQ(line(0, false), "Needs OBS");
  EXPECT_EQ(line(1, true), "Active, 2 layers");
  EXPECT_EQ(line(2, true), "Control missing");
  EXPECT_EQ(line(3, true), "Taken by another program");
  state.config.paused = true;
  for (std::size_t row = 0; row < 4; ++row) EXPECT_EQ(line(row, true), "Paused");

  const auto eligible = app::hotkeys::eligible_controls(offered);
  EXPECT_EQ(eligible.size(), 3u);
  EXPECT_EQ(app::hotkeys::picker_face("", eligible, *registry, true), "Choose action");
  EXPECT_EQ(app::hotkeys::picker_face("effects/glow", eligible, *registry, true), "Effects / Glow");
  EXPECT_EQ(app::hotkeys::picker_face("effects/blur", {}, *registry, false), "Needs OBS: effects/blur");
  EXPECT_EQ(app::hotkeys::picker_face("titler/gone", eligible, *registry, true), "Unavailable: titler/gone");
  EXPECT_EQ(app::hotkeys::picker_face("clips/twitch-clip", eligible, *registry, true),
            "Unavailable: clips/twitch-clip");
}

}  // namespace
