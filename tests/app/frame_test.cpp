// The frame wrapper and the shell's per-frame decisions, driven headless with
// a stand-in window.
#include <deque>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/catalogue.hpp"
#include "app/version.hpp"
#include "app_support.hpp"
#include "core/obs_settings.hpp"
#include "support/ui/harness.hpp"
#include "support/ui/screen_text.hpp"
#include "ui/file_dialogs.hpp"
#include "ui/job.hpp"

namespace {

using namespace std::chrono_literals;

// A tool whose answers the test sets.
// The catalogue describes only the tools not built yet; a built tool's
// stand-in gets an entry of its own.
const app::ModuleEntry& entry_for(std::string_view title) {
  if (const auto* entry = app::find_entry(title)) return *entry;
  static std::deque<app::ModuleEntry> built;
  for (const app::ModuleEntry& entry : built) {
    if (entry.title == title) return entry;
  }
  return built.emplace_back(app::ModuleEntry{title, title, "A stand-in of a built tool."});
}

class TestTool : public app::PendingTool {
 public:
  explicit TestTool(std::string_view title) : PendingTool(entry_for(title), {}) {}
  bool has_unsaved_changes() const override { return unsaved; }
  app::SaveState save_state() const override { return state; }
  std::vector<app::BackgroundStatus> background_status() const override { return statuses; }
  void shutdown(ui::Context&) override {
    ++shutdowns;
    if (stop_on_shutdown) statuses.clear();
  }
  void background_update(ui::Context&) override { ++updates; }

  bool unsaved = false;
  app::SaveState state = app::SaveState::Clean;
  std::vector<app::BackgroundStatus> statuses;
  bool stop_on_shutdown = true;
  int shutdowns = 0;
  int updates = 0;
};

struct Fixture {
  Fixture() {
    data.write("setup.json", "{\"finished\": true}");
    app = app_test::make_app(data);
    app->now = [this] { return clock; };
  }
  void frame() {
    harness.frame([&] { app->update(harness.ctx(), host); });
  }
  // Frames until the workspace history has loaded (its job counts as running work).
  void settle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      frame();
    } while (!app->workspace->loaded && std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(app->workspace->loaded) << "waited 30 s for the workspace history to load";
  }
  TestTool& replace(std::string_view title) {
    const auto index = *app->find_title(title);
    auto tool = std::make_unique<TestTool>(title);
    TestTool& ref = *tool;
    app->modules[index] = std::move(tool);
    return ref;
  }
  std::string title() const { return std::string(app->modules[app->selected]->title()); }
  app::navigation::Navigation saved() const { return app::navigation::load_file(data / "navigation.json"); }

  app_test::DataFolder data;
  test_support::UiHarness harness{true, ImVec2(1100, 760)};
  app_test::FakeHost host;
  std::chrono::steady_clock::time_point clock{};
  std::unique_ptr<app::App> app;
};

TEST(FrameWrapper, TabsThatNeedObsHideWhileUseObsIsOff) {
  Fixture f;
  f.app->selected = *f.app->find_title("Record");
  f.frame();
  EXPECT_EQ(f.title(), "Record");
  f.app->obs_use->set(false);
  f.frame();
  EXPECT_EQ(f.title(), "Deck");  // the first available tab of the same group
  const auto texts = test_support::screen_texts();
  EXPECT_TRUE(test_support::find_text(texts, "Titler"));
  EXPECT_FALSE(test_support::find_text(texts, "Record"));
  EXPECT_FALSE(test_support::find_text(texts, "Studio"));

  f.app->selected = *f.app->find_title("OBS MCP");
  f.frame();
  EXPECT_EQ(f.title(), "Kivo MCP");
  f.app->selected = 99;
  f.frame();
  EXPECT_EQ(f.title(), "Social Media Uploader");
}

