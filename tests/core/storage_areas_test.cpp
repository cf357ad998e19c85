#include "core/storage_areas.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tree.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using core::storage::ClearMode;
using core::storage::ClearTotals;
using core::storage::StorageArea;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

constexpr std::int64_t kDayNs = 86'400LL * 1'000'000'000LL;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Sets the last-write time of the entry itself (a link's own time, not its target's).
void set_mtime(const fs::path& p, std::int64_t ns) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  times[1].tv_nsec = static_cast<long>(ns % 1'000'000'000);
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

bool exists_no_follow(const fs::path& p) { return fs::symlink_status(p).type() != fs::file_type::not_found; }

// A job's token that nobody cancels.
const core::blocking::CancelToken kNever;

// A data folder, an area folder inside it and a folder outside it that
// clearing must never touch.
class StorageAreas : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path data = tmp / "data";
  fs::path outside = tmp / "outside";
  fs::path area_dir = data / "clips" / "cache";

  void SetUp() override {
    fs::create_directories(area_dir);
    write_text(outside / "target" / "one.bin", std::string(100, 'x'));
    write_text(outside / "target" / "sub" / "two.bin", std::string(200, 'y'));
    write_text(outside / "file.bin", std::string(300, 'z'));
  }

  StorageArea area(const fs::path& folder, std::vector<std::string> keep = {}) const {
    StorageArea a;
    a.folder = folder;
    a.id = "clips-cache";
    a.title = "Moments scans and transcripts";
    a.keep = std::move(keep);
    a.clearable = true;
    return a;
  }

  void expect_outside_untouched() const {
    EXPECT_EQ(read_text(outside / "target" / "one.bin"), std::string(100, 'x'));
    EXPECT_EQ(read_text(outside / "target" / "sub" / "two.bin"), std::string(200, 'y'));
    EXPECT_EQ(read_text(outside / "file.bin"), std::string(300, 'z'));
  }
};

TEST_F(StorageAreas, MissingAreaFolderClearsNothingAndMeasuresNothing) {
  for (const fs::path& folder : {data / "never-made", data / "missing" / "deeper", area_dir / "x" / "y"}) {
    auto totals = core::storage::clear_area(data, area(folder), ClearMode::everything, kNever);
    ASSERT_TRUE(totals.has_value()) << folder << ": " << totals.error();
    EXPECT_EQ(*totals, ClearTotals{});

    std::uint64_t budget = 10;
    int visits = 0;
    auto walked = core::storage::walk_files(folder, kNever, budget, [&](std::uint64_t, std::int64_t) { ++visits; });
    ASSERT_TRUE(walked.has_value());
    EXPECT_EQ(visits, 0);
    EXPECT_EQ(budget, 10u);
  }
  // The data folder itself missing is no error either.
  auto totals = core::storage::clear_area(tmp / "no-data", area(tmp / "no-data" / "cache"), ClearMode::everything,
                                          kNever);
  ASSERT_TRUE(totals.has_value());
  EXPECT_EQ(*totals, ClearTotals{});
}

TEST_F(StorageAreas, ClearingKeepsListedNamesOnlyAtTheTopAndTheAreaFolder) {
  write_text(area_dir / "review-history.json", "{}");
  write_text(area_dir / "a.bin", std::string(10, 'a'));
  write_text(area_dir / "sub" / "review-history.json", "12345");
  write_text(area_dir / "sub" / "deeper" / "b.bin", std::string(7, 'b'));
  fs::create_directories(area_dir / "empty");

  auto totals = core::storage::clear_area(data, area(area_dir, {"review-history.json"}), ClearMode::everything, kNever);
  ASSERT_TRUE(totals.has_value()) << totals.error();
  EXPECT_EQ(totals->removed, 3u);  // files only; folders are removed but not counted
  EXPECT_EQ(totals->freed_bytes, 10u + 5u + 7u);
  EXPECT_EQ(totals->failed, 0u);

  EXPECT_TRUE(fs::is_directory(area_dir));
  EXPECT_EQ(read_text(area_dir / "review-history.json"), "{}");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(area_dir)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"review-history.json"});
}

