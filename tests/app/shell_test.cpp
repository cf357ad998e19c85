// The shell's per-frame decisions, drawn headless: the status strip's counts,
// favourites, the Activity window and file requests handed to editors.
#include <thread>

#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/shell_parts.hpp"
#include "app/tools.hpp"
#include "app_support.hpp"
#include "core/obs_settings.hpp"
#include "support/ui/harness.hpp"
#include "support/ui/screen_text.hpp"
#include "ui/file_dialogs.hpp"
#include "ui/job.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Shell {
  Shell() {
    data.write("setup.json", "{\"finished\": true}");
    app = app_test::make_app(data);
    harness.set_bare(true);
  }
  void frame() {
    harness.frame([&] { app->update(harness.ctx(), host); });
  }
  // Frames until `done` holds (jobs finish on their own threads).
  void frames_until(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
      frame();
      std::this_thread::sleep_for(2ms);
    }
    frame();
    frame();
  }
  bool shows(std::string_view text) { return test_support::find_text(test_support::screen_texts(), text) != nullptr; }
  void click(std::string_view text) {
    const auto texts = test_support::screen_texts();
    const auto* found = test_support::find_text(texts, text);
    ASSERT_TRUE(found) << text << "\n" << test_support::screen_text();
    const ImVec2 at(found->pos.x + 4, found->pos.y + 6);
    harness.mouse_move(at);
    frame();
    harness.click(at, [&] { app->update(harness.ctx(), host); });
    frame();
  }
  void drop(std::vector<std::string> paths) { harness.ctx().set_dropped_files(std::move(paths)); }

  app_test::DataFolder data;
  test_support::UiHarness harness{true, ImVec2(1100, 800)};
  app_test::FakeHost host;
  std::unique_ptr<app::App> app;
};

TEST(StatusStrip, ActivityCountsQuietJobsOnlyOnceTheyRunLong) {
  Shell s;
  std::atomic<bool> release{false};
  auto wait = [&](const core::blocking::CancelToken&) -> core::Status {
    while (!release.load()) std::this_thread::sleep_for(2ms);
    return {};
  };
  ui::job::JobHandle<void> quiet("Quiet check");
  quiet.set_quiet(true);
  ui::job::spawn(quiet, s.harness.ctx(), wait);
  s.frames_until([&] { return s.app->workspace->loaded; });
  EXPECT_TRUE(s.shows("Activity (0 active)"));
  ui::job::JobHandle<void> loud("Export clip");
  loud.set_tool("Clips");
  ui::job::spawn(loud, s.harness.ctx(), wait);
  s.frame();
  EXPECT_TRUE(s.shows("Activity (1 active)")) << test_support::screen_text();
  EXPECT_TRUE(s.shows("Clips: 0%"));  // the newest running job on the strip
  release = true;
  s.frames_until([&] { return !loud.is_running() && !quiet.is_running(); });

  ui::job::JobHandle<void> failing("Render");
  failing.set_tool("Clips");
  ui::job::spawn(failing, s.harness.ctx(), [](const core::blocking::CancelToken&) -> core::Status {
    return core::fail("Disk is full");
  });
  s.frames_until([&] { return !failing.is_running(); });
  EXPECT_TRUE(s.shows("Activity (0 active, 1 failed)"));
  s.click("Activity (0 active, 1 failed)");
  EXPECT_TRUE(s.app->shell.activity_open);
  s.frame();
  EXPECT_TRUE(s.shows("Clips: Render"));
  EXPECT_TRUE(s.shows("Disk is full"));
  EXPECT_TRUE(s.shows("Activity (0 active)"));  // seen once the Activity window showed it
}

TEST(StatusStrip, RunningJobTextWithTimeLeft) {
  auto state = core::blocking::JobState::create();
  state->set_progress(0.4f, "Scanning");
  auto entry = std::make_shared<ui::job::JobEntry>(ui::job::JobEntry::Init{
      "Clips", "Scan", state, {}, std::make_shared<std::atomic<bool>>(true), 1, false});
  EXPECT_EQ(app::shell::running_job_text({entry}), "Clips: Scanning 40%");
  state->set_progress(0.0f, "Waiting");
  EXPECT_EQ(app::shell::running_job_text({entry}), "Clips: Waiting");
  state->set_progress(0.5f, "");
  EXPECT_EQ(app::shell::running_job_text({entry}), "Clips: 50%");
  entry->running->store(false);
  EXPECT_FALSE(app::shell::running_job_text({entry}));
}

