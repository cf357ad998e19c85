#include <gtest/gtest.h>

#include <thread>

#include "media/ffmpeg.hpp"
#include "media/settings.hpp"
#include "media_support.hpp"

using namespace media::ffmpeg;
using media_test::fake_tools;
using test_support::DataFolder;
using test_support::ScopedEnv;
using test_support::TempDir;

namespace {

struct LocateTest : ::testing::Test {
  DataFolder data;
  TempDir tools;
  ScopedEnv path_env{"PATH", (tools / "empty").string()};
  ScopedEnv launcher_env{"KIVO_UPDATE_LAUNCHER", std::nullopt};

  void save(const std::string& dir) { ASSERT_TRUE(media::settings::save_media_settings(data.path(), dir)); }
  std::string media_json() { return data.read("media.json"); }
};

}  // namespace

TEST_F(LocateTest, NoSettingsSearchesPathForAFolderWithBothPrograms) {
  fake_tools(tools / "only-ffmpeg", "x", /*with_probe=*/false);
  fake_tools(tools / "both", "ffmpeg version 6.1.1 test\r");
  ScopedEnv path{"PATH", ":" + (tools / "only-ffmpeg").string() + ":" + (tools / "both").string()};
  auto found = locate(data.path());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->ffmpeg_path, tools / "both" / "ffmpeg");
  EXPECT_EQ(found->ffprobe_path, tools / "both" / "ffprobe");
  EXPECT_EQ(found->version_line, "ffmpeg version 6.1.1 test");  // CR LF removed
}

TEST_F(LocateTest, NothingFoundNamesTheInstallCommand) {
  auto found = locate(data.path());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(),
            "FFmpeg was not found. Install it with sudo apt-get install ffmpeg, or choose the folder that holds it.");
}

TEST_F(LocateTest, SavedFolderIsTrimmedAndTrustedAlone) {
  fake_tools(tools / "chosen dir");
  save("  " + (tools / "chosen dir").string() + " \t");
  auto found = locate(data.path());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->ffmpeg_path, tools / "chosen dir" / "ffmpeg");

  // Only spaces: the automatic search.
  save("   ");
  EXPECT_FALSE(locate(data.path()));
}

TEST_F(LocateTest, SavedFolderWithoutProbeFailsButFindAgainClearsIt) {
  fake_tools(tools / "stale", "v", /*with_probe=*/false);
  fake_tools(tools / "on-path");
  ScopedEnv path{"PATH", (tools / "on-path").string()};
  save((tools / "stale").string());
  auto located = locate(data.path());
  ASSERT_FALSE(located);
  EXPECT_EQ(located.error(), (tools / "stale" / "ffprobe").string() + " does not exist");

  const auto before = media::settings::generation.load();
  auto again = find_again(data.path());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->ffmpeg_path, tools / "on-path" / "ffmpeg");
  EXPECT_EQ(media::settings::load_media_settings(data.path())->ffmpeg_dir, "");
  EXPECT_EQ(media::settings::generation.load(), before + 1);
}

TEST_F(LocateTest, FindAgainMessages) {
  auto nothing = find_again(data.path());
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "FFmpeg isn't on this computer yet.");
  save(" /no/such/folder ");
  auto stale = find_again(data.path());
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "FFmpeg isn't in /no/such/folder anymore, and it isn't anywhere else kivo-tools looks.");
  EXPECT_EQ(media::settings::load_media_settings(data.path())->ffmpeg_dir, " /no/such/folder ");
}

TEST_F(LocateTest, ProgramFolderWithoutProbeStopsTheSearch) {
  // The update launcher's folder is one of the program's own folders.
  test_support::write_text(tools / "app" / "kivo_tools", "");
  ScopedEnv launcher{"KIVO_UPDATE_LAUNCHER", (tools / "app" / "kivo_tools").string()};
  fake_tools(tools / "app" / "ffmpeg" / "bin", "v", /*with_probe=*/false);
  fake_tools(tools / "on-path");
  ScopedEnv path{"PATH", (tools / "on-path").string()};
  auto found = locate(data.path());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), (tools / "app" / "ffmpeg" / "bin" / "ffprobe").string() + " does not exist");

  fake_tools(tools / "app" / "ffmpeg" / "bin");
  found = locate(data.path());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->ffmpeg_path, tools / "app" / "ffmpeg" / "bin" / "ffmpeg");
}

TEST_F(LocateTest, VersionRunFailuresAreReportedWithoutTryingOthers) {
  fake_tools(tools / "broken", "oops", true, 1);
  fake_tools(tools / "good");
  ScopedEnv path{"PATH", (tools / "broken").string() + ":" + (tools / "good").string()};
  auto found = locate(data.path());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), (tools / "broken" / "ffmpeg").string() + " -version failed");

  test_support::write_text(tools / "noexec" / "ffmpeg", "not a program");
  test_support::write_text(tools / "noexec" / "ffprobe", "");
  auto denied = check_folder(tools / "noexec");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), (tools / "noexec" / "ffmpeg").string() + ": Permission denied");

  std::filesystem::create_directories(tools / "dirs" / "ffmpeg");
  auto folder = check_folder(tools / "dirs");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), (tools / "dirs" / "ffmpeg").string() + " does not exist");
}

TEST_F(LocateTest, VersionOutputWithoutLineFeedIsTheWholeLine) {
  media_test::write_script(tools / "f" / "ffmpeg", "printf 'ffmpeg version N-1'");
  media_test::write_script(tools / "f" / "ffprobe", "");
  auto found = check_folder(tools / "f");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->version_line, "ffmpeg version N-1");
}

TEST_F(LocateTest, AHangingVersionRunEndsOnCancelAndLeavesNothingRunning) {
  media_test::write_script(tools / "hang" / "ffmpeg", "echo $$ > \"${0%/*}/pid\"; exec /bin/sleep 100");
  media_test::write_script(tools / "hang" / "ffprobe", "");
  core::blocking::CancelToken cancel;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto found = check_folder(tools / "hang", cancel);
  stopper.join();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const int pid = std::stoi(test_support::read_text(tools / "hang" / "pid"));
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(LocateTest, ADamagedSettingsFileStillFindsFFmpegAndIsNeverRewritten) {
  data.write("media.json", "{ damaged");
  auto failed = locate(data.path());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with((data / "media.json").string() + ": ")) << failed.error();

  fake_tools(tools / "on-path");
  ScopedEnv path{"PATH", (tools / "on-path").string()};
  auto found = locate(data.path());
  ASSERT_TRUE(found) << found.error();
  auto again = find_again(data.path());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(media_json(), "{ damaged");
}

TEST_F(LocateTest, RealFFmpegIsFoundOnPath) {
  ScopedEnv path{"PATH", media_test::real_ffmpeg().parent_path().string()};
  auto found = locate(data.path());
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->version_line.starts_with("ffmpeg version ")) << found->version_line;
  EXPECT_FALSE(version_from_banner(found->version_line).empty());
}

TEST(VersionFromBanner, ShortVersions) {
  struct Case {
    std::string line, version;
  } cases[] = {
      {"ffmpeg version 7.1-full_build-www.example.com", "7.1"},
      {"ffmpeg version N-112233-gabc", "N"},
      {"ffmpeg version 6.1.1 Copyright (c) 2000-2023", "6.1.1"},
      {"ffmpeg version ", ""},
      {"N-1-g", "N"},
      {"ffmpeg version 5.1.9\u00a0x", "5.1.9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(version_from_banner(c.line), c.version) << c.line;
}