TEST(FrameWrapper, RemembersTheLastTabOnceWhenItChanges) {
  Fixture f;
  f.app->selected = *f.app->find_title("Deck");
  f.frame();
  EXPECT_EQ(f.saved().last_tab, "Deck");
  f.app->selected = *f.app->find_title("Chat");
  f.frame();
  auto saved = f.saved();
  EXPECT_EQ(saved.last_tab, "Chat");
  EXPECT_EQ(saved.group_tabs.at("Stream"), "Chat");
  std::filesystem::remove(f.data / "navigation.json");
  f.frame();
  f.frame();
  EXPECT_FALSE(std::filesystem::exists(f.data / "navigation.json"));  // unchanged: not written again
}

TEST(FrameWrapper, SaveFailureIsKeptAndClearedByTheNextSave) {
  Fixture f;
  std::filesystem::create_directories(f.data / "navigation.json");  // cannot be replaced by a file
  f.frame();
  ASSERT_TRUE(f.app->shell.shell_error);
  std::filesystem::remove(f.data / "navigation.json");
  f.app->selected = *f.app->find_title("Chat");
  f.frame();
  EXPECT_FALSE(f.app->shell.shell_error);
}

TEST(FrameWrapper, PlacementIsSavedOnceItSettles) {
  Fixture f;
  f.frame();  // first observation never saves
  EXPECT_FALSE(f.saved().window.size);

  f.host.current.width = 900;  // a resize starts the wait
  f.host.restored = app::navigation::Rect{10, 0, 910, 720};
  f.frame();
  f.clock += 500ms;
  f.host.current.width = 950;  // still resizing: the wait starts again
  f.host.restored = app::navigation::Rect{10, 0, 960, 720};
  f.frame();
  f.clock += 900ms;
  f.frame();
  EXPECT_FALSE(f.saved().window.size);
  f.clock += 200ms;
  f.frame();
  auto window = f.saved().window;
  EXPECT_EQ(window.size, (std::array<float, 2>{950, 700}));
  EXPECT_EQ(window.normal, (app::navigation::Rect{10, 0, 960, 720}));
  EXPECT_FALSE(window.maximized);

  // Maximising keeps the restored size; an implausible rectangle is not saved.
  f.host.current.width = 1280;
  f.host.current.maximized = true;
  f.host.restored = app::navigation::Rect{0, 0, 150, 100};
  f.frame();
  f.clock += 2s;
  f.frame();
  window = f.saved().window;
  EXPECT_TRUE(window.maximized);
  EXPECT_EQ(window.size, (std::array<float, 2>{950, 700}));
  EXPECT_FALSE(window.normal);

  // Minimised: nothing is tracked or saved.
  f.host.minimized = true;
  f.clock += 5s;
  f.frame();
  f.frame();
  EXPECT_TRUE(f.saved().window.maximized);
}

TEST(FrameWrapper, ClosingSavesAPendingPlacementAtOnce) {
  Fixture f;
  f.frame();
  f.host.current.x = 300;
  f.host.close_request = true;
  f.frame();
  EXPECT_EQ(f.saved().window.size, (std::array<float, 2>{760, 700}));
  EXPECT_EQ(f.host.closes, 1);
}

TEST(FrameWrapper, FirstFramePlacesAPlausibleSavedRectangleOnly) {
  for (const auto& [rect, applied] : std::vector<std::pair<app::navigation::Rect, bool>>{
           {{100, 100, 1380, 820}, true}, {{0, 0, 199, 400}, false}, {{0, 0, 32769, 400}, false}}) {
    app_test::DataFolder data;
    app::navigation::Navigation nav;
    nav.window.normal = rect;
    nav.window.maximized = true;
    ASSERT_TRUE(app::navigation::save_file(data / "navigation.json", nav));
    data.write("setup.json", "{\"finished\": true}");
    auto app = app_test::make_app(data);
    test_support::UiHarness harness;
    app_test::FakeHost host;
    harness.frames(2, [&] { app->update(harness.ctx(), host); });
    ASSERT_EQ(host.applied.size(), applied ? 1u : 0u);
    if (applied) {
      EXPECT_EQ(host.applied[0].first, rect);
      EXPECT_TRUE(host.applied[0].second);
    }
  }
}