TEST(StatusStrip, FavouritesFollowTabOrderAndAreSaved) {
  Shell s;
  s.app->selected = *s.app->find_title("Record");
  s.frames_until([&] { return s.app->workspace->loaded; });
  s.click("Favorite tab");
  EXPECT_EQ(app::navigation::load_file(s.data / "navigation.json").favorites, (std::vector<std::string>{"Record"}));
  s.app->selected = *s.app->find_title("Deck");
  s.frame();
  s.click("Favorite tab");
  EXPECT_EQ(s.app->shell.navigation.favorites, (std::vector<std::string>{"Record", "Deck"}));
  const auto texts = test_support::screen_texts();
  const auto* row = test_support::find_text(texts, "Favorites:");
  ASSERT_TRUE(row);
  // Deck comes before Record in tab order, whatever the order they were added in.
  const auto* deck = test_support::text_within(texts, ImVec2(row->pos.x + 60, row->pos.y - 2), ImVec2(400, row->pos.y + 4));
  ASSERT_TRUE(deck);
  EXPECT_EQ(deck->text.substr(0, 4), "Deck");

  s.app->obs_use->set(false);  // Record hides, from the favourites too
  s.frame();
  s.frame();
  EXPECT_FALSE(s.shows("Record"));
  EXPECT_TRUE(s.shows("Unfavorite tab"));
  s.click("Unfavorite tab");
  EXPECT_EQ(app::navigation::load_file(s.data / "navigation.json").favorites, (std::vector<std::string>{"Record"}));
}

TEST(StatusStrip, WorkloadModeReachesTheGate) {
  Shell s;
  s.app->shell.navigation.workload = app::navigation::Workload::Streaming;
  s.frame();
  EXPECT_TRUE(s.app->gate->is_streaming());
  EXPECT_TRUE(s.shows("Streaming: hold offline work"));
}

TEST(FileRequests, DroppedFilesAreOfferedToTheEditorsThatTakeThem) {
  Shell s;
  s.frames_until([&] { return s.app->workspace->loaded; });
  test_support::TempDir files;
  for (const char* name : {"a.mp4", "B.MP4", "c.gif", "notes.xyz"}) test_support::write_text(files / name, "x");
  s.drop({(files / "a.mp4").string(), (files / "B.MP4").string(), (files / "c.gif").string(),
          (files / "notes.xyz").string()});
  s.frames_until([&] { return !s.app->workspace->request_files.empty(); });
  EXPECT_TRUE(s.shows("Select files and choose a destination. Processing does not start."));
  EXPECT_TRUE(s.shows("Clips: Make clips (2 of 4)"));
  EXPECT_TRUE(s.shows("Re-encoder: Convert media (2 of 4)"));
  EXPECT_TRUE(s.shows("Social Media Uploader: Prepare social upload (3 of 4)"));
  EXPECT_TRUE(s.shows("Select one file for this editor."));
  EXPECT_TRUE(s.shows("No installed editor accepts this file type."));

  // Deselect all but one video and hand it to Clips: its tab opens with the file.
  s.app->workspace->selection = {files / "a.mp4"};
  s.frame();
  EXPECT_TRUE(s.shows("Clips: Make clips (1 of 1)"));
  s.click("Clips: Make clips (1 of 1)");
  s.frames_until([&] { return !s.app->workspace->request_pending; });
  EXPECT_EQ(s.app->modules[s.app->selected]->title(), "Clips");
  auto* clips = dynamic_cast<app::CatalogueTool*>(s.app->modules[s.app->selected].get());
  ASSERT_TRUE(clips);
  EXPECT_EQ(clips->received(), (std::vector<fs::path>{fs::canonical(files / "a.mp4")}));
  s.frame();
  EXPECT_TRUE(s.shows("Files received"));
  EXPECT_FALSE(s.shows("Open with a tool"));
}

TEST(FileRequests, FilesDroppedBeforeTheHistoryLoadedAreNotLost) {
  Shell s;
  test_support::TempDir files;
  test_support::write_text(files / "early.mp4", "x");
  s.drop({(files / "early.mp4").string()});  // on the very first frame
  s.frames_until([&] { return !s.app->workspace->request_files.empty(); });
  EXPECT_EQ(s.app->workspace->request_files, (std::vector<fs::path>{files / "early.mp4"}));
}

