#include "chat/panel/chat_tab.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/ui/harness.hpp"
#include "support/ui/screen_text.hpp"

namespace chat::tab {
namespace {

using test_support::DataFolder;

struct Fixture {
  DataFolder data;
  std::shared_ptr<core::controls::ControlRegistry> registry = std::make_shared<core::controls::ControlRegistry>();
  std::unique_ptr<ChatTab> make() {
    return std::make_unique<ChatTab>(data.path(), core::controls::RegistryHandle{registry, nullptr},
                                     std::make_shared<core::obs_settings::ObsUse>(false));
  }
};

TEST(ChatTab, ThePageTokenIsSavedAtOnceAndKeptOverRestarts) {
  Fixture f;
  auto tab = f.make();
  EXPECT_FALSE(tab->notice());
  EXPECT_FALSE(tab->has_unsaved_changes());
  EXPECT_EQ(tab->settings().token.size(), 64u);
  // Written at once: OBS addresses made from the token survive a restart.
  auto stored = Config::load(f.data.path());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->token, tab->settings().token);
  auto again = f.make();
  EXPECT_EQ(again->settings().token, tab->settings().token);

  // A token-less file that checks out gets one as well; an invalid one is left for the user.
  Config old;
  old.font_size = 20;
  f.data.write("chat.json", old.to_text());
  EXPECT_EQ(Config::load(f.data.path())->token, "");
  auto third = f.make();
  EXPECT_EQ(Config::load(f.data.path())->token, third->settings().token);
  EXPECT_EQ(Config::load(f.data.path())->font_size, 20u);
  old.font_size = 200;
  f.data.write("chat.json", old.to_text());
  auto fourth = f.make();
  EXPECT_EQ(Config::load(f.data.path())->token, "");
  EXPECT_EQ(fourth->settings().token.size(), 64u);
  EXPECT_FALSE(fourth->has_unsaved_changes());
}

TEST(ChatTab, ABrokenFileOpensWithDefaultsAndItsErrorUntouched) {
  Fixture f;
  f.data.write("chat.json", "{ not json");
  auto tab = f.make();
  ASSERT_TRUE(tab->notice());
  EXPECT_EQ(tab->notice()->rfind((f.data / "chat.json").string() + ": ", 0), 0u) << *tab->notice();
  EXPECT_EQ(f.data.read("chat.json"), "{ not json");
  EXPECT_EQ(tab->settings().font_size, 18u);
}

TEST(ChatTab, BackupsLeaveTheTokenOutAndCheckValues) {
  Fixture f;
  auto tab = f.make();
  const auto files = tab->settings_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].file, "chat.json");
  ASSERT_EQ(files[0].removed_pointers.size(), 1u);
  EXPECT_EQ(files[0].removed_pointers[0], "/token");
  EXPECT_FALSE(tab->validate_settings("chat.json", nlohmann::json::parse(R"({"fontSize": 20})")));
  EXPECT_TRUE(tab->validate_settings("chat.json", nlohmann::json::parse(R"({"fontSize": "20"})")));
}

TEST(ChatTab, ProvidersAreRegisteredAndAnswerAsTheChatTool) {
  Fixture f;
  auto tab = f.make();
  EXPECT_EQ(f.registry->run_control("chat/restart").error(), "Unknown Chat control");
  EXPECT_EQ(f.registry->run_control("chat-accounts/twitch").error(), "Use Connections to authorize accounts");
  auto accounts = f.registry->find_provider("chat-accounts/");
  ASSERT_TRUE(accounts);
  Config with_kick;
  with_kick.token = tab->settings().token;
  with_kick.sources = {{Platform::kick, "kicker", "myapp", false}};
  f.data.write("chat.json", with_kick.to_text());
  const auto list = accounts->connections();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "chat-accounts/twitch");
  EXPECT_EQ(list[1].label, "Chat YouTube");
  EXPECT_EQ(list[2].client_id, "myapp");
  EXPECT_FALSE(list[2].connected);
  auto job = core::blocking::JobState::create();
  core::blocking::CancelToken token;
  EXPECT_EQ(accounts->connect("chat-accounts/Twitch", core::controls::ConnectMode::check, job, token).error(),
            "Unknown account");
}

