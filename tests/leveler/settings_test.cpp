#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "leveler/settings.hpp"
#include "support/temp_dir.hpp"

namespace {

using leveler::OutputFormat;
using leveler::Settings;
using leveler::TargetPreset;

TEST(LevelerSettings, DefaultFileHasEveryKeyInOrder) {
  const std::string text = Settings{}.to_file_text();
  EXPECT_EQ(text,
            "{\n"
            "  \"preset\": \"streaming\",\n"
            "  \"targetLufs\": -14.0,\n"
            "  \"ceilingDbtp\": -1.0,\n"
            "  \"highpass\": true,\n"
            "  \"highpassHz\": 80.0,\n"
            "  \"gate\": true,\n"
            "  \"gateThresholdDb\": -50.0,\n"
            "  \"gateRatio\": 2.0,\n"
            "  \"gateRangeDb\": 12.0,\n"
            "  \"gateAttackMs\": 5.0,\n"
            "  \"gateHoldMs\": 150.0,\n"
            "  \"gateReleaseMs\": 200.0,\n"
            "  \"leveler\": true,\n"
            "  \"levelerMaxBoostDb\": 12.0,\n"
            "  \"levelerMaxCutDb\": 12.0,\n"
            "  \"levelerGateLufs\": -50.0,\n"
            "  \"limiterReleaseMs\": 100.0,\n"
            "  \"format\": \"source\",\n"
            "  \"bitrateKbps\": 192,\n"
            "  \"outputDir\": \"\",\n"
            "  \"namePattern\": \"{name}-leveled\"\n"
            "}\n");
  auto back = Settings::from_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, Settings{});
}

TEST(LevelerSettings, ReadsPartialObjectsAndSkipsUnknownKeys) {
  auto only_target = Settings::from_json(R"({"targetLufs": -23})");
  ASSERT_TRUE(only_target) << only_target.error();
  Settings expected;
  expected.targetLufs = -23.0;
  EXPECT_EQ(*only_target, expected);
  EXPECT_EQ(only_target->preset, TargetPreset::streaming);

  auto unknown = Settings::from_json("{\"future\": {\"a\": [1, 2]}, \"gate\": false}\n \n");
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_FALSE(unknown->gate);

  auto array = Settings::from_json_value(nlohmann::json::array({"podcast"}));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->preset, TargetPreset::podcast);
  EXPECT_EQ(array->targetLufs, -14.0);

  auto big = Settings::from_json(R"({"bitrateKbps": 4000, "targetLufs": 3.0})");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->bitrateKbps, 4000u);
  EXPECT_EQ(big->targetLufs, 3.0);  // never clamped when read
}

TEST(LevelerSettings, RejectsBadObjectsAsAWhole) {
  const char* cases[] = {
      R"({"targetLufs": -14, "targetLufs": -16})",
      R"({"bitrateKbps": 192.0})",
      R"({"bitrateKbps": -1})",
      R"({"bitrateKbps": 4294967296})",
      R"({"preset": "Podcast"})",
      R"({"format": "ogg"})",
      R"({"targetLufs": 1e400})",
      R"({"gate": null})",
      R"({"gate": "yes"})",
      R"({"namePattern": 5})",
      R"({} x)",
      R"([1])",
      R"("streaming")",
      R"(null)",
  };
  for (const char* text : cases) EXPECT_FALSE(Settings::from_json(text)) << text;
  nlohmann::json too_long = nlohmann::json::array();
  for (int i = 0; i < 22; ++i) too_long.push_back(nullptr);
  EXPECT_FALSE(Settings::from_json_value(too_long));
  auto preset = Settings::from_json(R"({"preset": "Podcast"})");
  ASSERT_FALSE(preset);
  EXPECT_NE(preset.error().find("`podcast`"), std::string::npos) << preset.error();
}