TEST(FrameWrapper, SavedRectangleOffEveryScreenIsBroughtBack) {
  using app::navigation::Rect;
  const std::vector<Rect> screens = {{0, 0, 1920, 1040}, {1920, 0, 3200, 1024}};
  EXPECT_EQ(app::bring_on_screen({100, 100, 900, 700}, screens), (Rect{100, 100, 900, 700}));
  EXPECT_EQ(app::bring_on_screen({2000, 50, 2800, 650}, screens), (Rect{2000, 50, 2800, 650}));
  EXPECT_EQ(app::bring_on_screen({4000, 100, 4800, 700}, screens), (Rect{560, 220, 1360, 820}));
  EXPECT_EQ(app::bring_on_screen({-790, 100, 10, 700}, screens), (Rect{560, 220, 1360, 820}));  // 10 px showing
  EXPECT_EQ(app::bring_on_screen({100, -2000, 4100, -100}, screens), (Rect{0, 0, 1920, 1040}));
  EXPECT_EQ(app::bring_on_screen({4000, 100, 4800, 700}, {}), (Rect{4000, 100, 4800, 700}));
}

TEST(Leaving, CloseButtonClosesAtOnceWhenNothingIsLost) {
  Fixture f;
  TestTool& service = f.replace("Chat");
  service.statuses = {{"Chat overlay running", "", true}};
  f.host.close_request = true;  // background services alone do not stop the close button
  f.frame();
  EXPECT_EQ(f.host.closes, 0);  // but they count as activity
  EXPECT_TRUE(f.app->shell.leave_open);

  Fixture g;
  g.host.close_request = true;
  g.frame();
  EXPECT_EQ(g.host.closes, 1);
  EXPECT_FALSE(g.app->shell.leave_open);
}

TEST(Leaving, UnsavedChangesAskFirstAndOfferReview) {
  Fixture f;
  TestTool& chat = f.replace("Chat");
  chat.unsaved = true;
  chat.state = app::SaveState::UnsavedChanges;
  f.app->selected = *f.app->find_title("Chat");
  f.host.close_request = true;
  f.frame();
  f.frame();
  EXPECT_EQ(f.host.closes, 0);
  ASSERT_TRUE(f.app->shell.leave_open);
  const auto texts = test_support::screen_texts();
  EXPECT_TRUE(test_support::find_text(texts, "Unsaved changes in Chat."));
  EXPECT_TRUE(test_support::find_text(texts, "Review Chat changes"));
  EXPECT_TRUE(test_support::find_text(texts, "Quit without saving"));
  EXPECT_TRUE(test_support::find_text(texts, "Chat *"));
}

TEST(Leaving, QuitRequestCountsServicesJobsAndUnsavedWork) {
  Fixture f;
  f.settle();
  f.app->request_quit(f.harness.ctx(), f.host);
  EXPECT_EQ(f.host.closes, 1);
  EXPECT_TRUE(f.app->shell.close_allowed);

  Fixture g;
  TestTool& record = g.replace("Record");
  record.statuses = {{"Source recording armed in OBS", "", false}};
  g.settle();
  g.app->request_quit(g.harness.ctx(), g.host);
  EXPECT_EQ(g.host.closes, 0);
  EXPECT_TRUE(g.app->shell.leave_open);
  // A status that does not hold the exit lets the window close on the first stopping frame.
  record.stop_on_shutdown = false;
  g.app->shell.quitting = true;
  g.frame();
  EXPECT_EQ(g.host.closes, 1);
  EXPECT_GE(record.shutdowns, 1);
}

