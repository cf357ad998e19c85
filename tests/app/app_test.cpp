// The application object as built at start, and what the catalogue's modules
// answer the shell.
#include "app/app.hpp"

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "app/catalogue.hpp"
#include "obs-mcp/panel/mcp_tab.hpp"
#include "app_support.hpp"
#include "core/obs_settings.hpp"

namespace {

using app::ModuleGroup;

std::vector<std::string> titles(const app::App& app) {
  std::vector<std::string> out;
  for (const auto& module : app.modules) out.emplace_back(module->title());
  return out;
}

TEST(AppObject, HoldsEveryTabInOrderWithItsGroup) {
  app_test::DataFolder data;
  data.write("obs.json", "{}");  // not a first start
  auto app = app_test::make_app(data);
  EXPECT_EQ(titles(*app),
            (std::vector<std::string>{"Social Media Uploader", "YouTube Downloader", "Thumbnailer", "Brand Kit",
                                      "GIF Creator", "Re-encoder", "Voiceover Studio", "Deck", "Titler", "Clips",
                                      "Captions", "Leveler", "Relay", "Chat", "Record", "Effects", "Studio", "OBS MCP",
                                      "Kivo MCP", "Events", "Finish", "Check setup", "Connections", "Settings"}));
  using G = ModuleGroup;
  EXPECT_EQ(app->groups, (std::vector<G>{G::Edit, G::Edit, G::Edit, G::Edit, G::Edit, G::Edit, G::Edit, G::Stream,
                                         G::Stream, G::Edit, G::Edit, G::Edit, G::Stream, G::Stream, G::Stream,
                                         G::Stream, G::Stream, G::Agents, G::Agents, G::Stream, G::Edit, G::Setup,
                                         G::Setup, G::Setup}));
  ASSERT_EQ(app->summaries.size(), 21u);
  std::vector<std::string_view> need_obs;
  for (const auto& summary : app->summaries)
    if (summary.needs_obs) need_obs.push_back(summary.title);
  EXPECT_EQ(need_obs, (std::vector<std::string_view>{"Record", "Effects", "Studio", "OBS MCP"}));
  EXPECT_FALSE(app->wizard);
  EXPECT_EQ(app->selected, 0u);
}

TEST(AppObject, RegistryStartsWithTheFileActionsThenTheEditors) {
  app_test::DataFolder data;
  auto app = app_test::make_app(data);
  const auto prefixes = app->registry->prefixes();
  ASSERT_GE(prefixes.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(prefixes.begin(), prefixes.begin() + 4),
            (std::vector<std::string>{"clips-files/", "captions-files/", "leveler-files/", "finish-files/"}));
  EXPECT_EQ(app->registry->run_control("clips-files/anything").error(), "Choose a recording in Finish");
  EXPECT_EQ(app->registry->run_control("finish-files/run").error(), "Choose a recording in Finish");
  EXPECT_FALSE(app->registry->control_needs_obs("captions-files/burn"));
  // The leveler's actions answer from the start.
  auto presets = app->registry->check_file_action("leveler-files/presets");
  ASSERT_TRUE(presets) << presets.error();
  EXPECT_EQ((*presets)["presets"].size(), 4u);
  // The live OBS status comes after the GIF Creator's editors and before the Re-encoder's.
  auto at = [&](std::string_view prefix) {
    return std::find(prefixes.begin(), prefixes.end(), prefix) - prefixes.begin();
  };
  EXPECT_LT(at("editor-gif-project/"), at("obs-live/"));
  EXPECT_LT(at("obs-live/"), at("editor-reencode/"));
  EXPECT_EQ(app->registry->run_control("obs-live/x").error(), "OBS status is read-only");
  std::vector<std::string> editors;
  for (const auto& target : app->registry->editor_targets()) editors.push_back(target.open_id);
  EXPECT_EQ(editors, (std::vector<std::string>{
                         "editor-social-uploader/open", "editor-thumbnailer-image/open",
                         "editor-thumbnailer-project/open", "editor-gif-creator/open", "editor-gif-project/open",
                         "editor-reencode/open", "editor-reencode-batch/open", "editor-voiceover/open",
                         "editor-clips/open", "editor-captions/open", "editor-leveler/open", "editor-finish/open"}));
  // The offline-work gate asks the registry for live work without keeping it alive.
  std::weak_ptr<core::controls::ControlRegistry> weak = app->registry;
  app.reset();
  EXPECT_TRUE(weak.expired());
}

TEST(AppObject, ServicesReplaceTheStandIns) {
  app_test::DataFolder data;
  struct Live : core::controls::ControlProvider {
    std::string prefix() override { return "obs-live/"; }
    core::Status run_control(std::string_view) override { return core::fail("live"); }
    std::vector<std::string> live_work() override { return {"Streaming"}; }
  };
  struct Record : app::PendingTool {
    Record() : PendingTool(*app::find_entry("Record"), {}) {}
    app::SaveState save_state() const override { return app::SaveState::UnsavedChanges; }
  };
  app::Services services;
  services.obs_live_provider = [] { return std::make_shared<Live>(); };
  services.replace_module = [](std::string_view id) -> std::unique_ptr<app::Module> {
    if (id == "record") return std::make_unique<Record>();
    return nullptr;
  };
  auto app = app_test::make_app(data, std::nullopt, false, services);
  EXPECT_EQ(app->registry->run_control("obs-live/x").error(), "live");
  EXPECT_EQ(core::controls::ControlRegistry::live_work_names(app->registry), (std::vector<std::string>{"Streaming"}));
  EXPECT_EQ(app->modules[*app->find_module("record")]->save_state(), app::SaveState::UnsavedChanges);
  EXPECT_EQ(app->modules[*app->find_module("obs-mcp")]->save_state(), app::SaveState::Clean);
}

TEST(AppObject, FirstTabFromTheCommandLineOrTheLastTab) {
  struct Case {
    std::optional<std::string> tab;
    std::string last_tab;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"clips", "", "Clips"},
      {"settings", "Chat", "Settings"},
      {"KIVO mcp", "", "Kivo MCP"},
      {"social-uploader", "Chat", "Social Media Uploader"},  // module ids are not titles
      {"", "Chat", "Social Media Uploader"},                 // an empty --tab still wins over the last tab
      {std::nullopt, "Chat", "Chat"},
      {std::nullopt, "chat", "Chat"},
      {std::nullopt, "", "Social Media Uploader"},
      {std::nullopt, "Nothing", "Social Media Uploader"},
      {"Clipsx", "", "Social Media Uploader"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tab.value_or("(none)") + " / " + c.last_tab);
    app_test::DataFolder data;
    data.write("navigation.json", "{\"last_tab\": \"" + c.last_tab + "\"}");
    auto app = app_test::make_app(data, c.tab);
    EXPECT_EQ(app->modules[app->selected]->title(), c.expected);
  }
}