TEST(FileRequests, MissingTooManyAndBusyRequestsSayWhy) {
  Shell s;
  s.frames_until([&] { return s.app->workspace->loaded; });
  test_support::TempDir files;
  test_support::write_text(files / "gone.mp4", "x");
  s.drop({(files / "gone.mp4").string()});
  s.frames_until([&] { return !s.app->workspace->request_files.empty(); });
  fs::remove(files / "gone.mp4");
  s.click("Clips: Make clips (1 of 1)");
  s.frames_until([&] { return s.app->workspace->message.has_value(); });
  EXPECT_EQ(*s.app->workspace->message, "Cannot open " + (files / "gone.mp4").string() +
                                            ". If it was moved or renamed, open it again from its new place.");
  EXPECT_FALSE(s.shows("Locate moved file"));  // this build has no Continue working to send the user to
  EXPECT_TRUE(s.app->workspace->request_pending);  // the user may choose again or cancel
  EXPECT_EQ(s.app->modules[s.app->selected]->title(), "Social Media Uploader");
  s.click("Cancel file request");
  EXPECT_FALSE(s.app->workspace->request_pending);

  std::vector<std::string> many;
  for (int i = 0; i < 129; ++i) many.push_back((files / ("f" + std::to_string(i) + ".mp4")).string());
  s.drop(many);
  s.frames_until([&] { return s.app->workspace->message == std::string("Choose at most 128 files at a time"); });
  ASSERT_TRUE(s.app->workspace->message);
  EXPECT_EQ(*s.app->workspace->message, "Choose at most 128 files at a time");
  EXPECT_TRUE(s.shows("Choose at most 128 files at a time"));

  // A second request while the first is being checked is refused.
  s.app->workspace->start_request({files / "x.mp4"}, std::nullopt);
  const auto editors = s.app->registry->editor_targets();
  s.app->workspace->check_for_editor(s.harness.ctx(), editors.front(), {std::nullopt, {files / "nothing"}});
  s.app->workspace->start_request({files / "y.mp4"}, std::nullopt);
  if (s.app->workspace->checking()) {
    EXPECT_EQ(s.app->workspace->message, std::string(app::workspace::busy_message));
  }
}

TEST(FileRequests, AHandOverThatSucceedsClearsTheEarlierRefusal) {
  Shell s;
  s.frames_until([&] { return s.app->workspace->loaded; });
  test_support::TempDir files;
  test_support::write_text(files / "clip.mp4", "x");
  s.drop({(files / "clip.mp4").string()});
  s.frames_until([&] { return !s.app->workspace->request_files.empty(); });
  fs::rename(files / "clip.mp4", files / "away.mp4");
  s.click("Clips: Make clips (1 of 1)");
  s.frames_until([&] { return s.app->workspace->message.has_value(); });
  ASSERT_TRUE(s.app->workspace->message);
  EXPECT_TRUE(s.app->workspace->message->starts_with("Cannot open "));

  fs::rename(files / "away.mp4", files / "clip.mp4");  // the file is back; choosing again works
  s.click("Clips: Make clips (1 of 1)");
  s.frames_until([&] { return !s.app->workspace->request_pending; });
  EXPECT_EQ(s.app->modules[s.app->selected]->title(), "Clips");
  EXPECT_FALSE(s.app->workspace->message);
  EXPECT_FALSE(s.shows("Workspace message"));
  EXPECT_FALSE(s.shows("Cannot open"));
}

