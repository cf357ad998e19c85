#include "obs-mcp/panel/mcp_page.hpp"

#include <gtest/gtest.h>

#include "core/storage.hpp"
#include "obs-mcp/agent.hpp"
#include "core/obs_settings.hpp"
#include "support/file_mode.hpp"
#include "support/temp_dir.hpp"
#include "support/ui/harness.hpp"
#include "support/ui/screen_text.hpp"
#include "ui/current_tool.hpp"
#include "ui/section_links.hpp"

namespace obs::panel {
namespace {

using test_support::DataFolder;

TEST(ObsMcpConfig, ReadingAndWriting) {
  struct Case {
    std::string text;
    std::optional<obs_mcp::Config> config;  // none: an error
  };
  const Case cases[] = {
      {"{}", obs_mcp::Config{false, true, false}},
      {R"({"allowSecrets": true})", obs_mcp::Config{false, true, true}},
      {R"({"allowRemove": false, "allowOutputs": true, "extra": [1]})", obs_mcp::Config{true, false, false}},
      {R"({"allowRemove": false, "allowRemove": true})", std::nullopt},
      {R"({"allowOutputs": "yes"})", std::nullopt},
      {R"({"allowOutputs": null})", std::nullopt},
      {"[]", std::nullopt},
      {"{", std::nullopt},
      // Nothing may follow the object, a NUL byte included: no permission is granted.
      {std::string("{\"allowOutputs\": true}\0{}", 25), std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = obs_mcp::Config::parse(c.text);
    EXPECT_EQ(parsed.has_value(), c.config.has_value()) << c.text;
    if (parsed && c.config) {
      EXPECT_EQ(*parsed, *c.config) << c.text;
    }
  }
  EXPECT_EQ((obs_mcp::Config{true, false, true}.to_text()),
            "{\n  \"allowOutputs\": true,\n  \"allowRemove\": false,\n  \"allowSecrets\": true\n}\n");
}

TEST(ObsMcpConfig, AFileOverTheSettingsLimitIsRefusedUnread) {
  DataFolder data;
  const auto file = data / "obs-mcp.json";
  std::string text = "{\"allowOutputs\": true}";
  text.resize(core::storage::kMaxSettingsBytes + 1, ' ');
  test_support::write_text(file, text);
  auto read = obs_mcp::Config::read_file(file);
  EXPECT_EQ(read.error, file.string() + ": the file is too large");
  EXPECT_EQ(read.config, obs_mcp::Config{});

  text.pop_back();  // at the limit it is read
  test_support::write_text(file, text);
  read = obs_mcp::Config::read_file(file);
  EXPECT_FALSE(read.error) << *read.error;
  EXPECT_TRUE(read.config.allow_outputs);
}

TEST(ObsMcpPage, DefaultsWithoutAFileAndNothingWritten) {
  DataFolder data;
  auto panel = ObsMcpPanel::create_in(data.path(), data.path());
  EXPECT_EQ(panel.current(), (obs_mcp::Config{false, true, false}));
  EXPECT_FALSE(panel.load_error());
  EXPECT_FALSE(panel.has_unsaved_changes());
  test_support::UiHarness ui;
  ui.frames(3, [&] { panel.ui(ui.ctx()); });
  EXPECT_FALSE(std::filesystem::exists(data / "obs-mcp.json"));
  const std::string screen = test_support::screen_text();
  EXPECT_NE(screen.find("Output control"), std::string::npos);
  EXPECT_EQ(screen.find("Could not read settings"), std::string::npos);
  EXPECT_EQ(screen.find("Revert"), std::string::npos);
}

// The snippets start the program the build makes, kivo_obs_mcp beside
// kivo_tools, and the page warns while that file is not there.
TEST(ObsMcpPage, SnippetsAndTheMissingProgramLineNameTheBuiltProgram) {
  DataFolder data;
  test_support::TempDir programs;
  test_support::UiHarness ui(true, ImVec2(2400, 1400));
  {
    auto panel = ObsMcpPanel::create_in(data.path(), programs.path());
    ui.frames(2, [&] { panel.ui(ui.ctx()); });
    const std::string screen = test_support::screen_text();
    EXPECT_NE(screen.find((programs / "kivo_obs_mcp").string() +
                          " is missing. Install with: make build (builds kivo_obs_mcp for the obs-mcp module)"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("claude mcp add kivo-obs -- '" + (programs / "kivo_obs_mcp").string() + "'"),
              std::string::npos)
        << screen;
  }
  test_support::write_text(programs / "kivo_obs_mcp", "");
  auto panel = ObsMcpPanel::create_in(data.path(), programs.path());
  ui.frames(2, [&] { panel.ui(ui.ctx()); });
  EXPECT_EQ(test_support::screen_text().find("is missing"), std::string::npos);
}

TEST(ObsMcpPage, ABrokenFileIsReportedUntilRestartAndReplacedOnSave) {
  DataFolder data;
  data.write("obs-mcp.json", "{ not json");
  auto panel = ObsMcpPanel::create_in(data.path(), std::nullopt);
  ASSERT_TRUE(panel.load_error());
  EXPECT_EQ(panel.load_error()->rfind((data / "obs-mcp.json").string() + ": ", 0), 0u) << *panel.load_error();
  EXPECT_EQ(panel.current(), obs_mcp::Config{});
  test_support::UiHarness ui;
  ui.frame([&] { panel.ui(ui.ctx()); });
  EXPECT_NE(test_support::screen_text().find("Could not read settings: "), std::string::npos);

  // A click on "Removal" writes at once; the message stays.
  ui.frame([&] { panel.ui(ui.ctx()); });
  const auto texts = test_support::screen_texts();
  const auto* removal = test_support::find_text(texts, "Removal");
  ASSERT_NE(removal, nullptr);
  ui.click(ImVec2(removal->pos.x - 12, removal->pos.y + 6), [&] { panel.ui(ui.ctx()); });
  EXPECT_FALSE(panel.current().allow_remove);
  EXPECT_EQ(data.read("obs-mcp.json"),
            "{\n  \"allowOutputs\": false,\n  \"allowRemove\": false,\n  \"allowSecrets\": false\n}\n");
  EXPECT_FALSE(panel.has_unsaved_changes());
  ui.frame([&] { panel.ui(ui.ctx()); });
  const std::string screen = test_support::screen_text();
  EXPECT_NE(screen.find("Could not read settings: "), std::string::npos);
  EXPECT_EQ(screen.find("Revert"), std::string::npos);
  EXPECT_TRUE(obs_mcp::Config::parse(data.read("obs-mcp.json")));
}

// Without obs.json the agent server takes the OBS address and password from
// this file: a click on a permission must not erase them.
TEST(ObsMcpPage, OtherMembersOfTheFileSurviveASave) {
  DataFolder data;
  data.write("obs-mcp.json",
             R"({"url": "ws://10.0.0.2:4455", "allowSecrets": true, "password": "hunter2", "enabled": true, "note": [1]})");
  auto panel = ObsMcpPanel::create_in(data.path(), std::nullopt);
  EXPECT_FALSE(panel.load_error());
  EXPECT_EQ(panel.current(), (obs_mcp::Config{false, true, true}));
  panel.set(Permission::outputs, true);
  EXPECT_EQ(data.read("obs-mcp.json"),
            "{\n  \"allowOutputs\": true,\n  \"allowRemove\": true,\n  \"allowSecrets\": true,\n"
            "  \"url\": \"ws://10.0.0.2:4455\",\n  \"password\": \"hunter2\",\n  \"enabled\": true,\n"
            "  \"note\": [\n    1\n  ]\n}\n");
  EXPECT_EQ(test_support::mode_of(data.path() / "obs-mcp.json"), 0600u) << "it may hold the OBS password";
  auto settings = core::obs_settings::ObsSettings::load_file(data.path());
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->password, "hunter2");
}

TEST(ObsMcpPage, AFailedWriteKeepsTheChoiceUntilSavedOrReverted) {
  DataFolder data;
  auto panel = ObsMcpPanel::create_in(data.path(), std::nullopt);
  // A folder where the file should be: the replacing rename fails.
  std::filesystem::create_directories(data / "obs-mcp.json" / "inside");
  panel.set(Permission::secrets, true);
  EXPECT_TRUE(panel.current().allow_secrets);
  ASSERT_TRUE(panel.save_error());
  EXPECT_TRUE(panel.has_unsaved_changes());
  test_support::UiHarness ui;
  ui.frame([&] { panel.ui(ui.ctx()); });
  ui.frame([&] { panel.ui(ui.ctx()); });
  const std::string screen = test_support::screen_text();
  EXPECT_NE(screen.find("Save"), std::string::npos);
  EXPECT_NE(screen.find("Revert"), std::string::npos);

  panel.revert();
  EXPECT_FALSE(panel.current().allow_secrets);
  EXPECT_FALSE(panel.save_error());
  EXPECT_FALSE(panel.has_unsaved_changes());

  std::filesystem::remove_all(data / "obs-mcp.json");
  panel.set(Permission::secrets, true);
  std::filesystem::create_directories(data / "obs-mcp.json.d");
  EXPECT_FALSE(panel.save_error());
  EXPECT_TRUE(panel.saved().allow_secrets);
}

TEST(ObsMcpPage, ANavigationTargetOpensTheToolList) {
  DataFolder data;
  auto panel = ObsMcpPanel::create_in(data.path(), std::nullopt);
  test_support::UiHarness ui(true, ImVec2(900, 1400));
  auto draw = [&] {
    ui::job::set_current_tool(ui.ctx(), tool_title);
    panel.ui(ui.ctx());
  };
  ui.frame(draw);
  EXPECT_EQ(test_support::screen_text().find("obs_screenshot"), std::string::npos);  // closed at first
  ui::navigation::go_to(ui.ctx(), tool_title, "Tools");
  ui.frames(2, draw);
  const auto texts = test_support::screen_texts();
  float last_y = -1;
  for (const core::mcp::Tool& tool : agent::TOOLS) {
    const auto* name = test_support::find_text(texts, tool.name);
    ASSERT_NE(name, nullptr) << tool.name;
    EXPECT_GT(name->pos.y, last_y) << tool.name;  // catalog order
    last_y = name->pos.y;
    EXPECT_NE(test_support::find_text(texts, tool.title), nullptr) << tool.title;
    EXPECT_FALSE(page_line(tool.name).empty());
  }
  EXPECT_TRUE(page_line("obs_other").empty());
  EXPECT_EQ(test_support::screen_text().find("No tool calls yet."), std::string::npos);  // Activity stays closed
}

TEST(ObsMcpPage, StorageArea) {
  DataFolder data;
  const auto areas = storage_areas_in(data.path());
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_EQ(areas[0].folder, data / "obs-mcp.log");
  EXPECT_EQ(areas[0].id, "obs-mcp-log");
  EXPECT_EQ(areas[0].title, "OBS MCP call log");
  EXPECT_TRUE(areas[0].clearable);
  EXPECT_FALSE(areas[0].removable_entries);
  EXPECT_FALSE(areas[0].offer_clear_old);
}

}  // namespace
}  // namespace obs::panel
