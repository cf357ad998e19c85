#include "media/settings.hpp"

#include <gtest/gtest.h>

#include "core/storage.hpp"

#include "support/temp_dir.hpp"

using namespace media::settings;

namespace {
struct SettingsTest : ::testing::Test {
  test_support::DataFolder dir;
  std::filesystem::path file() const { return dir / "media.json"; }
};
}  // namespace

TEST_F(SettingsTest, MissingFileGivesTheDefaults) {
  auto s = load_media_settings(dir.path());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->ffmpeg_dir, "");
}

TEST_F(SettingsTest, ReadsAnyObjectAndRefusesWrongValues) {
  struct Case {
    std::string text;
    std::optional<std::string> dir;  // nullopt: a reading failure
  } cases[] = {
      {R"({"ffmpegDir": "/opt/ff"})", "/opt/ff"},
      {R"({"other": [1, {"x": null}], "ffmpegDir": " /opt/ff ", "n": 5})", " /opt/ff "},
      {R"({})", ""},
      {R"({"ffmpegDir": null})", std::nullopt},
      {R"({"ffmpegDir": 5})", std::nullopt},
      {R"({"ffmpegDir": "a", "ffmpegDir": "b"})", std::nullopt},
      {R"({"ffmpegDir": "a"} x)", std::nullopt},
      {"not json", std::nullopt},
      {"[\"/opt\"]", std::nullopt},
      {"{\"ffmpegDir\": \"\xff\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    test_support::write_text(file(), c.text);
    auto s = load_media_settings(dir.path());
    if (c.dir) {
      ASSERT_TRUE(s) << c.text << ": " << s.error();
      EXPECT_EQ(s->ffmpeg_dir, *c.dir);
    } else {
      ASSERT_FALSE(s) << c.text;
      EXPECT_TRUE(s.error().starts_with(file().string() + ": ")) << s.error();
    }
  }
  test_support::write_text(file(), "{\n  \"ffmpegDir\": null\n}");
  EXPECT_NE(load_media_settings(dir.path()).error().find("line 2"), std::string::npos) << load_media_settings(dir.path()).error();
}

TEST_F(SettingsTest, AFileOverTheSettingsLimitIsRefusedUnread) {
  std::string text = R"({"ffmpegDir": "/opt/ff"})";
  text.resize(core::storage::kMaxSettingsBytes + 1, ' ');
  test_support::write_text(file(), text);
  EXPECT_EQ(load_media_settings(dir.path()).error(), file().string() + ": the file is too large");
  text.pop_back();
  test_support::write_text(file(), text);
  EXPECT_EQ(load_media_settings(dir.path()).value().ffmpeg_dir, "/opt/ff");
}

TEST_F(SettingsTest, SavesTheExactTextAndRaisesTheGenerationOnce) {
  const auto before = generation.load();
  ASSERT_TRUE(save_media_settings(dir.path(), "C:\\ff \"x\"\n"));
  EXPECT_EQ(generation.load(), before + 1);
  EXPECT_EQ(test_support::read_text(file()), "{\n  \"ffmpegDir\": \"C:\\\\ff \\\"x\\\"\\n\"\n}\n");
  EXPECT_EQ(load_media_settings(dir.path())->ffmpeg_dir, "C:\\ff \"x\"\n");
}

TEST_F(SettingsTest, AFailedSaveLeavesTheCounterAlone) {
  test_support::write_text(dir / "a-file", "x");
  const auto before = generation.load();
  EXPECT_FALSE(save_media_settings(dir / "a-file", "/opt"));
  EXPECT_EQ(generation.load(), before);
}
