// Starts the real kivo_tools program on a virtual X server with its own data
// folder, looks at its window, closes it and checks what it remembered.
#include <cstring>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/backup.hpp"
#include "app/navigation_file.hpp"
#include "app/report.hpp"
#include "app/version.hpp"
#include "support/eventually.hpp"
#include "program.hpp"
#include "support/temp_dir.hpp"
#include "support/ui/x11_user.hpp"
#include "support/xvfb.hpp"
#include "xtest_keys.hpp"

namespace {

using namespace std::chrono_literals;

// Enough colours and non-background pixels to be a drawn window, not a blank one.
void expect_drawn(test_support::X11User& user, test_support::X11User::WindowId window) {
  int width = 0, height = 0;
  const auto rgba = user.pixels(window, width, height);
  ASSERT_FALSE(rgba.empty());
  std::set<std::uint32_t> colours;
  std::size_t differing = 0;
  const std::uint32_t background = rgba[0] | rgba[1] << 8 | rgba[2] << 16;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const std::uint32_t c = rgba[i] | rgba[i + 1] << 8 | rgba[i + 2] << 16;
    colours.insert(c);
    if (c != background) ++differing;
  }
  EXPECT_GT(colours.size(), 20u);
  EXPECT_GT(differing, rgba.size() / 4 / 100);
}

// Waits until two looks at the window, 300 ms apart, are the same.
void wait_until_still(test_support::X11User& user, test_support::X11User::WindowId window) {
  int width = 0, height = 0;
  std::vector<unsigned char> last;
  for (int i = 0; i < 60; ++i) {
    std::this_thread::sleep_for(300ms);
    auto now = user.pixels(window, width, height);
    if (!now.empty() && now == last) return;
    last = std::move(now);
  }
}

class Smoke : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.available()) GTEST_SKIP() << display_.why_not();
    ASSERT_TRUE(user_.connected());
  }
  test_support::VirtualDisplay display_;
  test_support::X11User user_;
  test_support::DataFolder data_;
};

TEST_F(Smoke, OpensTabsByNameAndRemembersThemAndTheWindowSize) {
  data_.write("setup.json", "{\"finished\": true}");
  for (const auto& [tab, title] : std::vector<std::pair<std::string, std::string>>{
           {"clips", "Clips"}, {"chat", "Chat"}, {"settings", "Settings"}}) {
    SCOPED_TRACE(tab);
    app_test::Program program(data_.path(), {"--tab", tab});
    auto window = user_.wait_for_window("kivo-tools", 15s);
    ASSERT_TRUE(window);
    EXPECT_EQ(user_.size(*window), (std::pair<int, int>{760, 700}));
    wait_until_still(user_, *window);
    ASSERT_TRUE(user_.screenshot(*window, app_test::screenshot_dir() / ("tab-" + tab + ".png")));
    expect_drawn(user_, *window);
    user_.close(*window);
    EXPECT_EQ(program.wait(20s), 0);
    const auto saved = app::navigation::load_file(data_ / "navigation.json");
    EXPECT_EQ(saved.last_tab, title);
  }
  const auto saved = app::navigation::load_file(data_ / "navigation.json");
  EXPECT_EQ(saved.group_tabs.at("Edit"), "Clips");
  EXPECT_EQ(saved.group_tabs.at("Stream"), "Chat");
  EXPECT_EQ(saved.group_tabs.at("Setup"), "Settings");

  // A resized window is remembered and reopens at that size, on the last tab.
  {
    app_test::Program program(data_.path(), {});
    auto window = user_.wait_for_window("kivo-tools", 15s);
    ASSERT_TRUE(window);
    std::this_thread::sleep_for(500ms);
    user_.resize(*window, 900, 720);
    std::this_thread::sleep_for(3000ms);
    user_.close(*window);
    EXPECT_EQ(program.wait(20s), 0);
  }
  const auto resized = app::navigation::load_file(data_ / "navigation.json");
  EXPECT_EQ(resized.window.size, (std::array<float, 2>{900, 720}));
  EXPECT_EQ(resized.last_tab, "Settings");
  {
    app_test::Program program(data_.path(), {});
    auto window = user_.wait_for_window("kivo-tools", 15s);
    ASSERT_TRUE(window);
    EXPECT_EQ(user_.size(*window), (std::pair<int, int>{900, 720}));
    user_.close(*window);
    EXPECT_EQ(program.wait(20s), 0);
  }
}