TEST_F(StorageAreas, KeepNamesMatchExactlyAndCaseSensitively) {
  write_text(area_dir / "Review-History.json", "x");
  write_text(area_dir / "review-history.json.bak", "x");
  auto totals = core::storage::clear_area(data, area(area_dir, {"review-history.json"}), ClearMode::everything, kNever);
  ASSERT_TRUE(totals.has_value());
  EXPECT_EQ(totals->removed, 2u);
  EXPECT_TRUE(fs::is_empty(area_dir));
}

TEST_F(StorageAreas, OldEntriesModeRemovesOnlyEntriesOlderThanThirtyDays) {
  const std::int64_t now = now_ns();
  const std::int64_t old_time = now - 31 * kDayNs;
  const std::int64_t new_time = now - 29 * kDayNs;
  write_text(area_dir / "old.bin", std::string(11, 'o'));
  write_text(area_dir / "new.bin", std::string(13, 'n'));
  write_text(area_dir / "mixed" / "old.bin", std::string(17, 'o'));
  write_text(area_dir / "mixed" / "new.bin", std::string(19, 'n'));
  write_text(area_dir / "stale" / "old.bin", std::string(23, 'o'));
  // A link is judged by its own time, not its target's.
  fs::create_symlink(area_dir / "new.bin", area_dir / "old-link");
  fs::create_symlink(area_dir / "old.bin", area_dir / "new-link");
  set_mtime(area_dir / "old.bin", old_time);
  set_mtime(area_dir / "new.bin", new_time);
  set_mtime(area_dir / "mixed" / "old.bin", old_time);
  set_mtime(area_dir / "mixed" / "new.bin", new_time);
  set_mtime(area_dir / "stale" / "old.bin", old_time);
  set_mtime(area_dir / "old-link", old_time);
  set_mtime(area_dir / "new-link", new_time);

  auto totals =
      core::storage::clear_area(data, area(area_dir), ClearMode::older_than_30_days, kNever);
  ASSERT_TRUE(totals.has_value()) << totals.error();
  EXPECT_EQ(totals->removed, 4u);  // old.bin, mixed/old.bin, stale/old.bin, old-link
  EXPECT_EQ(totals->freed_bytes, 11u + 17u + 23u);
  EXPECT_EQ(totals->failed, 0u);

  EXPECT_FALSE(exists_no_follow(area_dir / "old.bin"));
  EXPECT_FALSE(exists_no_follow(area_dir / "old-link"));
  EXPECT_FALSE(exists_no_follow(area_dir / "mixed" / "old.bin"));
  EXPECT_FALSE(exists_no_follow(area_dir / "stale"));  // emptied, so removed
  EXPECT_TRUE(fs::exists(area_dir / "new.bin"));
  EXPECT_TRUE(exists_no_follow(area_dir / "new-link"));
  EXPECT_TRUE(fs::exists(area_dir / "mixed" / "new.bin"));
}

TEST_F(StorageAreas, CutOffIsInclusiveForKeeping) {
  const std::int64_t cutoff = now_ns() - 30 * kDayNs;
  struct Case {
    const char* name;
    std::int64_t mtime;
    bool removed;
  };
  const Case cases[] = {
      {"just-before", cutoff - 1000, true},  // file times here keep whole microseconds at least
      {"at", cutoff, false},
      {"after", cutoff + 1000, false},
  };
  for (const auto& c : cases) {
    write_text(area_dir / c.name, "x");
    set_mtime(area_dir / c.name, c.mtime);
    ClearTotals totals;
    auto status = core::storage::clear_path(data, area_dir / c.name, ClearMode::older_than_30_days, cutoff, kNever,
                                            totals);
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(totals.removed, c.removed ? 1u : 0u) << c.name;
    EXPECT_EQ(fs::exists(area_dir / c.name), !c.removed) << c.name;
  }
  EXPECT_TRUE(fs::is_directory(area_dir));
}

