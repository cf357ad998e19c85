#include "app/wizard.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/shell_pages.hpp"
#include "app_support.hpp"
#include "support/ui/harness.hpp"
#include "support/ui/screen_text.hpp"

namespace {

using app::setup::WizardStep;
using W = WizardStep;

std::vector<app::ModuleSummary> tools_with(std::vector<std::string_view> titles) {
  std::vector<app::ModuleSummary> out;
  for (std::string_view title : titles) out.push_back({title, "", false, true});
  return out;
}

TEST(WizardSteps, FollowTheAnswerTheTaskAndTheTools) {
  struct Case {
    bool obs;
    std::optional<app::setup::SetupTask> task;
    std::vector<std::string_view> tools;
    std::vector<W> steps;
  };
  const auto all = std::vector<std::string_view>{"Deck", "Clips", "Effects", "Social Media Uploader"};
  const Case cases[] = {
      {true, std::nullopt, all, {W::welcome, W::obs, W::ffmpeg, W::checks}},
      {false, std::nullopt, all, {W::welcome, W::ffmpeg, W::checks}},
      {true, app::setup::task_deck, all, {W::welcome, W::obs, W::checks}},
      {true, app::setup::task_clips, all, {W::welcome, W::ffmpeg, W::checks}},
      {true, app::setup::task_relay, all, {W::welcome, W::obs, W::ffmpeg, W::checks}},
      {true, app::setup::task_social, all, {W::welcome, W::checks}},
      {true, std::nullopt, {"Social Media Uploader"}, {W::welcome, W::checks}},
      {true, std::nullopt, {"Kivo MCP"}, {W::welcome, W::obs, W::checks}},
      {true, std::nullopt, {}, {W::welcome, W::checks}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::setup::wizard_steps(c.obs, c.task, tools_with(c.tools)), c.steps)
        << c.obs << " " << (c.task ? int(*c.task) : -1) << " " << c.tools.size();
  }
  const std::vector<W> steps{W::welcome, W::obs, W::ffmpeg, W::checks};
  EXPECT_EQ(app::setup::step_header(steps, 0), std::nullopt);
  EXPECT_EQ(app::setup::step_header(steps, 1), "Step 1 of 2");
  EXPECT_EQ(app::setup::step_header(steps, 2), "Step 2 of 2");
  EXPECT_EQ(app::setup::step_header(steps, 3), std::nullopt);
  EXPECT_EQ(app::setup::step_header({W::welcome, W::ffmpeg, W::checks}, 1), "Step 1 of 1");

  EXPECT_EQ(app::setup::ffmpeg_tool_names(tools_with({"Deck", "Clips"})), "Clips");
  EXPECT_EQ(app::setup::ffmpeg_tool_names(tools_with({"Clips", "Deck", "Relay"})), "Clips and Relay");
  EXPECT_EQ(app::setup::ffmpeg_tool_names(tools_with({"Clips", "Relay", "Captions"})), "Clips, Relay and Captions");
}

TEST(WizardSteps, TheObsAnswerIsSavedAtOnceAndDropsTasksThatNeedObs) {
  app_test::DataFolder data;
  auto use = std::make_shared<core::obs_settings::ObsUse>(true);
  app::setup::SetupWizard wizard(data.path(), use, tools_with({"Deck", "Clips", "Effects"}));
  EXPECT_TRUE(wizard.uses_obs());
  wizard.task = app::setup::task_effects;
  wizard.answer_obs(false);
  EXPECT_FALSE(wizard.uses_obs());
  EXPECT_FALSE(use->in_use());
  EXPECT_FALSE(wizard.task);
  EXPECT_NE(data.read("obs.json").find("\"enabled\": false"), std::string::npos) << data.read("obs.json");
  EXPECT_EQ(wizard.steps(), (std::vector<W>{W::welcome, W::ffmpeg, W::checks}));

  // A new wizard takes the saved answer.
  app::setup::SetupWizard again(data.path(), use, tools_with({"Deck"}));
  EXPECT_FALSE(again.uses_obs());

  // A failed save keeps the answer and says why.
  app_test::DataFolder broken;
  std::filesystem::create_directory(broken / "obs.json");
  app::setup::SetupWizard refused(broken.path(), use, tools_with({"Deck"}));
  refused.answer_obs(false);
  EXPECT_TRUE(refused.uses_obs());
  EXPECT_TRUE(refused.obs_answer_error);
}

TEST(WizardSteps, WalkingThroughToTheTaskChecks) {
  app_test::DataFolder data;
  auto app = app_test::make_app(data);
  ASSERT_TRUE(app->wizard);
  test_support::UiHarness harness{true, ImVec2(1100, 900)};
  harness.set_bare(true);  // the window's own root takes the pointer, as in the program
  app_test::FakeHost host;
  auto frame = [&] { harness.frame([&] { app->update(harness.ctx(), host); }); };
  auto click = [&](std::string_view label) {
    const auto texts = test_support::screen_texts();
    const auto* text = test_support::find_text(texts, label);
    ASSERT_TRUE(text) << label << "\n" << test_support::screen_text();
    harness.click(ImVec2(text->pos.x + 4, text->pos.y + 6), [&] { app->update(harness.ctx(), host); });
  };
  frame();
  frame();
  EXPECT_TRUE(test_support::find_text(test_support::screen_texts(), "Do you use OBS Studio?"));
  click("Finish vertical clips");
  frame();
  EXPECT_EQ(app->wizard->task, app::setup::task_clips);
  click("Start");
  frame();
  EXPECT_EQ(app->wizard->current(), W::ffmpeg);
  EXPECT_TRUE(test_support::find_text(test_support::screen_texts(), "Step 1 of 1")) << test_support::screen_text();
  click("Back");
  frame();
  EXPECT_EQ(app->wizard->current(), W::welcome);
  click("Start");
  frame();
  click("Skip for now");
  frame();
  ASSERT_EQ(app->wizard->current(), W::checks);
  EXPECT_TRUE(test_support::find_text(test_support::screen_texts(), "Open Clips"));
  click("Run task checks");
  frame();
  EXPECT_FALSE(app->wizard);
  EXPECT_EQ(app->modules[app->selected]->title(), "Check setup");
  EXPECT_EQ(data.read("setup.json"), "{\n  \"finished\": true\n}\n");

  // The Check setup page takes the task and runs its checks.
  frame();
  auto& page = dynamic_cast<app::setup::CheckSetupPage&>(*app->modules[app->selected]);
  EXPECT_EQ(page.selected, app::setup::task_clips);
  EXPECT_TRUE(page.running());
  page.cancel();
}

}  // namespace