TEST_F(Smoke, StartAppliesAStagedRestoreAndAnnouncesACrashOnce) {
  data_.write("setup.json", "{\"finished\": true}");
  data_.write("record.json", "{\"channel\": \"before\"}");
  auto staged = app::backup::stage_restore(data_.path(), {{"record.json", {{"channel", "restored"}}}});
  ASSERT_TRUE(staged) << staged.error();
  data_.write("crash.txt", "stray\n" + app::report::crash_entry("2026-01-01T10:00:00Z", "main", "boom", "unknown"));

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    app_test::Program program(data_.path(), {"--tab", "settings"});
    auto window = user_.wait_for_window("kivo-tools", 15s);
    ASSERT_TRUE(window);
    if (run == 0) {
      ASSERT_TRUE(test_support::eventually([&] { return data_.read("crash-seen.txt") == "2026-01-01T10:00:00Z"; },
                                           15s))
          << "the crash notice was never recorded";
      wait_until_still(user_, *window);
      ASSERT_TRUE(user_.screenshot(*window, app_test::screenshot_dir() / "restore-and-crash-notices.png"));
      expect_drawn(user_, *window);
    } else {
      wait_until_still(user_, *window);
    }
    user_.close(*window);
    EXPECT_EQ(program.wait(20s), 0);
    // Applied before the window, once; the earlier file kept aside.
    EXPECT_NE(data_.read("record.json").find("restored"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(data_ / "restore-pending"));
    EXPECT_EQ(data_.read("last-version.txt"), app::kVersion);
  }
  std::size_t before_restore = 0, upgrade = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data_ / "backups")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("before-restore-")) {
      ++before_restore;
      EXPECT_NE(test_support::read_text(entry.path() / "record.json").find("before"), std::string::npos);
    }
    if (name.starts_with("upgrade-from-earlier-")) ++upgrade;
  }
  EXPECT_EQ(before_restore, 1u);
  EXPECT_EQ(upgrade, 1u);
}

TEST_F(Smoke, FirstStartOpensTheSetupWizard) {
  app_test::Program program(data_.path(), {});
  auto window = user_.wait_for_window("kivo-tools", 15s);
  ASSERT_TRUE(window);
  wait_until_still(user_, *window);
  ASSERT_TRUE(user_.screenshot(*window, app_test::screenshot_dir() / "setup-wizard.png"));
  expect_drawn(user_, *window);
  EXPECT_EQ(data_.read("setup.json"), "{\n  \"finished\": false\n}\n");
  user_.close(*window);
  EXPECT_EQ(program.wait(20s), 0);
}

}  // namespace

