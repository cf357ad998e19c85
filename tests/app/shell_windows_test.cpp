// The shell's backup, restore and support report windows driven through the
// window as the user would: buttons clicked, files chosen through a stand-in
// chooser.
#include "app/shell_windows.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/shell.hpp"
#include "app_support.hpp"
#include "support/ui/harness.hpp"
#include "support/ui/screen_text.hpp"
#include "ui/file_dialogs.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::DataFolder;

struct Windows : ::testing::Test {
  DataFolder data;
  test_support::TempDir elsewhere;
  std::unique_ptr<app::App> app;
  test_support::UiHarness harness{true, ImVec2(1100, 1400)};
  app_test::FakeHost host;
  std::vector<std::string> chooser_titles;
  fs::path answer;

  void SetUp() override {
    data.write("setup.json", "{\"finished\": true}");
    data.write("obs.json", R"({"enabled": false, "url": "ws://127.0.0.1:4455", "password": "seeded-obs-pass"})");
    data.write("chat.json", R"({"token": "seeded-chat-token", "channel": "mine"})");
    app = app_test::make_app(data, "Settings");
    harness.ctx().dialogs()->set_backend([this](const platform::dialogs::Request& request) {
      chooser_titles.push_back(request.title);
      return std::optional<std::vector<std::string>>({answer.string()});
    });
    frame();
  }
  void frame() {
    harness.frame([&] { app->update(harness.ctx(), host); });
  }
  // Frames until `done` holds, for at most 30 s.
  template <class Pred>
  bool frames_until(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      frame();
      if (done()) return true;
    }
    return done();
  }
  // Clicks the button whose label is `label` on the last frame's screen.
  void click(std::string_view label) {
    const auto texts = test_support::screen_texts();
    const auto* text = test_support::find_text(texts, label);
    ASSERT_TRUE(text) << label << "\n" << test_support::screen_text();
    harness.click(ImVec2(text->pos.x + 4, text->pos.y + 6), [&] { app->update(harness.ctx(), host); });
  }
  bool on_screen(std::string_view text) {
    return test_support::find_text(test_support::screen_texts(), text) != nullptr;
  }
};

TEST_F(Windows, ABackupIsSavedThroughTheChooserAndRestoredFromIt) {
  app::shell::request_page_action(harness.ctx(), "open-backup");
  ASSERT_TRUE(frames_until([&] { return on_screen("Save backup..."); }));
  answer = elsewhere / "mine.kivosettings";
  click("Save backup...");
  ASSERT_TRUE(frames_until([&] { return on_screen("Saved " + answer.string()); })) << test_support::screen_text();
  ASSERT_EQ(chooser_titles, std::vector<std::string>{"Save settings backup"});
  const std::string backup = test_support::read_text(answer);
  EXPECT_NE(backup.find("\"channel\": \"mine\""), std::string::npos);
  for (const char* secret : {"seeded-obs-pass", "seeded-chat-token"}) EXPECT_EQ(backup.find(secret), std::string::npos);
  app->backup_dialogs->backup_open = false;

  // Restoring it: the chat channel changed since.
  data.write("chat.json", R"({"token": "seeded-chat-token", "channel": "other"})");
  app::shell::request_page_action(harness.ctx(), "open-restore");
  ASSERT_TRUE(frames_until([&] { return on_screen("Choose backup file..."); }));
  click("Choose backup file...");
  ASSERT_TRUE(frames_until([&] { return on_screen("Restore 1 files"); })) << test_support::screen_text();
  click("Restore 1 files");
  ASSERT_TRUE(frames_until([&] { return app->backup_dialogs->staged; })) << test_support::screen_text();
  EXPECT_TRUE(fs::exists(data / "restore-pending" / "manifest.json"));

  // The next start applies it and keeps this computer's overlay token.
  auto notice = app::backup::apply_staged_restore(data.path(), "2026-01-01-000000");
  ASSERT_TRUE(notice && notice->ok) << (notice ? notice->text : "no notice");
  EXPECT_NE(data.read("chat.json").find("\"channel\": \"mine\""), std::string::npos);
  EXPECT_NE(data.read("chat.json").find("seeded-chat-token"), std::string::npos);
}

TEST_F(Windows, TheSupportReportIsSavedThroughTheChooserWithoutSecrets) {
  app::shell::request_page_action(harness.ctx(), "open-report");
  ASSERT_TRUE(frames_until([&] { return on_screen("Save as..."); })) << test_support::screen_text();
  answer = elsewhere / "report.txt";
  click("Save as...");
  ASSERT_TRUE(frames_until([&] { return fs::exists(answer); })) << test_support::screen_text();
  EXPECT_EQ(chooser_titles, std::vector<std::string>{"Save support report"});
  const std::string report = test_support::read_text(answer);
  EXPECT_TRUE(report.starts_with("kivo-tools support report\n")) << report;
  EXPECT_NE(report.find("\nOBS: "), std::string::npos) << report;
  for (const char* secret : {"seeded-obs-pass", "seeded-chat-token"}) EXPECT_EQ(report.find(secret), std::string::npos);
}

TEST_F(Windows, TheStartsRestoreNoticeIsShownOnce) {
  app::backup::put_restore_notice({true, "Restored 2 settings files. The earlier files are in /x."});
  auto again = app_test::make_app(data, "Settings");
  harness.frame([&] { again->update(harness.ctx(), host); });
  harness.frame([&] { again->update(harness.ctx(), host); });
  EXPECT_TRUE(on_screen("Restored 2 settings files.")) << test_support::screen_text();
  EXPECT_FALSE(app::backup::take_restore_notice());
}

}  // namespace