TEST(AppObject, SetupWizardOpensWhenOwedOrAsked) {
  {
    app_test::DataFolder data;  // first start, empty folder
    auto app = app_test::make_app(data);
    EXPECT_TRUE(app->wizard);
    EXPECT_EQ(data.read("setup.json"), "{\n  \"finished\": false\n}\n");
    auto again = app_test::make_app(data);  // settings files now exist, the wizard is still owed
    data.write("clips.json", "{}");
    EXPECT_TRUE(app_test::make_app(data)->wizard);
  }
  {
    app_test::DataFolder data;  // owed, but a first tab was named
    auto app = app_test::make_app(data, "Chat");
    EXPECT_FALSE(app->wizard);
    EXPECT_FALSE(std::filesystem::exists(data / "setup.json"));
  }
  {
    app_test::DataFolder data;
    data.write("setup.json", "{\"finished\": true}");
    EXPECT_FALSE(app_test::make_app(data)->wizard);
    EXPECT_TRUE(app_test::make_app(data, std::nullopt, true)->wizard);
    EXPECT_EQ(data.read("setup.json"), "{\"finished\": true}");
  }
}

TEST(Catalogue, AnswersOfEveryModule) {
  app_test::DataFolder data;
  auto app = app_test::make_app(data);
  std::map<std::string, const app::Module*> by_title;
  for (const auto& module : app->modules) by_title[std::string(module->title())] = module.get();

  EXPECT_EQ(by_title["Captions"]->save_hint(), "Settings save automatically. Adding files does not start transcription.");
  EXPECT_EQ(by_title["Chat"]->save_hint(), app::default_save_hint);
  EXPECT_EQ(by_title["Kivo MCP"]->description(), "MCP server that lets AI agents operate kivo-tools and make clips.");

  std::set<std::string> no_toolbar;
  std::vector<std::string> settings_files;
  std::size_t sections = 0;
  for (const auto& module : app->modules) {
    if (!module->show_toolbar()) no_toolbar.insert(std::string(module->title()));
    for (const auto& file : module->settings_files()) settings_files.emplace_back(file.file);
    sections += module->search_sections().size();
    EXPECT_EQ(module->save_state(), app::SaveState::Clean);
    EXPECT_FALSE(module->has_unsaved_changes());
    EXPECT_TRUE(module->background_status().empty());
  }
  // Check setup has its check buttons; Connections shows its strip only with a message or a running job.
  EXPECT_EQ(no_toolbar,
            (std::set<std::string>{"Brand Kit", "Titler", "Effects", "OBS MCP", "Kivo MCP", "Connections", "Settings"}));
  EXPECT_EQ(settings_files.size(), 24u);
  EXPECT_EQ(settings_files.front(), "youtube-downloader.json");
  EXPECT_EQ(settings_files.back(), "finish-presets.json");
  EXPECT_TRUE(by_title["Brand Kit"]->search_sections().empty());
  EXPECT_TRUE(by_title["Check setup"]->search_sections().empty());
  EXPECT_EQ(by_title["Clips"]->search_sections()[3].title, "Reels");
  EXPECT_EQ(by_title["Settings"]->search_sections().size(), 11u);
  EXPECT_EQ(sections, 122u);

  const auto relay = by_title["Relay"]->settings_files();
  ASSERT_EQ(relay.size(), 1u);
  EXPECT_EQ(relay[0].secret_pointers[0], "/destinations/*/key");
  EXPECT_EQ(relay[0].removed_pointers[0], "/ingestKey");

  const auto obs_mcp = by_title["OBS MCP"]->storage_areas();
  ASSERT_EQ(obs_mcp.size(), 1u);
  EXPECT_EQ(obs_mcp[0].id, "obs-mcp-log");
  EXPECT_EQ(obs_mcp[0].folder, data / "obs-mcp.log");
  EXPECT_TRUE(obs_mcp[0].clearable);
  const auto clips = by_title["Clips"]->storage_areas();
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0].folder, data / "cache" / "clips");
  EXPECT_EQ(clips[0].keep[0], "review-history.json");
  EXPECT_TRUE(clips[0].offer_clear_old);
  const auto takes = by_title["Voiceover Studio"]->storage_areas();
  ASSERT_EQ(takes.size(), 2u);
  EXPECT_FALSE(takes[1].clearable);
  EXPECT_EQ(by_title["Re-encoder"]->storage_areas()[0].folder, data / "reencode" / "batches");
  EXPECT_TRUE(by_title["Captions"]->storage_areas()[0].removable_entries);
}

