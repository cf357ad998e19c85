#include "app/shell_pages.hpp"
#include "app/account_jobs.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

TEST(ConnectionsPage, ADamagedIdentifiersFileIsShownAndReplacedOnlyWhenConfirmed) {
  test_support::DataFolder data;
  const std::string damaged = "{\"twitch\": 5}";
  data.write("clients.json", damaged);
  app::connections::ConnectionsPage page(data.path(), std::make_shared<core::controls::ControlRegistry>());
  ASSERT_TRUE(page.identifiers_error);
  EXPECT_NE(page.identifiers_error->find("clients.json"), std::string::npos) << *page.identifiers_error;
  EXPECT_TRUE(page.identifiers.twitch.empty());

  page.identifiers.twitch = "public-id";
  page.save_identifiers(false);
  EXPECT_EQ(data.read("clients.json"), damaged);
  ASSERT_TRUE(page.identifiers_error);

  page.save_identifiers(true);  // the user confirmed the replacement
  EXPECT_FALSE(page.identifiers_error);
  EXPECT_NE(data.read("clients.json").find("public-id"), std::string::npos);
  ASSERT_TRUE(page.message);
  EXPECT_FALSE(page.message->error) << page.message->text;

  // A file that reads is saved without asking.
  page.identifiers.youtube = "yt-id";
  page.save_identifiers(false);
  EXPECT_NE(data.read("clients.json").find("yt-id"), std::string::npos);
}

}  // namespace

namespace {

// A provider of one account that answers every action as told.
class Accounts : public core::controls::ControlProvider {
 public:
  std::string prefix() override { return "twitch."; }
  core::Status run_control(std::string_view) override { return {}; }
  core::Result<std::string> connect(std::string_view, core::controls::ConnectMode mode,
                                    const std::shared_ptr<core::blocking::JobState>&,
                                    const core::blocking::CancelToken&) override {
    if (mode == core::controls::ConnectMode::disconnect) return core::fail("The provider refused");
    return std::string("Connected as someone");
  }
};

TEST(AccountJobs, AnswersRefusalsAndMissingProviders) {
  core::controls::ControlRegistry registry;
  registry.register_provider(std::make_shared<Accounts>());
  core::blocking::CancelToken cancel;
  struct Case {
    std::string id;
    core::controls::ConnectMode mode;
    std::string answer;  // "!" before a refusal
  };
  const Case cases[] = {
      {"twitch.account", core::controls::ConnectMode::sign_in, "Connected as someone"},
      {"twitch.account", core::controls::ConnectMode::disconnect, "!The provider refused"},
  };
  for (const Case& c : cases) {
    auto job = core::blocking::JobState::create();
    auto done = app::connections::run_account_action(registry, c.id, c.mode,
                                                     app::connections::action_progress(c.mode), job, cancel);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->id, c.id);
    if (c.answer.starts_with('!')) {
      ASSERT_FALSE(done->answer);
      EXPECT_EQ(done->answer.error(), c.answer.substr(1));
      EXPECT_EQ(job->detail(), c.answer.substr(1));  // the job ends failed with it
    } else {
      EXPECT_EQ(done->answer, c.answer);
    }
  }
  auto job = core::blocking::JobState::create();
  auto missing = app::connections::run_account_action(registry, "kick.account", core::controls::ConnectMode::check,
                                                      "Checking the account", job, cancel);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Missing connection module");
  EXPECT_EQ(app::connections::action_title(core::controls::ConnectMode::sign_in), "Connect account");
}

}  // namespace
