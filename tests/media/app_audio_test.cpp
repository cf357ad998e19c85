// One application's sound: the listing rules, the saved choice, and the
// 48 kHz to 16 kHz conversion with its gap filling.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>

#include "media/app_audio.hpp"

namespace {

namespace app = media::app_audio;
using platform::app_windows::TopWindow;
using namespace std::chrono_literals;

std::string name_of(std::uint32_t pid) {
  switch (pid) {
    case 10: return "firefox";
    case 11: return "Firefox";
    case 12: return "mpv";
    case 13: return "";  // a process this user may not look at
    default: return "app" + std::to_string(pid);
  }
}

TEST(AppAudioList, TitlesAreCleaned) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Video \t player\n ", "Video  player"},
      {"\x01\x02  ", ""},
      {"Bad \xff\xfe bytes", "Bad \xef\xbf\xbd\xef\xbf\xbd bytes"},
      {std::string(200, 'x'), std::string(160, 'x')},
      {std::string(150, 'x') + "\t\t\t" + std::string(20, 'y'), std::string(150, 'x') + std::string(10, 'y')},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& [raw, cleaned] : cases) EXPECT_EQ(app::clean_title(raw), cleaned) << raw;
}

TEST(AppAudioList, SelectsSortsAndCaps) {
  const std::vector<TopWindow> windows = {
      {"Zeta", 12},      {"  ", 14},          {"Mine", 99},   {"Nobody", 0},
      {"Hidden", 13},    {"b tab", 11},       {"a tab", 10},  {"a tab", 11},
  };
  const auto apps = app::select_applications(windows, 99, name_of);
  const std::vector<app::AppWindow> expected = {
      {"firefox", "a tab", 10}, {"Firefox", "a tab", 11}, {"Firefox", "b tab", 11}, {"mpv", "Zeta", 12}};
  EXPECT_EQ(apps, expected);

  std::vector<TopWindow> many;
  for (std::uint32_t i = 0; i < 250; ++i) many.push_back({"w", 1000 + i});
  const auto capped = app::select_applications(many, 99, name_of);
  ASSERT_EQ(capped.size(), 200u);
  // The first 200 in window order are kept, then sorted.
  EXPECT_EQ(capped.back().pid, 1199u);
}

TEST(AppAudioList, SavedChoicePrefersTheTitle) {
  const std::vector<app::AppWindow> apps = {{"Firefox", "a tab", 10}, {"firefox", "b tab", 11}, {"mpv", "x", 12}};
  struct Case {
    std::string exe, title;
    std::uint32_t pid;
  };
  for (const auto& c : std::vector<Case>{{"firefox", "b tab", 11}, {"FIREFOX", "gone", 10}, {"mpv", "", 12}}) {
    auto found = app::pick_application(apps, c.exe, c.title);
    ASSERT_TRUE(found) << c.exe;
    EXPECT_EQ(found->pid, c.pid) << c.exe << " " << c.title;
  }
  auto missing = app::pick_application(apps, "vlc", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No vlc window is open. Start the application, then refresh the list.");
}

TEST(AppAudioResampler, FilterAndRate) {
  const auto& c = app::Resampler::coefficients();
  EXPECT_NEAR(std::accumulate(c.begin(), c.end(), 0.0), 1.0, 1e-5);
  EXPECT_FLOAT_EQ(c[0], c[62]);  // symmetric

  // 48,000 frames give exactly 16,000 samples; the first after the third.
  app::Resampler r;
  r.push(0.5f);
  r.push(0.5f);
  EXPECT_TRUE(r.output().empty());
  r.push(0.5f);
  EXPECT_EQ(r.output().size(), 1u);
  for (int i = 3; i < 48'000; ++i) r.push(0.5f);
  EXPECT_EQ(r.output().size(), 16'000u);
  EXPECT_NEAR(r.output().back(), 0.5f, 1e-4);

  // 1 kHz passes, 10 kHz (which would fold to 6 kHz) is cut.
  auto level_after = [](double frequency) {
    app::Resampler s;
    for (int i = 0; i < 48'000; ++i) s.push(static_cast<float>(0.9 * std::sin(2 * std::numbers::pi * frequency * i / 48'000.0)));
    double sum = 0;
    for (std::size_t i = 1000; i < s.output().size(); ++i) sum += s.output()[i] * s.output()[i];
    return std::sqrt(sum / static_cast<double>(s.output().size() - 1000));
  };
  EXPECT_NEAR(level_after(1000), 0.9 / std::sqrt(2.0), 0.02);
  EXPECT_LT(level_after(10'000), 0.01);

  // Loud input is clamped.
  app::Resampler loud;
  for (int i = 0; i < 300; ++i) loud.push(4.0f);
  EXPECT_EQ(loud.output().back(), 1.0f);
}

TEST(AppAudioResampler, GapFilling) {
  struct Case {
    std::chrono::milliseconds elapsed;
    std::uint64_t accounted;
    std::uint64_t added;
  };
  const std::vector<Case> cases = {
      {2000ms, 72'000, 19'200},  // 96,000 expected: catch up to 0.1 s behind
      {2000ms, 81'600, 0},       // exactly 0.3 s behind: nothing yet
      {2000ms, 81'599, 9'601},   // one frame more: 96,000 - 81,599 - 4,800
      {2000ms, 200'000, 0},      // ahead of the clock
      {-5ms, 0, 0},
      {0ms, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::gap_frames(c.elapsed, c.accounted), c.added) << c.elapsed.count() << " " << c.accounted;
  }
}

}  // namespace