TEST_F(StorageAreas, LinksInsideAnAreaAreRemovedNeverFollowed) {
  write_text(area_dir / "real.bin", std::string(40, 'r'));
  fs::create_directory_symlink(outside / "target", area_dir / "folder-link");
  fs::create_symlink(outside / "file.bin", area_dir / "file-link");
  fs::create_symlink(tmp / "nowhere", area_dir / "dangling");
  fs::create_directories(area_dir / "sub");
  fs::create_directory_symlink(outside / "target", area_dir / "sub" / "nested-link");

  auto totals = core::storage::clear_area(data, area(area_dir), ClearMode::everything, kNever);
  ASSERT_TRUE(totals.has_value()) << totals.error();
  EXPECT_EQ(totals->removed, 5u);
  EXPECT_EQ(totals->freed_bytes, 40u);  // links free nothing
  EXPECT_EQ(totals->failed, 0u);
  EXPECT_TRUE(fs::is_empty(area_dir));
  expect_outside_untouched();
}

TEST_F(StorageAreas, AreaFolderThatIsALinkIsRemovedAsOneEntry) {
  const fs::path linked = data / "linked-area";
  fs::create_directory_symlink(outside / "target", linked);
  auto totals = core::storage::clear_area(data, area(linked), ClearMode::everything, kNever);
  ASSERT_TRUE(totals.has_value()) << totals.error();
  EXPECT_EQ(*totals, (ClearTotals{1, 0, 0}));
  EXPECT_FALSE(exists_no_follow(linked));
  expect_outside_untouched();
}

TEST_F(StorageAreas, PathsThroughALinkedFolderAreRefused) {
  // data/models -> outside: the area data/models/target would lie outside.
  fs::create_directory_symlink(outside, data / "models");
  const fs::path through = data / "models" / "target";
  const std::string refusal = through.string() + " is outside the kivo-tools data folder";

  auto totals = core::storage::clear_area(data, area(through), ClearMode::everything, kNever);
  ASSERT_FALSE(totals.has_value());
  EXPECT_EQ(totals.error(), refusal);

  ClearTotals sums;
  auto status =
      core::storage::clear_path(data, through / "one.bin", ClearMode::everything, 0, kNever, sums);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), (through / "one.bin").string() + " is outside the kivo-tools data folder");
  EXPECT_EQ(sums, ClearTotals{});
  expect_outside_untouched();
  EXPECT_TRUE(exists_no_follow(data / "models"));
}

TEST_F(StorageAreas, FoldersSwappedForLinksDuringClearingAreNotEntered) {
  write_text(area_dir / "sub1" / "a.bin", "a");
  write_text(area_dir / "sub2" / "deeper" / "b.bin", "b");
  // Before the first entry is handled (after the area was listed), every
  // folder is replaced by a link to the outside folder.
  bool swapped = false;
  core::storage::IsCancelled swap_once = [&] {
    if (!swapped) {
      swapped = true;
      fs::remove_all(area_dir / "sub1");
      fs::create_directory_symlink(outside / "target", area_dir / "sub1");
      fs::remove_all(area_dir / "sub2" / "deeper");
      fs::create_directory_symlink(outside / "target", area_dir / "sub2" / "deeper");
    }
    return false;
  };
  auto totals = core::storage::clear_area(data, area(area_dir), ClearMode::everything, swap_once);
  ASSERT_TRUE(totals.has_value()) << totals.error();
  EXPECT_TRUE(swapped);
  expect_outside_untouched();
  // sub2 was listed after the swap, so its link is removed as an entry.
  EXPECT_FALSE(exists_no_follow(area_dir / "sub2" / "deeper"));
  EXPECT_TRUE(fs::is_symlink(area_dir / "sub1"));
}

