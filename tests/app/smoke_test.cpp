// Starts the real kivo_tools program on a virtual X server with its own data
// folder, looks at its window, closes it and checks what it remembered.
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/navigation.hpp"
#include "program.hpp"
#include "support/temp_dir.hpp"
#include "support/ui/x11_user.hpp"
#include "support/ui/xvfb.hpp"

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

class Smoke : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.available()) GTEST_SKIP() << display_.why_not();
    ASSERT_TRUE(user_.connected());
  }
  test_support::VirtualDisplay display_;
  test_support::X11User user_;
  test_support::TempDir data_;
};

TEST_F(Smoke, OpensTabsByNameAndRemembersThemAndTheWindowSize) {
  test_support::write_text(data_ / "setup.json", "{\"finished\": true}");
  for (const auto& [tab, title] : std::vector<std::pair<std::string, std::string>>{
           {"clips", "Clips"}, {"chat", "Chat"}, {"settings", "Settings"}}) {
    SCOPED_TRACE(tab);
    app_test::Program program(data_.path(), {"--tab", tab});
    auto window = user_.wait_for_window("kivo-tools", 15s);
    ASSERT_TRUE(window);
    EXPECT_EQ(user_.size(*window), (std::pair<int, int>{760, 700}));
    std::this_thread::sleep_for(1500ms);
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
    std::this_thread::sleep_for(2000ms);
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

TEST_F(Smoke, FirstStartOpensTheSetupWizard) {
  app_test::Program program(data_.path(), {});
  auto window = user_.wait_for_window("kivo-tools", 15s);
  ASSERT_TRUE(window);
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(user_.screenshot(*window, app_test::screenshot_dir() / "setup-wizard.png"));
  expect_drawn(user_, *window);
  EXPECT_EQ(test_support::read_text(data_ / "setup.json"), "{\n  \"finished\": false\n}\n");
  user_.close(*window);
  EXPECT_EQ(program.wait(20s), 0);
}

}  // namespace
