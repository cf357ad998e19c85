// Opens the real window under a virtual X server, draws the widget gallery for
// a few frames and saves a screenshot next to the test output.
#include "ui/window.hpp"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "support/paths.hpp"
#include "support/ui/gallery.hpp"
#include "support/xvfb.hpp"

namespace {

TEST(WindowSmoke, DrawsTheWidgetGalleryAndSavesAScreenshot) {
  test_support::VirtualDisplay display;
  if (!display.available()) GTEST_SKIP() << display.why_not();
  auto window = ui::Window::open({.title = "Kivo Tools widget gallery", .width = 1100, .height = 760});
  ASSERT_TRUE(window.has_value()) << window.error();
  test_support::Gallery gallery;
  for (int i = 0; i < 6; ++i) (*window)->draw_frame([&](ui::Context& ctx) { gallery.draw(ctx); });

  const std::filesystem::path png = test_support::helper_dir() / "ui" / "widget-gallery.png";
  std::filesystem::create_directories(png.parent_path());
  ASSERT_TRUE((*window)->save_screenshot(png).has_value());
  ASSERT_TRUE(std::filesystem::exists(png));

  // Not blank: many colours, and a fair share of pixels differ from the background.
  int width = 0, height = 0;
  const auto pixels = (*window)->read_pixels(width, height);
  ASSERT_EQ(pixels.size(), static_cast<std::size_t>(width) * height * 4);
  std::set<std::uint32_t> colours;
  std::size_t differing = 0;
  const std::uint32_t background = pixels[0] | pixels[1] << 8 | pixels[2] << 16;
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    const std::uint32_t c = pixels[i] | pixels[i + 1] << 8 | pixels[i + 2] << 16;
    colours.insert(c);
    if (c != background) ++differing;
  }
  EXPECT_GT(colours.size(), 20u);
  EXPECT_GT(differing, pixels.size() / 4 / 50);
}

}  // namespace