TEST_F(StorageAreas, OnlyPathsStrictlyBelowTheDataFolderCount) {
  struct Case {
    fs::path path;
    bool inside;
  };
  const Case cases[] = {
      {data / "clips", true},
      {data / "clips" / "cache" / "x.bin", true},
      {fs::path(data.string() + "//clips/"), true},
      {fs::path(data.string() + "/"), false},
      {data, false},
      {tmp.path(), false},
      {tmp / "data-other" / "clips", false},
      {tmp / "dat", false},
      {data / ".." / "outside", false},
      {data / "." / "clips", false},
      {data / "clips" / "..", false},
      {fs::path("data") / "clips", false},
      {fs::path("/"), false},
  };
  for (const auto& c : cases) {
    auto status = core::storage::inside_data_folder(data, c.path);
    EXPECT_EQ(status.has_value(), c.inside) << c.path;
    if (!c.inside && !status) {
      EXPECT_EQ(status.error(), c.path.string() + " is outside the kivo-tools data folder");
    }
  }
}

TEST_F(StorageAreas, AreasAtOrBesideTheDataFolderAreRefusedBeforeAnythingIsTouched) {
  write_text(data / "settings.json", "{}");
  write_text(tmp / "beside" / "keep.bin", "k");
  for (const fs::path& folder : {data, fs::path(data.string() + "/"), tmp / "beside", tmp.path()}) {
    auto totals = core::storage::clear_area(data, area(folder), ClearMode::everything, kNever);
    ASSERT_FALSE(totals.has_value()) << folder;
    EXPECT_EQ(totals.error(), folder.string() + " is outside the kivo-tools data folder");
  }
  EXPECT_EQ(read_text(data / "settings.json"), "{}");
  EXPECT_EQ(read_text(tmp / "beside" / "keep.bin"), "k");
}

TEST_F(StorageAreas, AreaThatIsNotClearableIsRefused) {
  write_text(area_dir / "model.bin", "m");
  auto a = area(area_dir);
  a.clearable = false;
  a.removable_entries = true;
  auto totals = core::storage::clear_area(data, a, ClearMode::everything, kNever);
  ASSERT_FALSE(totals.has_value());
  EXPECT_EQ(totals.error(), "This area cannot be cleared here");
  EXPECT_TRUE(fs::exists(area_dir / "model.bin"));

  // Outside comes first: it is the rule that protects the user's files.
  a.folder = tmp / "beside";
  totals = core::storage::clear_area(data, a, ClearMode::everything, kNever);
  ASSERT_FALSE(totals.has_value());
  EXPECT_EQ(totals.error(), a.folder.string() + " is outside the kivo-tools data folder");
}

TEST_F(StorageAreas, AreaFolderThatIsAFileIsRemovedAsOneEntry) {
  fs::remove_all(area_dir);
  write_text(area_dir, std::string(9, 'f'));
  auto totals = core::storage::clear_area(data, area(area_dir), ClearMode::everything, kNever);
  ASSERT_TRUE(totals.has_value()) << totals.error();
  EXPECT_EQ(*totals, (ClearTotals{1, 9, 0}));
  EXPECT_FALSE(fs::exists(area_dir));
}

TEST_F(StorageAreas, CancellationStopsBeforeTheNextEntry) {
  for (int i = 0; i < 5; ++i) write_text(area_dir / ("f" + std::to_string(i)), "x");
  write_text(area_dir / "sub" / "a", "x");
  write_text(area_dir / "sub" / "b", "x");

  // Cancelled from the start: nothing is touched.
  core::blocking::CancelToken cancel;
  cancel.cancel();
  auto totals = core::storage::clear_area(data, area(area_dir), ClearMode::everything, cancel);
  ASSERT_FALSE(totals.has_value());
  EXPECT_EQ(totals.error(), "cancelled");
  EXPECT_TRUE(fs::exists(area_dir / "f0"));
  EXPECT_TRUE(fs::exists(area_dir / "sub" / "a"));

  // Cancelled after three checks: at most three entries went.
  int checks = 0;
  totals = core::storage::clear_area(data, area(area_dir), ClearMode::everything, [&] { return ++checks > 3; });
  ASSERT_FALSE(totals.has_value());
  EXPECT_EQ(totals.error(), "cancelled");
  int left = 0;
  for (auto it = fs::recursive_directory_iterator(area_dir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) ++left;
  }
  EXPECT_GE(left, 7 - 3);
  EXPECT_LT(left, 7);

  // Single entries are cancellable inside a folder too.
  ClearTotals sums;
  auto status = core::storage::clear_path(data, area_dir / "sub", ClearMode::everything, 0, cancel, sums);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "cancelled");
}

