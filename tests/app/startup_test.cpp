// Start-up decisions: the command line, the first window size, the use-OBS
// switch, the navigation record and the setup state.
#include "app/startup.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "app/navigation_file.hpp"
#include "app/setup_state.hpp"
#include "support/temp_dir.hpp"

namespace {

using app::startup::CommandLine;
using app::startup::parse_command_line;

TEST(CommandLine, SwitchesAsTheEntryReadsThem) {
  struct Case {
    std::vector<std::string> args;
    CommandLine expected;
  };
  const std::vector<Case> cases = {
      {{"kivo_tools"}, {}},
      {{"kivo_tools", "--tab", "clips"}, {.tab = "clips"}},
      {{"kivo_tools", "--tab", "clips", "--tab", "chat"}, {.tab = "clips"}},
      {{"kivo_tools", "--tab"}, {}},
      {{"kivo_tools", "--TAB", "clips", "--Setup"}, {}},
      {{"kivo_tools", "x", "--setup", "y"}, {.setup = true}},
      {{"--setup"}, {.setup = true}},  // the program path counts for --setup
      {{"--tab", "clips"}, {}},        // but not for --tab
      {{"kivo_tools", "--safe-start", "--tab", "--setup"}, {.safe_start = true, .setup = true, .tab = "--setup"}},
      {{"kivo_tools", "--tab=clips"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(parse_command_line(c.args), c.expected);
  }
}

TEST(FirstWindowSize, SavedSizeOnlyWithinBounds) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::optional<std::array<float, 2>> saved;
    std::array<int, 2> expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {760, 700}},      {{{479, 800}}, {760, 700}},  {{{480, 360}}, {480, 360}},
      {{{16384, 16384}}, {16384, 16384}}, {{{16385, 600}}, {760, 700}}, {{{800, 359}}, {760, 700}},
      {{{inf, 600}}, {760, 700}},      {{{800, nan}}, {760, 700}},   {{{1920.4f, 1080.6f}}, {1920, 1081}},
      {{{300, 200}}, {760, 700}},
  };
  for (const Case& c : cases) {
    app::navigation::Placement placement;
    placement.size = c.saved;
    EXPECT_EQ(app::startup::first_window_size(placement), c.expected);
  }
}

TEST(UseObs, FollowsTheFileAndStaysOnWhenUnreadable) {
  test_support::DataFolder data;
  EXPECT_TRUE(app::startup::use_obs_from(core::obs_settings::ObsSettings::load_file(data.path())));  // absent
  data.write("obs.json", "{\"enabled\": false}");
  EXPECT_FALSE(app::startup::use_obs_from(core::obs_settings::ObsSettings::load_file(data.path())));
  data.write("obs.json", "{\"enabled\": false");  // not JSON
  EXPECT_TRUE(app::startup::use_obs_from(core::obs_settings::ObsSettings::load_file(data.path())));
}

TEST(NavigationRecord, ReadsValidRecordsAndRefusesInvalidOnesWhole) {
  using app::navigation::parse;
  auto streaming = parse(R"({"workload": "Streaming"})");
  ASSERT_TRUE(streaming) << streaming.error();
  EXPECT_EQ(streaming->workload, app::navigation::Workload::Streaming);
  EXPECT_TRUE(streaming->last_tab.empty());

  auto full = parse(R"({"last_tab": "Clips", "favorites": ["Chat", "Chat"], "group_tabs": {"Edit": "Clips"},
      "window": {"size": [1920, 1080], "maximized": true, "normal": [100, 100, 1380, 820]}, "extra": 1})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->last_tab, "Clips");
  EXPECT_EQ(full->favorites, (std::vector<std::string>{"Chat", "Chat"}));
  EXPECT_EQ(full->group_tabs.at("Edit"), "Clips");
  EXPECT_EQ(full->window.size, (std::array<float, 2>{1920, 1080}));
  EXPECT_TRUE(full->window.maximized);
  EXPECT_EQ(full->window.normal, (app::navigation::Rect{100, 100, 1380, 820}));

  auto british = parse(R"({"favourites": ["Chat"]})");
  ASSERT_TRUE(british);
  EXPECT_TRUE(british->favorites.empty());

  auto as_array = parse(R"(["Chat", [], "Automatic", {}, [null, false, null]])");
  ASSERT_TRUE(as_array) << as_array.error();
  EXPECT_EQ(as_array->last_tab, "Chat");

  for (const char* bad : {R"({"workload": "streaming"})", R"({"last_tab": "a", "last_tab": "b"})",
                          R"({"last_tab": 5})", R"({"favorites": ["a", 1]})", R"({"window": {"size": [1, null]}})",
                          R"({"window": {"size": [1, 2, 3]}})", R"({"window": {"normal": [0, 0, 1.5, 2]}})",
                          R"({"window": {"normal": [0, 0, 2147483648, 2]}})", R"({"group_tabs": {"Edit": null}})",
                          R"({} x)", "not json", "[1]"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse(bad));
  }
}