TEST(LevelerSettings, NormalizingClampsAtUse) {
  Settings s;
  s.targetLufs = 0;
  s.gateAttackMs = 0;
  s.highpassHz = 1000;
  s.bitrateKbps = 4000;
  s.ceilingDbtp = std::numeric_limits<double>::quiet_NaN();
  s.gateRatio = std::numeric_limits<double>::infinity();
  s.outputDir = " \t /media/out \u3000";
  s.namePattern = std::string(250, 'a');
  Settings n = s.normalized();
  EXPECT_EQ(n.targetLufs, -5.0);
  EXPECT_EQ(n.gateAttackMs, 0.1);
  EXPECT_EQ(n.highpassHz, 300.0);
  EXPECT_EQ(n.bitrateKbps, 320u);
  EXPECT_EQ(n.ceilingDbtp, -1.0);
  EXPECT_EQ(n.gateRatio, 2.0);
  EXPECT_EQ(n.outputDir, "/media/out");
  EXPECT_EQ(n.namePattern.size(), 200u);
  s.bitrateKbps = 0;
  s.namePattern.clear();
  for (int i = 0; i < 150; ++i) s.namePattern += "\xc3\xa9";  // 300 bytes, 150 characters
  EXPECT_EQ(s.normalized().bitrateKbps, 128u);
  EXPECT_EQ(s.normalized().namePattern, s.namePattern);
  s.outputDir = "   ";
  EXPECT_EQ(s.normalized().outputDir, "");
}

TEST(LevelerSettings, PresetsFollowTheExactPair) {
  EXPECT_EQ(leveler::preset_from_loudness(-23, -1), TargetPreset::broadcast);
  EXPECT_EQ(leveler::preset_from_loudness(-16, -1), TargetPreset::podcast);
  EXPECT_EQ(leveler::preset_from_loudness(-14, -1), TargetPreset::streaming);
  EXPECT_EQ(leveler::preset_from_loudness(-14, -0.5), TargetPreset::custom);
  EXPECT_EQ(leveler::preset_from_loudness(-14.1, -1), TargetPreset::custom);
  EXPECT_FALSE(leveler::preset_loudness(TargetPreset::custom));
  EXPECT_EQ(leveler::preset_loudness(TargetPreset::broadcast)->first, -23.0);
}

TEST(LevelerSettings, SameProcessingIgnoresNamingAndFormat) {
  Settings a, b;
  b.outputDir = "/x";
  b.namePattern = "{name}";
  b.bitrateKbps = 320;
  b.format = OutputFormat::mp3;
  b.preset = TargetPreset::custom;
  EXPECT_TRUE(leveler::tasks::same_processing(a, b));
  b.gateHoldMs = 10;
  EXPECT_FALSE(leveler::tasks::same_processing(a, b));
  Settings nan;
  nan.targetLufs = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(leveler::tasks::same_processing(nan, nan));
}

TEST(LevelerSettings, FileLoadsSavesAndReportsBadFiles) {
  test_support::TempDir dir;
  auto missing = leveler::load_settings(dir.path());
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, Settings{});

  Settings edited;
  edited.targetLufs = -18.5;
  edited.namePattern = "{name} [{preset}]";
  ASSERT_TRUE(leveler::save_settings(dir.path(), edited));
  auto loaded = leveler::load_settings(dir.path());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, edited);

  // A non-finite value is written as null, which does not read back.
  Settings broken;
  broken.gateRatio = std::numeric_limits<double>::infinity();
  ASSERT_TRUE(leveler::save_settings(dir.path(), broken));
  auto back = leveler::load_settings(dir.path());
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().rfind((dir.path() / "leveler.json").string() + ": ", 0), 0u) << back.error();

  std::ofstream(dir.path() / "leveler.json", std::ios::binary) << "{\"namePattern\": \"a\xff\"}";
  auto bad_utf8 = leveler::load_settings(dir.path());
  ASSERT_FALSE(bad_utf8);

  // A folder in the way of the file: saving fails with the sentence.
  test_support::TempDir other;
  std::filesystem::create_directory(other.path() / "leveler.json");
  auto saved = leveler::save_settings(other.path(), edited);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().rfind("Could not save settings: ", 0), 0u) << saved.error();
}

}  // namespace