TEST(ChatTab, ContrastOfTheLookFollowsWcag) {
  EXPECT_NEAR(relative_luminance(*parse_hex_color("#202020")), 0.014443844, 1e-6);
  const auto dark = *parse_hex_color("#202020");
  const auto white = *parse_hex_color("#FFFFFF");
  const auto ink = *parse_hex_color("#293e47");
  EXPECT_LT(contrast_ratio(ink, dark), 3.0);
  EXPECT_GE(contrast_ratio(ink, white), 3.0);
  EXPECT_DOUBLE_EQ(contrast_ratio(white, white), 1.0);
  for (std::string_view bad : {"ffffff", "#fffff", "#fffffff", "#ggggggg", "#12345g"}) {
    EXPECT_FALSE(parse_hex_color(bad)) << bad;
  }
}

TEST(ChatTab, SaveChecksWritesAndRevertRestores) {
  Fixture f;
  auto tab = f.make();
  tab->settings().text_color = "293e47";
  EXPECT_TRUE(tab->has_unsaved_changes());
  const std::string before = f.data.read("chat.json");
  EXPECT_FALSE(tab->save_settings_file());
  EXPECT_EQ(tab->notice(), "Text color must be a hex color such as #293e47");
  EXPECT_EQ(f.data.read("chat.json"), before);
  tab->revert();
  EXPECT_FALSE(tab->has_unsaved_changes());

  tab->settings().phrases = {"spam link"};
  EXPECT_TRUE(tab->save_settings_file());
  EXPECT_FALSE(tab->notice());
  EXPECT_EQ(Config::load(f.data.path())->phrases, std::vector<std::string>{"spam link"});
  EXPECT_FALSE(tab->has_unsaved_changes());
}

TEST(ChatTab, DrawnPageAddsChannelsAndStartsAndStopsChat) {
  Fixture f;
  auto tab = f.make();
  tab->settings().listen = "127.0.0.1:0";
  test_support::UiHarness ui(true, ImVec2(1000, 900));
  const auto draw = [&] {
    tab->toolbar_ui(ui.ctx());
    tab->ui(ui.ctx());
  };
  ui.frames(3, draw);
  auto texts = test_support::screen_texts();
  const auto* add = test_support::find_text(texts, "Add channel");
  ASSERT_NE(add, nullptr) << test_support::screen_text();
  ui.click(ImVec2(add->pos.x + 4, add->pos.y + 4), draw);
  ASSERT_EQ(tab->settings().sources.size(), 1u);
  EXPECT_EQ(tab->settings().sources[0], (Source{Platform::twitch, "", "", true}));
  ui.frames(2, draw);
  EXPECT_NE(test_support::screen_text().find("Unsaved changes"), std::string::npos);

  // An enabled Twitch channel without a name: Save and start refuses and starts nothing.
  texts = test_support::screen_texts();
  const auto* start = test_support::find_text(texts, "Save and start");
  ASSERT_NE(start, nullptr);
  ui.click(ImVec2(start->pos.x + 4, start->pos.y + 4), draw);
  EXPECT_EQ(tab->notice(), "Twitch: enter the channel name as it appears in its URL");
  EXPECT_FALSE(tab->service()->status());

  // Disabled, it is kept; now chat starts with no channel to read.
  tab->settings().sources[0].enabled = false;
  ui.frames(2, draw);
  texts = test_support::screen_texts();
  start = test_support::find_text(texts, "Save and start");
  ASSERT_NE(start, nullptr);
  ui.click(ImVec2(start->pos.x + 4, start->pos.y + 4), draw);
  ASSERT_TRUE(test_support::eventually([&] {
    ui.frame(draw);
    return tab->service()->status().has_value() && !tab->job_running();
  })) << "waited for chat to start: " << tab->notice().value_or("");
  EXPECT_FALSE(tab->notice());
  ASSERT_EQ(tab->background_status().size(), 1u);
  EXPECT_EQ(tab->background_status()[0].title, "Chat server");

  // Closing the window stops it through the tab's job.
  tab->shutdown(ui.ctx());
  ASSERT_TRUE(test_support::eventually([&] {
    ui.frame(draw);
    return !tab->service()->status() && !tab->job_running();
  })) << "waited for chat to stop";
  EXPECT_TRUE(tab->background_status().empty());
}