namespace {

// The bounding box of pixels that differ between `before` and `after` but are
// the same in `after` and `settled`: what appeared and then stayed put.
struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  bool empty() const { return right < 0; }
};
Box appeared(const std::vector<unsigned char>& before, const std::vector<unsigned char>& after,
             const std::vector<unsigned char>& settled, int width, int height) {
  Box box;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
      const bool changed = std::memcmp(&before[i], &after[i], 3) != 0;
      const bool stable = std::memcmp(&after[i], &settled[i], 3) == 0;
      if (!changed || !stable) continue;
      box.left = std::min(box.left, x);
      box.top = std::min(box.top, y);
      box.right = std::max(box.right, x);
      box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

// Waits until the window shows something other than `before` (a busy machine may be slow to draw).
std::vector<unsigned char> wait_for_change(test_support::X11User& user, test_support::X11User::WindowId window,
                                           const std::vector<unsigned char>& before) {
  int width = 0, height = 0;
  std::vector<unsigned char> now;
  for (int i = 0; i < 100; ++i) {
    now = user.pixels(window, width, height);
    if (now != before) break;
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(300ms);  // let it settle
  return user.pixels(window, width, height);
}

TEST_F(Smoke, DroppedFilesActivityAndQuittingWithAJobRunning) {
  data_.write("setup.json", "{\"finished\": true}");
  test_support::TempDir media;
  test_support::write_text(media / "stream.mp4", "not really a video");
  // A folder on a slow drive: listing it keeps the file request's job busy for seconds.
  const std::filesystem::path slow = media / "slow";
  for (int i = 0; i < 80; ++i) test_support::write_text(slow / ("clip" + std::to_string(i) + ".mp4"), "x");
  const char* asan = std::getenv("ASAN_OPTIONS");
  app_test::Program program(data_.path(), {"--tab", "clips"},
                            {{"LD_PRELOAD", KIVO_TEST_SLOW_DIR_LIBRARY},
                             {"KIVO_TEST_SLOW_DIR", slow.string()},
                             {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"}});
  auto window = user_.wait_for_window("kivo-tools", 15s);
  ASSERT_TRUE(window);
  wait_until_still(user_, *window);
  int width = 0, height = 0;
  const auto empty = user_.pixels(*window, width, height);

  // A dropped file that the Clips tab does not take becomes a file request.
  ASSERT_TRUE(user_.drop_files(*window, {media / "stream.mp4"}, width / 2, height / 2));
  const auto request = wait_for_change(user_, *window, empty);
  ASSERT_TRUE(user_.screenshot(*window, app_test::screenshot_dir() / "open-with-a-tool.png"));
  EXPECT_FALSE(appeared(empty, request, request, width, height).empty());

  // The slow folder: its listing job runs while the Activity window is opened.
  ASSERT_TRUE(user_.drop_files(*window, {slow}, width / 2, height / 2));
  std::this_thread::sleep_for(500ms);
  const int bar_y = height - 16;
  const auto listing = user_.pixels(*window, width, height);
  user_.click(*window, 30, bar_y);
  wait_for_change(user_, *window, listing);
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(user_.screenshot(*window, app_test::screenshot_dir() / "activity-while-a-job-runs.png"));
  expect_drawn(user_, *window);
  user_.click(*window, 30, bar_y);  // and closed again
  std::this_thread::sleep_for(700ms);

  // Closing while the job runs asks first.
  const auto before = user_.pixels(*window, width, height);
  user_.close(*window);
  const auto asked = wait_for_change(user_, *window, before);
  EXPECT_TRUE(program.running());
  ASSERT_TRUE(user_.screenshot(*window, app_test::screenshot_dir() / "leave-with-work-running.png"));
  std::this_thread::sleep_for(1100ms);
  const auto settled = user_.pixels(*window, width, height);
  const Box dialog = appeared(before, asked, settled, width, height);
  ASSERT_FALSE(dialog.empty());
  // The dialog's bottom is where its left border ends; "Stop work and quit"
  // follows "Keep open" in its last row.
  auto pixel = [&](int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return settled[i] | settled[i + 1] << 8 | settled[i + 2] << 16;
  };
  const auto border = pixel(dialog.left, dialog.top + 12);
  int bottom = dialog.top + 12;
  while (bottom + 1 < height && pixel(dialog.left, bottom + 1) == border) ++bottom;
  user_.click(*window, dialog.left + 118, bottom - 20);
  EXPECT_EQ(program.wait(20s), 0) << dialog.left << "," << dialog.top << " " << bottom;
  EXPECT_EQ(app::navigation::load_file(data_ / "navigation.json").last_tab, "Clips");
}

TEST_F(Smoke, FindJumpsToATabAndHotkeysAreGrabbedWhileTheProgramRuns) {
  data_.write("setup.json", "{\"finished\": true}");
  data_.write("hotkeys.json", R"({"bindings": [{"control": "clips/mark", "key": "M", "ctrl": true, "alt": true}]})");
  const std::string display = std::getenv("DISPLAY");
  constexpr std::uint16_t ctrl_alt = 4 | 8;
  test_support::OtherClient other(display);
  {
    app_test::Program program(data_.path(), {"--tab", "clips"});
    auto window = user_.wait_for_window("kivo-tools", 15s);
    ASSERT_TRUE(window);
    wait_until_still(user_, *window);
    // The program holds the chord for the whole session.
    EXPECT_TRUE(test_support::eventually([&] { return !other.grab('m', ctrl_alt); }))
        << "waited for the program to grab Ctrl+Alt+M";

    // A press anywhere runs its job; the Activity list shows it.
    test_support::XTestKeys keys(display);
    keys.chord({test_support::keysym_ctrl, test_support::keysym_alt}, 'm');
    int width = 0, height = 0;
    (void)user_.pixels(*window, width, height);
    user_.click(*window, 30, height - 16);
    wait_until_still(user_, *window);
    ASSERT_TRUE(user_.screenshot(*window, app_test::screenshot_dir() / "hotkey-in-activity.png"));
    user_.click(*window, 30, height - 16);
    wait_until_still(user_, *window);

    // Ctrl+K, a few words and Return switch the tab.
    user_.press_key(*window, "k", true);
    wait_until_still(user_, *window);
    user_.type_text(*window, "settings");
    wait_until_still(user_, *window);
    ASSERT_TRUE(user_.screenshot(*window, app_test::screenshot_dir() / "find-tool-or-action.png"));
    user_.press_key(*window, "Return");
    wait_until_still(user_, *window);
    user_.close(*window);
    EXPECT_EQ(program.wait(20s), 0);
  }
  EXPECT_EQ(app::navigation::load_file(data_ / "navigation.json").last_tab, "Settings");
  EXPECT_TRUE(other.grab('m', ctrl_alt)) << "no grab outlives the program";
}

}  // namespace
