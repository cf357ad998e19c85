// Opens the real window under a virtual X server, draws the widget gallery for
// a few frames and saves a screenshot next to the test output.
#include "ui/window.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include <imgui.h>

#include <gtest/gtest.h>

#include "support/paths.hpp"
#include "support/ui/gallery.hpp"
#include "support/ui/x11_user.hpp"
#include "support/xvfb.hpp"
#include "ui/font_families.hpp"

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

TEST(WindowSmoke, BorrowedGlyphsReachTheScreen) {
  constexpr char32_t kZhong = 0x4E2D;  // 中, which the built-in fonts lack
  const char32_t wanted[] = {kZhong};
  if (ui::fonts::faces_covering(wanted).empty())
    GTEST_SKIP() << "No system font has Chinese glyphs; scripts/install-deps installs one (fonts-wqy-microhei).";
  test_support::VirtualDisplay display;
  if (!display.available()) GTEST_SKIP() << display.why_not();
  auto window = ui::Window::open({.title = "Kivo Tools glyphs", .width = 200, .height = 100});
  ASSERT_TRUE(window.has_value()) << window.error();
  const ImVec2 at(20, 20);
  auto draw = [&](ui::Context&) { ImGui::GetForegroundDrawList()->AddText(at, IM_COL32_WHITE, "\xe4\xb8\xad"); };
  for (int i = 0; i < 6; ++i) (*window)->draw_frame(draw);

  // The glyph was borrowed and its texels were uploaded: the screen shows
  // exactly the atlas's coverage, white over the background.
  const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  const ImFontGlyph* glyph = atlas.Fonts[0]->FindGlyphNoFallback(kZhong);
  ASSERT_TRUE(glyph);
  ASSERT_GT(glyph->X1 - glyph->X0, 4.0f);
  ASSERT_TRUE(atlas.TexPixelsRGBA32);
  int width = 0, height = 0;
  const auto pixels = (*window)->read_pixels(width, height);
  const int background = pixels[0];
  const int w = static_cast<int>(glyph->X1 - glyph->X0), h = static_cast<int>(glyph->Y1 - glyph->Y0);
  const int tx = static_cast<int>(std::lround(glyph->U0 * atlas.TexWidth));
  const int ty = static_cast<int>(std::lround(glyph->V0 * atlas.TexHeight));
  const int sx = static_cast<int>(at.x + glyph->X0), sy = static_cast<int>(at.y + glyph->Y0);
  int matching = 0, inked = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int alpha = static_cast<int>(atlas.TexPixelsRGBA32[(ty + y) * atlas.TexWidth + tx + x] >> 24);
      const int expected = background + (255 - background) * alpha / 255;
      const int shown = pixels[(static_cast<std::size_t>(sy + y) * width + sx + x) * 4];
      if (std::abs(shown - expected) <= 12) ++matching;
      if (alpha > 128) ++inked;
    }
  }
  EXPECT_GT(inked, w * h / 10);
  EXPECT_GE(matching, w * h * 95 / 100);
}

// A frame that takes long (a busy machine): the user selects a name with
// Ctrl+A and types a new one before the next frame begins. The toolkit reads
// a frame's characters before its shortcuts, so the shortcut and the text
// must reach it in separate frames, in the order typed.
TEST(WindowInput, TextTypedAfterAShortcutDuringOneSlowFrameKeepsItsOrder) {
  using namespace std::chrono_literals;
  test_support::VirtualDisplay display;
  if (!display.available()) GTEST_SKIP() << display.why_not();
  auto window = ui::Window::open({.title = "Kivo Tools typing", .width = 600, .height = 300});
  ASSERT_TRUE(window.has_value()) << window.error();
  test_support::X11User user;
  ASSERT_TRUE(user.connected());

  char name[64] = "old name";
  std::atomic<bool> slow_frame = false, typed = false, gave_up = false;
  std::thread typing([&] {
    const auto id = user.wait_for_window("Kivo Tools typing", 20s);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (id && !slow_frame && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    if (!id || !slow_frame) gave_up = true;
    if (id && slow_frame) {
      user.press_key(*id, "a", true);
      user.type_text(*id, "new");
    }
    typed = true;
  });
  int frames = 0;
  const auto started = std::chrono::steady_clock::now();
  (*window)->run([&](ui::Context& ctx) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::Begin("typing", nullptr, ImGuiWindowFlags_NoDecoration);
    if (frames == 0) ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##name", name, sizeof name);
    ImGui::End();
    ctx.request_repaint();
    if (++frames == 5) {
      // Everything the user does lands while this frame is being made.
      slow_frame = true;
      const auto limit = std::chrono::steady_clock::now() + 30s;
      while (!typed && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
    }
    const bool done = typed && std::strcmp(name, "new") == 0;
    return !gave_up && !done && std::chrono::steady_clock::now() - started < 60s;
  });
  typing.join();
  ASSERT_FALSE(gave_up) << "waited 20 s for the window to appear and be drawn";
  EXPECT_STREQ(name, "new") << "after " << frames << " frames";
}

}  // namespace
