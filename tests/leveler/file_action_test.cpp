// The file actions end to end through the control registry, as the finishing
// pipeline runs them: the presets, the options query and the levelling run
// with its refusals and naming.
#include <gtest/gtest.h>

#include "core/controls_files.hpp"
#include "core/workload.hpp"
#include "leveler/tasks.hpp"
#include "leveler_support.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace lt = leveler_test;
namespace fs = std::filesystem;
using core::controls::ControlRegistry;
using core::controls::RegistryHandle;
using Json = nlohmann::json;

struct LevelerFileAction : ::testing::Test {
  test_support::DataFolder data;
  test_support::TempDir media;
  RegistryHandle handle{std::make_shared<ControlRegistry>(), core::workload::WorkloadGate::create()};
  void SetUp() override {
    handle.registry->register_provider(std::make_shared<leveler::tasks::FileActions>(data.path()));
  }
  core::Result<core::TaskOutput> run(const fs::path& input, const fs::path& folder, Json options) {
    core::MediaTask task;
    task.input = input;
    task.output_dir = folder;
    task.options = std::move(options);
    auto job = core::blocking::JobState::create();
    return core::controls::files::run_file_action(handle, leveler::tasks::PROCESS_ID, task, job, {});
  }
};

TEST_F(LevelerFileAction, PresetsAndOptionsAnswerTheQueries) {
  data.write("leveler.json", R"({"targetLufs": -23, "namePattern": "x"})");
  auto presets = handle.registry->check_file_action("leveler-files/presets");
  ASSERT_TRUE(presets) << presets.error();
  EXPECT_EQ((*presets)["presets"].size(), 4u);
  EXPECT_EQ((*presets)["presets"][3], Json::parse(R"({"preset":"custom","label":"Custom","targetLufs":null,"ceilingDbtp":null})"));
  EXPECT_EQ((*presets)["presets"][2]["label"], "Broadcast (EBU R128)");
  EXPECT_EQ((*presets)["targetRange"], Json::parse("[-40.0, -5.0]"));
  EXPECT_EQ((*presets)["ceilingRange"], Json::parse("[-12.0, 0.0]"));

  auto options = handle.registry->check_file_action("leveler-files/process");
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->size(), 21u);
  EXPECT_EQ((*options)["targetLufs"], -23.0);
  EXPECT_EQ((*options)["namePattern"], "x");
  EXPECT_EQ((*options)["bitrateKbps"], 192);

  for (const char* id : {"leveler-files/Process", "leveler-files/other", "leveler-files/"}) {
    auto refused = handle.registry->check_file_action(id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Unknown file action");
  }
  EXPECT_EQ(handle.registry->run_control("leveler-files/x").error(), "Choose a recording in Finish");

  data.write("leveler.json", "{\"targetLufs\": -23, \"targetLufs\": -16}");
  auto bad = handle.registry->check_file_action("leveler-files/process");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("leveler.json: "), std::string::npos) << bad.error();
}

TEST_F(LevelerFileAction, LevelsIntoTheFolderWithFreeNames) {
  ASSERT_TRUE(lt::make({"-f", "lavfi", "-i", "sine=f=440:d=4:r=48000,volume=0.05", (media / "talk.wav").string()}));
  std::ofstream(media / "talk-leveled.wav") << "already here";
  auto first = run(media / "talk.wav", media.path(), Json::object());
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->files.size(), 1u);
  EXPECT_EQ(first->files[0], media / "talk-leveled-2.wav");
  EXPECT_NEAR(lt::ebur128(first->files[0]).integrated, -14.0, 0.5);

  // The podcast preset by position, and the pattern {name} alone into the source's folder.
  auto second = run(media / "talk.wav", media.path(), Json::parse(R"(["podcast", -16, -1, true, 80, true, -50, 2, 12,
      5, 150, 200, true, 12, 12, -50, 100, "source", 192, "", "{name}"])"));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->files[0], media / "talk-2.wav");
  EXPECT_NEAR(lt::ebur128(second->files[0]).integrated, -16.0, 0.5);

  auto numbered = run(media / "talk.wav", media / "sub" / "dir", Json::parse(R"({"namePattern": "take-{n}", "format": "flac"})"));
  ASSERT_TRUE(numbered) << numbered.error();
  EXPECT_EQ(numbered->files[0], media / "sub" / "dir" / "take-1.flac");

  // An empty output folder means the source's own.
  auto beside = run(media / "talk.wav", fs::path(), Json::parse(R"({"format": "mp3", "bitrateKbps": 1000})"));
  ASSERT_TRUE(beside) << beside.error();
  EXPECT_EQ(beside->files[0], media / "talk-leveled.mp3");
  EXPECT_TRUE(lt::parts_in(media.path()).empty());
}

TEST_F(LevelerFileAction, RefusesBadRequests) {
  ASSERT_TRUE(lt::make({"-f", "lavfi", "-i", "sine=f=440:d=2:r=48000", (media / "talk.wav").string()}));
  struct Case {
    Json options;
    std::string starts;
  };
  const std::vector<Case> cases = {
      {Json(nullptr), "invalid type"},
      {Json(true), "invalid type"},
      {Json(5), "invalid type"},
      {Json("podcast"), "invalid type"},
      {Json::parse(R"({"bitrateKbps": 192.5})"), "invalid value"},
      {Json::parse(R"({"preset": "Podcast"})"), "unknown variant"},
      {Json::parse(R"({"namePattern": "{in}-x"})"), "Name pattern: Unknown token {in}"},
      {Json::parse(R"({"namePattern": "a/b"})"), "Name pattern: "},
  };
  for (const Case& c : cases) {
    auto r = run(media / "talk.wav", media / "out", c.options);
    ASSERT_FALSE(r) << c.options;
    EXPECT_EQ(r.error().rfind(c.starts, 0), 0u) << r.error();
  }
  auto missing = run(media / "gone.wav", media / "out", Json::object());
  EXPECT_EQ(missing.error(), "The input file is missing");
  // An output "folder" that is a file.
  std::ofstream(media / "plain") << "x";
  EXPECT_FALSE(run(media / "talk.wav", media / "plain", Json::object()));
  core::MediaTask task;
  task.input = media / "talk.wav";
  auto unknown = core::controls::files::run_file_action(handle, "leveler-files/presets", task,
                                                        core::blocking::JobState::create(), {});
  EXPECT_EQ(unknown.error(), "Unknown file action");
  EXPECT_TRUE(lt::parts_in(media.path()).empty());
  EXPECT_FALSE(fs::exists(media / "out" / "talk-leveled.wav"));
}

TEST(LevelerNaming, PatternsNumbersAndTheSource) {
  test_support::TempDir dir;
  std::ofstream(dir / "talk.wav") << "x";
  auto p = leveler::tasks::output_path(dir / "talk.wav", "wav", dir.path(), "   ", "Streaming");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, dir / "talk-leveled.wav");
  p = leveler::tasks::output_path(dir / "talk.wav", "wav", dir.path(), "{name}", "Streaming");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, dir / "talk-2.wav");
  p = leveler::tasks::output_path(dir / "talk.wav", "flac", dir.path(), "{name} {preset}", "Broadcast (EBU R128)");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, dir / "talk Broadcast (EBU R128).flac");
  EXPECT_FALSE(leveler::tasks::output_path(dir / "talk.wav", "wav", dir.path(), std::string(250, 'a'), ""));
  EXPECT_EQ(leveler::tasks::preset_token(leveler::TargetPreset::streaming), "Streaming");
  EXPECT_EQ(leveler::tasks::preset_token(leveler::TargetPreset::custom), "Custom");
}

}  // namespace
