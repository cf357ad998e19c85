#include "app/storage_jobs.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::write_text;

struct StorageJobs : ::testing::Test {
  test_support::DataFolder data;
  test_support::TempDir outside;
  core::blocking::CancelToken never;
  std::shared_ptr<core::blocking::JobState> job = core::blocking::JobState::create();

  app::storage::MeasuredArea area() const {
    app::storage::MeasuredArea measured;
    measured.area.folder = data / "models";
    measured.area.id = "captions-models";
    measured.area.title = "Models";
    measured.area.clearable = true;
    measured.area.removable_entries = true;
    measured.tool = 3;
    return measured;
  }
};

TEST_F(StorageJobs, EntriesAreSingleNamesInsideTheArea) {
  write_text(data / "models" / "small" / "model.bin", std::string(100, 'm'));
  write_text(data / "keep.json", "{}");
  write_text(outside / "precious.bin", "p");
  fs::create_directory_symlink(outside.path(), data / "models" / "linked");

  for (const char* bad : {"..", ".", "", "a/b", "../keep.json", "/etc"}) {
    auto refused = app::storage::clear_area_job(area(), app::storage::ClearKind::entry, bad, data.path(), *job, never);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "Invalid entry name") << bad;
  }
  EXPECT_TRUE(fs::exists(data / "keep.json"));

  // A link is removed itself; what it points at stays.
  auto link = app::storage::clear_area_job(area(), app::storage::ClearKind::entry, "linked", data.path(), *job, never);
  ASSERT_TRUE(link) << link.error();
  EXPECT_TRUE(fs::exists(outside / "precious.bin"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(data / "models" / "linked")));

  auto removed = app::storage::clear_area_job(area(), app::storage::ClearKind::entry, "small", data.path(), *job, never);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(removed->removed, 1u);
  EXPECT_EQ(removed->freed, 100u);
  EXPECT_EQ(removed->tool, 3u);
  EXPECT_EQ(app::storage::cleared_message(*removed), "Removed 1 files, 0.1 KB.");
  EXPECT_EQ(app::storage::cleared_message({2, 2048, 1, "", 0}),
            "Removed 2 files, 2.0 KB. 1 files are in use by another program and were kept.");

  auto not_offered = area();
  not_offered.area.removable_entries = false;
  auto refused = app::storage::clear_area_job(not_offered, app::storage::ClearKind::entry, "x", data.path(), *job, never);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "This entry cannot be removed here");
}

TEST_F(StorageJobs, MeasuringStopsAtItsBudgetAndNeverFollowsLinks) {
  for (int i = 0; i < 10; ++i) write_text(data / "cache" / (std::to_string(i) + ".bin"), std::string(10, 'x'));
  write_text(outside / "big.bin", std::string(10000, 'b'));
  fs::create_directory_symlink(outside.path(), data / "cache" / "outside");

  std::uint64_t budget = 100;
  auto all = app::storage::measure_path(data / "cache", budget, never);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->files, 10u);
  EXPECT_EQ(all->size, 100u);
  EXPECT_FALSE(all->partial);

  budget = 4;
  auto cut = app::storage::measure_path(data / "cache", budget, never);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->partial);
  EXPECT_LE(cut->files, 4u);

  const core::time::FileTime hour = 3600LL * 10'000'000;
  const core::time::FileTime now = 1000 * hour;
  EXPECT_EQ(app::storage::age_text(std::nullopt, now), "Never");
  EXPECT_EQ(app::storage::age_text(now + hour, now), "Within the hour");
  EXPECT_EQ(app::storage::age_text(now - hour + 1, now), "Within the hour");
  EXPECT_EQ(app::storage::age_text(now - 5 * hour, now), "5 h ago");
  EXPECT_EQ(app::storage::age_text(now - 24 * hour, now), "1 days ago");
}

}  // namespace