TEST(NavigationRecord, FileFormatRoundTripsAndBadFilesGiveDefaults) {
  app::navigation::Navigation record;
  record.last_tab = "Clips";
  record.favorites = {"Chat"};
  record.group_tabs = {{"Stream", "Chat"}, {"Edit", "Clips"}};
  record.window.size = std::array<float, 2>{760, 700.5f};
  record.window.normal = app::navigation::Rect{1, 2, 300, 400};
  const std::string text = app::navigation::to_text(record);
  EXPECT_EQ(text,
            "{\n  \"last_tab\": \"Clips\",\n  \"favorites\": [\n    \"Chat\"\n  ],\n  \"workload\": \"Automatic\",\n"
            "  \"group_tabs\": {\n    \"Edit\": \"Clips\",\n    \"Stream\": \"Chat\"\n  },\n  \"window\": {\n"
            "    \"size\": [\n      760.0,\n      700.5\n    ],\n    \"maximized\": false,\n    \"normal\": [\n"
            "      1,\n      2,\n      300,\n      400\n    ]\n  }\n}\n");
  EXPECT_EQ(app::navigation::parse(text).value(), record);

  record.window.size = std::array<float, 2>{0.1f, std::numeric_limits<float>::infinity()};
  EXPECT_NE(app::navigation::to_text(record).find("0.1,\n      null"), std::string::npos);

  test_support::TempDir dir;
  const auto file = dir / "navigation.json";
  EXPECT_EQ(app::navigation::load_file(file), app::navigation::Navigation{});  // missing
  test_support::write_text(file, R"({"last_tab": "Chat", "workload": "Sideways"})");
  EXPECT_EQ(app::navigation::load_file(file), app::navigation::Navigation{});  // invalid
  test_support::write_text(file, R"({"last_tab": "Chat")" + std::string(1024 * 1024, ' ') + "}");
  EXPECT_EQ(app::navigation::load_file(file), app::navigation::Navigation{});  // oversized
  std::filesystem::create_directories(dir / "folder.json");
  EXPECT_EQ(app::navigation::load_file(dir / "folder.json"), app::navigation::Navigation{});  // not a file
  test_support::write_text(file, R"({"last_tab": "Chat"})");
  EXPECT_EQ(app::navigation::load_file(file).last_tab, "Chat");

  ASSERT_TRUE(app::navigation::save_file(file, record));
  EXPECT_EQ(test_support::read_text(file), app::navigation::to_text(record));
  EXPECT_FALSE(app::navigation::save_file(dir / "folder.json", record));
}

TEST(NavigationRecord, PlausibleRestoredRectangles) {
  using app::navigation::Rect;
  EXPECT_FALSE(app::navigation::plausible_rect(Rect{0, 0, 150, 100}));
  EXPECT_FALSE(app::navigation::plausible_rect(Rect{0, 0, 199, 400}));
  EXPECT_TRUE(app::navigation::plausible_rect(Rect{0, 0, 200, 150}));
  EXPECT_FALSE(app::navigation::plausible_rect(Rect{0, 0, 32769, 400}));
  EXPECT_TRUE(app::navigation::plausible_rect(Rect{100, 100, 1380, 820}));
  EXPECT_FALSE(app::navigation::plausible_rect(Rect{INT32_MIN, 0, INT32_MAX, 400}));  // no overflow
  EXPECT_FALSE(app::navigation::plausible_rect(Rect{500, 0, 100, 400}));
}

TEST(SetupState, DataFolderListing) {
  using app::setup::data_has_settings;
  EXPECT_FALSE(data_has_settings({}));
  EXPECT_FALSE(data_has_settings({".json"}));
  EXPECT_FALSE(data_has_settings({"obs.JSON", "..", "notes.txt", "json"}));
  EXPECT_TRUE(data_has_settings({"notes.txt", "obs.json"}));
  EXPECT_TRUE(data_has_settings({"a.b.json"}));
}

TEST(SetupState, WhenTheWizardIsOwed) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> prepare;
    bool expected;
  };
  auto file = [](std::string text) {
    return [text](const std::filesystem::path& dir) { test_support::write_text(dir / "setup.json", text); };
  };
  const std::vector<Case> cases = {
      {"empty folder", [](const auto&) {}, true},
      {"only obs.json", [](const auto& d) { test_support::write_text(d / "obs.json", "{}"); }, false},
      {"only .json", [](const auto& d) { test_support::write_text(d / ".json", "{}"); }, true},
      {"upper-case extension", [](const auto& d) { test_support::write_text(d / "OBS.JSON", "{}"); }, true},
      {"sub-folder with the extension", [](const auto& d) { std::filesystem::create_directories(d / "x.json"); },
       false},
      {"finished false", file(R"({"finished": false})"), true},
      {"empty object", file("{}"), true},
      {"finished true and another member", file(R"({"finished": true, "other": 1})"), false},
      {"finished twice", file(R"({"finished": false, "finished": false})"), false},
      {"trailing characters", file(R"({"finished": false} x)"), false},
      {"wrong type", file(R"({"finished": "no"})"), false},
      {"not an object", file("[]"), false},
      {"setup.json is a folder", [](const auto& d) { std::filesystem::create_directories(d / "setup.json"); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    c.prepare(dir.path());
    EXPECT_EQ(app::setup::needs_setup(dir.path()), c.expected);
  }
  EXPECT_TRUE(app::setup::needs_setup("/nonexistent/kivo-data"));
}

TEST(SetupState, WrittenFormIsExact) {
  EXPECT_EQ(app::setup::setup_state_text(true), "{\n  \"finished\": true\n}\n");
  EXPECT_EQ(app::setup::setup_state_text(true).size(), 23u);
  EXPECT_EQ(app::setup::setup_state_text(false).size(), 24u);
  test_support::TempDir dir;
  app::setup::save_setup_state(dir.path() / "new", true);
  EXPECT_EQ(test_support::read_text(dir / "new/setup.json"), app::setup::setup_state_text(true));
  app::setup::save_setup_state("/proc/kivo-not-writable", false);  // dropped silently
}

}  // namespace