TEST(Shortcuts, TheWindowsOwnShortcutsWorkWhileATextFieldHasFocus) {
  Shell s;
  s.frames_until([&] { return s.app->workspace->loaded; });
  s.app->shell.activity_open = true;
  s.frame();
  s.frame();
  s.click("Search activity and outputs");
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  auto press = [&](int key, bool ctrl, bool shift, bool alt) {
    s.harness.modifiers(ctrl, shift, alt);
    s.harness.key_down(key);
    s.frame();
    s.harness.key_up(key);
    s.harness.modifiers(false, false, false);
    s.frame();
  };

  press(GLFW_KEY_F1, false, false, false);
  EXPECT_TRUE(s.app->shell.shortcuts_open);  // the help command opens the Keyboard shortcuts window
  // That window takes the focus as it opens; give it back to the field.
  s.app->shell.shortcuts_open = false;
  s.frame();
  s.click("Search activity and outputs");
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  press(GLFW_KEY_R, true, true, false);
  EXPECT_TRUE(s.app->workspace->continue_open);
  const std::size_t before = s.app->selected;
  press(GLFW_KEY_RIGHT, true, false, true);
  EXPECT_NE(s.app->selected, before);

  std::vector<std::string> asked;
  s.harness.ctx().dialogs()->set_backend([&](const platform::dialogs::Request& request) {
    asked.push_back(request.title);
    return std::optional<std::vector<std::string>>(std::vector<std::string>{});  // cancelled
  });
  press(GLFW_KEY_O, true, false, false);
  s.harness.ctx().dialogs()->set_backend({});
  EXPECT_EQ(asked, (std::vector<std::string>{"Open media or a saved project"}));
  EXPECT_TRUE(ImGui::GetIO().WantTextInput);  // the field kept the focus throughout
}

TEST(WorkspaceMessage, AFailedSaveCanBeRetriedOrDismissed) {
  Shell s;
  s.frames_until([&] { return s.app->workspace->loaded; });
  const fs::path file = s.data / "workspace.json";
  fs::create_directory(file);  // a folder where the file goes: every save fails
  s.app->workspace->live.comfortable = true;
  s.frames_until([&] { return s.app->workspace->message.has_value(); });
  ASSERT_TRUE(s.app->workspace->last_save_error);
  EXPECT_TRUE(s.shows("Workspace message"));
  EXPECT_TRUE(s.shows("Dismiss"));

  fs::remove(file);  // whatever stood in the way is gone; retrying saves without any further change
  s.click("Retry saving workspace");
  EXPECT_FALSE(s.app->workspace->message);
  s.frames_until([&] { return fs::is_regular_file(file); });
  ASSERT_TRUE(fs::is_regular_file(file));
  EXPECT_TRUE(app::workspace::load_file(file).value().comfortable);
  EXPECT_FALSE(s.shows("Workspace message"));

  // Dismissing forgets the failure: nothing is retried until the next change fails again.
  fs::remove(file);
  fs::create_directory(file);
  s.app->workspace->live.comfortable = false;
  s.frames_until([&] { return s.app->workspace->message.has_value(); });
  s.click("Dismiss");
  EXPECT_FALSE(s.app->workspace->message);
  EXPECT_FALSE(s.app->workspace->last_save_error);
  EXPECT_FALSE(s.app->workspace->save_requested);

  // A message that is not a failed save offers no retry.
  s.app->workspace->message = "Show failed";
  s.frame();
  s.frame();
  EXPECT_TRUE(s.shows("Dismiss"));
  EXPECT_FALSE(s.shows("Retry saving workspace"));
}

TEST(ActivityWindow, JobsCanBeCancelledRetriedAndFiltered) {
  Shell s;
  s.frames_until([&] { return s.app->workspace->loaded; });
  s.app->shell.activity_open = true;
  std::atomic<int> runs{0};
  ui::job::JobHandle<void> job("Export reel");
  job.set_tool("Clips");
  ui::job::spawn_retryable(job, s.harness.ctx(), std::make_shared<int>(0),
                           [&](const int&, const core::blocking::CancelToken& token) -> core::Status {
                             ++runs;
                             while (!token.is_cancelled()) std::this_thread::sleep_for(2ms);
                             return core::fail("cancelled");
                           });
  s.frame();
  s.frame();
  EXPECT_TRUE(s.shows("Clips: Export reel"));
  s.click("Cancel");
  s.frames_until([&] { return !job.is_running(); });
  EXPECT_TRUE(s.shows("Cancelled"));
  s.click("Retry failed");
  s.frames_until([&] { return runs.load() == 2; });
  EXPECT_TRUE(job.is_running());

  s.app->workspace->status_filter = "Finished";
  s.frame();
  EXPECT_FALSE(s.shows("Clips: Export reel"));
  s.app->workspace->status_filter = "All";
  s.app->workspace->search_text = "reel export";
  s.frame();
  EXPECT_TRUE(s.shows("Clips: Export reel"));
  s.app->workspace->search_text = "reel thumbnail";
  s.frame();
  EXPECT_FALSE(s.shows("Clips: Export reel"));
  job.cancel();
  s.frames_until([&] { return !job.is_running(); });
}