TEST(ChatTab, SavingWhileRunningMarksARestartOnlyForFieldsOutsideTheLook) {
  Fixture f;
  auto tab = f.make();
  tab->settings().listen = "127.0.0.1:0";
  ASSERT_TRUE(tab->save_settings_file());
  ASSERT_TRUE(tab->service()->start(tab->saved()));
  tab->settings().text_color = "#000000";
  tab->save();
  EXPECT_FALSE(tab->restart_mark());
  tab->settings().phrases = {"other"};
  tab->save();
  EXPECT_TRUE(tab->restart_mark());
  tab->service()->stop();
  test_support::UiHarness ui;
  ui.frame([&] { tab->toolbar_ui(ui.ctx()); });
  EXPECT_FALSE(tab->restart_mark());
}

TEST(ChatTab, OverlaySetupCopiesThePageAddressWithItsToken) {
  Fixture f;
  auto tab = f.make();
  tab->settings().listen = "127.0.0.1:0";
  ASSERT_TRUE(tab->save_settings_file());
  test_support::UiHarness ui(true, ImVec2(1000, 1400));
  const auto draw = [&] { tab->ui(ui.ctx()); };
  ui.frames(2, draw);
  auto texts = test_support::screen_texts();
  const auto* header = test_support::find_text(texts, "Overlay setup");
  ASSERT_NE(header, nullptr);
  ui.click(ImVec2(header->pos.x + 4, header->pos.y + 4), draw);
  ui.frames(2, draw);
  EXPECT_NE(test_support::screen_text().find("Start Chat to get the addresses."), std::string::npos);

  ASSERT_TRUE(tab->service()->start(tab->saved()));
  ui.frames(2, draw);
  texts = test_support::screen_texts();
  const auto* copy = test_support::find_text(texts, "Copy URL");
  ASSERT_NE(copy, nullptr) << test_support::screen_text();
  ui.click(ImVec2(copy->pos.x + 4, copy->pos.y + 4), draw);
  EXPECT_EQ(ui.ctx().last_copied(),
            "http://" + *tab->service()->status() + "/overlay#token=" + tab->saved().token);
  // The address itself is never on screen.
  EXPECT_EQ(test_support::screen_text().find(tab->saved().token), std::string::npos);
  tab->service()->stop();
}

TEST(ChatTab, TheSendFormSendsOnEnterAndKeepsTheTextUntilSent) {
  Fixture f;
  // The channel's reader never gets through (its sign-in check goes to a
  // closed port), so a send ends with "This channel has not connected".
  test_support::ScopedEnv token("KIVO_TOOLS_TWITCH_TOKEN", "tab-token");
  test_support::ScopedEnv map("KIVO_TEST_CONNECT_TO", "id.twitch.tv:443:127.0.0.1:9");
  auto tab = f.make();
  tab->settings().listen = "127.0.0.1:0";
  tab->settings().sources = {{Platform::twitch, "chan", "cid", true}, {Platform::kick, "off", "", false}};
  ASSERT_TRUE(tab->save_settings_file());
  test_support::UiHarness ui(true, ImVec2(1000, 900));
  const auto draw = [&] { tab->ui(ui.ctx()); };
  ui.frames(2, draw);
  EXPECT_EQ(test_support::screen_text().find("Sends a message to one channel"), std::string::npos);  // stopped: no form

  ASSERT_TRUE(tab->service()->start(tab->saved()));
  ui.frames(2, draw);
  auto texts = test_support::screen_texts();
  const auto* field = test_support::find_text(texts, "Message");
  ASSERT_NE(field, nullptr) << test_support::screen_text();
  ui.click(ImVec2(field->pos.x + 4, field->pos.y + 4), draw);
  ui.type_text("   ");
  ui.frame(draw);
  ui.press_key(257 /* Enter */, draw);
  EXPECT_FALSE(tab->job_running());  // blank: nothing to send
  EXPECT_FALSE(tab->notice());

  ui.click(ImVec2(field->pos.x + 4, field->pos.y + 4), draw);
  ui.type_text("hello");
  ui.frame(draw);
  ui.press_key(257 /* Enter */, draw);
  ASSERT_TRUE(test_support::eventually([&] {
    ui.frame(draw);
    return !tab->job_running() && tab->notice().has_value();
  })) << "waited for the send job to end";
  EXPECT_EQ(tab->notice(), "This channel has not connected");
  EXPECT_EQ(std::string(core::text::trim(tab->unsent())), "hello");  // kept: it was not sent
  tab->service()->stop();
}

}  // namespace
}  // namespace chat::tab