TEST_F(StorageAreas, ClearPathRemovesOneEntryAndAddsToTotals) {
  write_text(area_dir / "vod-1" / "scan.json", std::string(5, 's'));
  write_text(area_dir / "vod-1" / "audio" / "a.wav", std::string(6, 'a'));
  write_text(area_dir / "vod-2" / "scan.json", std::string(8, 's'));
  ClearTotals sums{2, 100, 1};
  auto status = core::storage::clear_path(data, area_dir / "vod-1", ClearMode::everything, 0, kNever, sums);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(sums, (ClearTotals{4, 111, 1}));
  EXPECT_FALSE(fs::exists(area_dir / "vod-1"));
  EXPECT_TRUE(fs::exists(area_dir / "vod-2" / "scan.json"));

  // A missing entry is skipped silently.
  status = core::storage::clear_path(data, area_dir / "vod-9", ClearMode::everything, 0, kNever, sums);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(sums, (ClearTotals{4, 111, 1}));

  // The data folder itself is never a path to clear.
  status = core::storage::clear_path(data, data, ClearMode::everything, 0, kNever, sums);
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(fs::exists(area_dir / "vod-2" / "scan.json"));
}

TEST_F(StorageAreas, DeepTreesAreClearedCompletely) {
  fs::path deep = area_dir;
  for (int i = 0; i < 300; ++i) deep /= "d";
  write_text(deep / "leaf.bin", "leaf");
  auto totals = core::storage::clear_area(data, area(area_dir), ClearMode::everything, kNever);
  ASSERT_TRUE(totals.has_value()) << totals.error();
  EXPECT_EQ(*totals, (ClearTotals{1, 4, 0}));
  EXPECT_TRUE(fs::is_empty(area_dir));
}

TEST_F(StorageAreas, WalkVisitsFilesWithSizeAndTimeWithoutFollowingLinks) {
  const std::int64_t t = now_ns() - 5 * kDayNs;
  write_text(area_dir / "a.bin", std::string(3, 'a'));
  write_text(area_dir / "sub" / "b.bin", std::string(5, 'b'));
  write_text(area_dir / "sub" / "deeper" / "c.bin", std::string(7, 'c'));
  set_mtime(area_dir / "sub" / "b.bin", t);
  fs::create_directory_symlink(outside / "target", area_dir / "sub" / "link");
  fs::create_symlink(outside / "file.bin", area_dir / "file-link");

  std::uint64_t budget = 1000;
  std::uint64_t bytes = 0;
  int files = 0;
  bool saw_time = false;
  auto status = core::storage::walk_files(area_dir, kNever, budget, [&](std::uint64_t size, std::int64_t modified) {
    bytes += size;
    ++files;
    if (size == 5) saw_time = modified == t;
  });
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(files, 3);
  EXPECT_EQ(bytes, 15u);
  EXPECT_TRUE(saw_time);
  EXPECT_EQ(budget, 1000u - 7u);  // every entry seen costs one, links and folders included

  // A root that is a file is visited once; a root that is a link, never.
  budget = 2;
  files = 0;
  ASSERT_TRUE(core::storage::walk_files(area_dir / "a.bin", kNever, budget, [&](auto, auto) { ++files; }));
  EXPECT_EQ(files, 1);
  EXPECT_EQ(budget, 1u);
  ASSERT_TRUE(core::storage::walk_files(area_dir / "sub" / "link", kNever, budget, [&](auto, auto) { ++files; }));
  EXPECT_EQ(files, 1);
  budget = 0;
  ASSERT_TRUE(core::storage::walk_files(area_dir / "a.bin", kNever, budget, [&](auto, auto) { ++files; }));
  EXPECT_EQ(files, 1);
}