TEST(ActivityWindow, ReceiptsOfEarlierRunsAndClearingHistory) {
  Shell s;
  s.data.write("workspace.json", R"({"receipts": [
    {"id": "1-2-3", "tool": "Clips", "label": "Export", "status": "Running", "message": "", "outputs": ["/out/a.mp4"], "seconds": 42, "finished": 0},
    {"id": "1-2-4", "tool": "Record", "label": "Arm", "status": "Failed", "message": "OBS went away", "outputs": [], "seconds": 1, "finished": 5}]})");
  s.frames_until([&] { return s.app->workspace->loaded; });
  s.app->shell.activity_open = true;
  s.frame();
  s.frame();
  EXPECT_TRUE(s.shows("Clips: Export"));
  EXPECT_TRUE(s.shows("Interrupted - 42 s"));
  EXPECT_TRUE(s.shows("Show a.mp4"));
  s.app->workspace->status_filter = "Interrupted";
  s.frame();
  EXPECT_FALSE(s.shows("Record: Arm"));
  s.app->workspace->status_filter = "All";
  s.frame();
  s.click("Clear finished history");
  EXPECT_TRUE(s.app->workspace->live.receipts.empty());
}

}  // namespace

namespace {

TEST(DisplayWindow, ScaleAndSpacingFollowTheWorkspaceOncePerChange) {
  Shell s;
  s.data.write("workspace.json", R"({"scale": 1.25, "comfortable": true})");
  s.frames_until([&] { return s.app->workspace->loaded; });
  s.frame();
  EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.25f);
  EXPECT_FLOAT_EQ(ImGui::GetStyle().ItemSpacing.y, 8.0f);
  EXPECT_FLOAT_EQ(ImGui::GetStyle().FramePadding.y, 5.0f);

  // A theme change keeps the spacing.
  s.harness.ctx().set_dark(false);
  EXPECT_FLOAT_EQ(ImGui::GetStyle().FramePadding.y, 5.0f);

  s.app->shell.display_open = true;
  s.frame();
  s.frame();
  s.click("Reset display");
  s.frame();
  EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.0f);
  EXPECT_FLOAT_EQ(ImGui::GetStyle().ItemSpacing.y, 4.0f);
  EXPECT_FLOAT_EQ(ImGui::GetStyle().FramePadding.y, 2.0f);
  EXPECT_EQ(s.app->workspace->live.scale, 1.0f);
}

TEST(CommandPaletteWindow, OpensOnTheFindChordAndTheFindButtonFollowsIt) {
  Shell s;
  s.frames_until([&] { return s.app->workspace->loaded; });
  EXPECT_TRUE(test_support::find_text(test_support::screen_texts(), "Find (Ctrl+K)"));
  auto keys = ui::rebind_shortcut(s.app->workspace->live.keys, "find", ui::Chord{"J", true});
  ASSERT_TRUE(keys);
  s.app->workspace->live.keys = *keys;
  ui::publish_shortcuts(s.harness.ctx(), *keys);
  s.frame();
  s.frame();
  EXPECT_TRUE(test_support::find_text(test_support::screen_texts(), "Find (Ctrl+J)"));

  s.harness.modifiers(true, false, false);
  s.harness.key_down(GLFW_KEY_J);
  s.frame();
  s.harness.key_up(GLFW_KEY_J);
  s.harness.modifiers(false, false, false);
  s.frame();
  EXPECT_TRUE(s.app->shell.palette.open);
  EXPECT_TRUE(test_support::find_text(test_support::screen_texts(), "Find tool or action"));
  s.harness.type_text("settings");
  s.frame();
  EXPECT_EQ(s.app->shell.palette.query, "settings");
  s.harness.key_down(GLFW_KEY_ENTER);
  s.frame();
  s.harness.key_up(GLFW_KEY_ENTER);
  s.frame();
  EXPECT_FALSE(s.app->shell.palette.open);
  EXPECT_EQ(s.app->modules[s.app->selected]->title(), "Settings");
}

}  // namespace