TEST(Catalogue, TitlesMatchIgnoringOnlyAsciiCase) {
  EXPECT_TRUE(app::titles_match("Clips", "cLIPS"));
  EXPECT_FALSE(app::titles_match("Clips", "Clip"));
  EXPECT_FALSE(app::titles_match("Re-encoder", "Re_encoder"));
  EXPECT_FALSE(app::titles_match("\xc3\x89", "\xc3\xa9"));  // É and é differ
}

}  // namespace

TEST(AppObject, TheObsMcpTabAnswersForItselfAndFollowsItsPermissions) {
  app_test::DataFolder data;
  {
    std::ofstream(data / "obs-mcp.json") << R"({"allowOutputs": true})";
  }
  const auto app = app_test::make_app(data);
  const auto index = app->find_title("OBS MCP");
  ASSERT_TRUE(index.has_value());
  auto* tab = dynamic_cast<obs::ObsMcpTab*>(app->modules[*index].get());
  ASSERT_NE(tab, nullptr);

  EXPECT_EQ(tab->description(), "MCP server that lets LLM clients control OBS through obs-websocket.");
  EXPECT_TRUE(tab->needs_obs());
  EXPECT_FALSE(tab->show_toolbar());
  std::vector<std::string_view> sections;
  for (const auto& section : tab->search_sections()) sections.push_back(section.title);
  EXPECT_EQ(sections, (std::vector<std::string_view>{"Permissions", "Clients", "Available tools", "Activity"}));
  ASSERT_EQ(tab->settings_files().size(), 1u);
  EXPECT_EQ(tab->settings_files()[0].file, "obs-mcp.json");
  const auto areas = tab->storage_areas();
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_EQ(areas[0].id, "obs-mcp-log");
  EXPECT_EQ(areas[0].title, "OBS MCP call log");
  EXPECT_EQ(areas[0].folder, data / "obs-mcp.log");
  EXPECT_EQ(app->groups[*index], app::ModuleGroup::Agents);

  // The permissions were read from the data folder; nothing is unsaved yet.
  EXPECT_TRUE(tab->page().current().allow_outputs);
  EXPECT_EQ(tab->save_state(), app::SaveState::Clean);
}