TEST_F(StorageAreas, WalkStopsWhenTheBudgetIsSpent) {
  for (int i = 0; i < 30; ++i) write_text(area_dir / ("sub" + std::to_string(i % 3)) / std::to_string(i), "x");
  std::uint64_t budget = 10;
  int files = 0;
  auto status = core::storage::walk_files(area_dir, kNever, budget, [&](auto, auto) { ++files; });
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(budget, 0u);
  EXPECT_GT(files, 0);
  EXPECT_LT(files, 10);  // some of the ten went to folders

  budget = 1000;
  files = 0;
  ASSERT_TRUE(core::storage::walk_files(area_dir, kNever, budget, [&](auto, auto) { ++files; }));
  EXPECT_EQ(files, 30);
  EXPECT_EQ(budget, 1000u - 33u);
}

TEST_F(StorageAreas, WalkIsCancellable) {
  for (int i = 0; i < 5; ++i) write_text(area_dir / std::to_string(i), "x");
  std::uint64_t budget = 100;
  int checks = 0;
  int files = 0;
  auto status =
      core::storage::walk_files(area_dir, [&] { return ++checks > 2; }, budget, [&](auto, auto) { ++files; });
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "cancelled");
  EXPECT_EQ(files, 2);
  EXPECT_EQ(budget, 98u);

  core::blocking::CancelToken job;
  job.cancel();
  status = core::storage::walk_files(area_dir, job, budget, [&](auto, auto) { ++files; });
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "cancelled");
  EXPECT_EQ(budget, 98u);
}

}  // namespace

namespace {
std::error_code refuse_locked_names(const std::string& name) {
  if (name.starts_with("perm")) return std::make_error_code(std::errc::operation_not_permitted);
  if (name.starts_with("access")) return std::make_error_code(std::errc::permission_denied);
  if (name.starts_with("busy")) return std::make_error_code(std::errc::device_or_resource_busy);
  if (name.starts_with("broken")) return std::make_error_code(std::errc::io_error);
  return {};
}

// Turns the unlink fault off again whatever the test's outcome.
struct UnlinkFaultScope {
  UnlinkFaultScope() { platform::tree::set_unlink_fault(&refuse_locked_names); }
  ~UnlinkFaultScope() { platform::tree::set_unlink_fault(nullptr); }
};
}  // namespace

TEST_F(StorageAreas, RefusedDeletionsAreKeptAndOtherFailuresEndTheClearing) {
  UnlinkFaultScope fault;
  for (const char* name : {"perm.bin", "access.bin", "sub/busy.bin", "gone.bin"})
    write_text(area_dir / name, std::string(10, 'x'));
  auto totals = core::storage::clear_area(data, area(area_dir), ClearMode::everything, kNever);
  ASSERT_TRUE(totals.has_value()) << totals.error();
  EXPECT_EQ(totals->removed, 1u);
  EXPECT_EQ(totals->failed, 3u);
  EXPECT_EQ(totals->freed_bytes, 10u);
  EXPECT_TRUE(fs::exists(area_dir / "perm.bin"));
  EXPECT_TRUE(fs::exists(area_dir / "sub" / "busy.bin"));

  // Any other failure is no "kept" file: the clearing stops and names the entry.
  write_text(area_dir / "broken.bin", "y");
  auto failed = core::storage::clear_area(data, area(area_dir), ClearMode::everything, kNever);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find((area_dir / "broken.bin").string()), std::string::npos) << failed.error();
  expect_outside_untouched();
}