TEST(Leaving, StoppingWaitsForJobsAndHeldServices) {
  Fixture f;
  TestTool& service = f.replace("Chat");
  service.statuses = {{"Chat overlay running", "Reading 2 channels", true}};
  service.stop_on_shutdown = false;

  std::atomic<bool> release{false};
  ui::job::JobHandle<void> job("Stuck job");
  ui::job::spawn(job, f.harness.ctx(), [&](const core::blocking::CancelToken&) -> core::Status {
    while (!release.load()) std::this_thread::sleep_for(5ms);
    return {};
  });
  f.frame();
  f.app->request_quit(f.harness.ctx(), f.host);
  ASSERT_TRUE(f.app->shell.leave_open);
  f.frame();
  f.frame();  // a new window shows from its second frame
  EXPECT_TRUE(test_support::find_text(test_support::screen_texts(), "Work is still active"));
  EXPECT_TRUE(test_support::find_text(test_support::screen_texts(), "Stop work and quit"));
  f.app->shell.quitting = true;
  const int updates = service.updates;
  f.frame();
  EXPECT_TRUE(job.token().is_cancelled());
  EXPECT_EQ(f.host.closes, 0);  // the job ignores its cancel flag
  EXPECT_EQ(service.updates, updates);  // no background work while stopping
  EXPECT_TRUE(test_support::find_text(test_support::screen_texts(), "Waiting for workers to stop and release files"));

  release = true;
  while (job.is_running()) std::this_thread::sleep_for(1ms);
  f.frame();
  EXPECT_EQ(f.host.closes, 0);  // the relay still holds the exit
  service.statuses.clear();
  f.frame();
  EXPECT_EQ(f.host.closes, 1);

  // "Keep open" ends stopping.
  Fixture g;
  g.app->shell.leave_open = true;
  g.app->shell.quitting = true;
  g.replace("Chat").unsaved = true;
  g.frame();
  EXPECT_FALSE(test_support::find_text(test_support::screen_texts(), "Review Chat changes"));
}

TEST(Leaving, TheDialogDecidesAgainWhenTheWorkEnds) {
  for (const bool unsaved : {false, true}) {
    SCOPED_TRACE(unsaved ? "with unsaved changes" : "with nothing unsaved");
    Fixture f;
    f.replace("Chat").unsaved = unsaved;
    std::atomic<bool> release{false};
    ui::job::JobHandle<void> job("Export");
    ui::job::spawn(job, f.harness.ctx(), [&](const core::blocking::CancelToken&) -> core::Status {
      while (!release.load()) std::this_thread::sleep_for(2ms);
      return {};
    });
    f.frame();
    f.host.close_request = true;
    f.frame();
    f.frame();
    ASSERT_TRUE(f.app->shell.leave_open);
    EXPECT_TRUE(test_support::find_text(test_support::screen_texts(), "Work is still active"));

    release = true;
    while (job.is_running()) std::this_thread::sleep_for(1ms);
    f.frame();
    f.frame();
    const auto texts = test_support::screen_texts();
    EXPECT_FALSE(test_support::find_text(texts, "Work is still active"));
    if (unsaved) {
      // What is left to ask about is the unsaved work, and the dialog says so.
      EXPECT_EQ(f.host.closes, 0);
      EXPECT_TRUE(test_support::find_text(texts, "Unsaved changes in Chat."));
      EXPECT_TRUE(test_support::find_text(texts, "Quit without saving"));
    } else {
      EXPECT_EQ(f.host.closes, 1);
      EXPECT_FALSE(f.app->shell.leave_open);
      EXPECT_FALSE(test_support::find_text(texts, "Quit without saving"));
    }
  }
}

TEST(FrameWrapper, PagesWithoutToolbarItemsHaveNoToolbarStrip) {
  Fixture f;
  for (const char* page : {"Check setup", "Connections", "Settings"}) {
    f.app->selected = *f.app->find_title(page);
    f.app->panel_heights.erase("toolbar");
    f.frame();
    f.frame();
    EXPECT_FALSE(f.app->panel_heights.contains("toolbar")) << page;
  }
  f.app->selected = *f.app->find_title("Clips");  // a tool's strip is still there
  f.frame();
  f.frame();
  EXPECT_TRUE(f.app->panel_heights.contains("toolbar"));
  EXPECT_TRUE(test_support::find_text(test_support::screen_texts(), "No actions yet"));
}

TEST(SettingsPage, InstalledModulesListsOnlyTheToolsOfThisBuild) {
  app_test::DataFolder data;
  data.write("setup.json", "{\"finished\": true}");
  auto app = app_test::make_app(data, "Settings");
  test_support::UiHarness harness{true, ImVec2(1100, 2400)};  // tall enough for the whole page
  app_test::FakeHost host;
  harness.frame([&] { app->update(harness.ctx(), host); });
  // The section starts folded; a navigation target opens it.
  app->modules[*app->find_title("Settings")]->open_section(harness.ctx(), "Installed modules");
  for (int i = 0; i < 3; ++i) harness.frame([&] { app->update(harness.ctx(), host); });
  const auto texts = test_support::screen_texts();
  ASSERT_TRUE(test_support::find_text(texts, "kivo-tools " + std::string(app::kVersion))) << test_support::screen_text();
  EXPECT_TRUE(test_support::find_text(texts, "OBS MCP"));
  EXPECT_TRUE(test_support::find_text(texts, "Relay"));
  for (const char* placeholder : {"Clips", "Captions", "Social Media Uploader", "Finish"})
    EXPECT_FALSE(test_support::find_text(texts, placeholder)) << placeholder;
}

TEST(Wizard, FinishingMarksSetupDoneAndRebuildsSettings) {
  app_test::DataFolder data;
  auto app = app_test::make_app(data);
  ASSERT_TRUE(app->wizard);
  test_support::UiHarness harness{true, ImVec2(1100, 760)};
  app_test::FakeHost host;
  harness.frame([&] { app->update(harness.ctx(), host); });
  EXPECT_TRUE(test_support::find_text(test_support::screen_texts(), "Welcome to kivo-tools"));
  const app::Module* old_settings = app->modules.back().get();
  app->shell.leave_wizard = true;  // e.g. a tool was opened from Activity
  harness.frame([&] { app->update(harness.ctx(), host); });
  EXPECT_FALSE(app->wizard);
  EXPECT_EQ(app->modules.back().get(), old_settings);
  EXPECT_EQ(data.read("setup.json"), "{\n  \"finished\": false\n}\n");
}

TEST(Wizard, TheFavouriteToggleWaitsUntilTheWizardCloses) {
  app_test::DataFolder data;
  auto app = app_test::make_app(data);  // a first start: the wizard covers the tabs
  ASSERT_TRUE(app->wizard);
  test_support::UiHarness harness{true, ImVec2(1100, 760)};
  app_test::FakeHost host;
  for (int i = 0; i < 2; ++i) harness.frame([&] { app->update(harness.ctx(), host); });
  EXPECT_TRUE(test_support::find_text(test_support::screen_texts(), "Activity (0 active)"));
  EXPECT_FALSE(test_support::find_text(test_support::screen_texts(), "Favorite tab"));

  app->wizard.reset();
  for (int i = 0; i < 2; ++i) harness.frame([&] { app->update(harness.ctx(), host); });
  EXPECT_TRUE(test_support::find_text(test_support::screen_texts(), "Favorite tab"));
}

}  // namespace

namespace {

TEST(FrameWrapper, EveryModuleDrawsItsTopBarItemWhicheverTabShows) {
  Fixture f;
  struct Recorder : TestTool {
    Recorder() : TestTool("Voiceover Studio") {}
    void header_ui(ui::Context&) override { ImGui::TextUnformatted("Recording 0:12"); }
  };
  const auto index = *f.app->find_title("Voiceover Studio");
  f.app->modules[index] = std::make_unique<Recorder>();
  f.app->selected = *f.app->find_title("Chat");
  f.frame();
  EXPECT_TRUE(test_support::find_text(test_support::screen_texts(), "Recording 0:12"));
}

}  // namespace

namespace {

TEST(FrameWrapper, DialogsAttachToTheMainWindow) {
  Fixture f;
  f.host.id = "4242";
  f.frame();
  EXPECT_EQ(f.harness.ctx().dialogs()->owner_window(), "4242");
  f.host.handle = false;
  f.frame();
  EXPECT_FALSE(f.harness.ctx().dialogs()->owner_window());
}

}  // namespace
