#include "core/partial_files.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

using namespace core::storage;

TEST(PartialFiles, SizeText) {
  struct Case {
    std::uint64_t bytes;
    std::string text;
  } cases[] = {
      {0, "0.0 KB"},          {512, "0.5 KB"},
      {1536, "1.5 KB"},       {99 * 1024, "99.0 KB"},
      {100 * 1024, "100 KB"}, {1023 * 1024, "1023 KB"},
      {1024 * 1024, "1.0 MB"}, {(64ull << 20) + (512ull << 10), "64.5 MB"},
      {120ull << 30, "120 GB"}, {3ull << 40, "3.0 TB"},
      {5000ull << 40, "5000 TB"},
      // One decimal while the value is below 100, even when it rounds up to it.
      {1023, "1.0 KB"},       {102297, "99.9 KB"},
      {102370, "100.0 KB"},   {102400, "100 KB"},
      {1047552, "1023 KB"},   {1073741824, "1.0 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

TEST(PartialFiles, FreeSpaceCheck) {
  test_support::TempDir dir;
  // A folder that does not exist yet is measured on its nearest ancestor.
  EXPECT_TRUE(check_free_space(dir / "new" / "deeper", 1024));
  auto refused = check_free_space(dir.path(), UINT64_MAX / 2);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Not enough free space for " + dir.path().string() +
                                          ": this needs at least 8388608 TB and "))
      << refused.error();
  EXPECT_TRUE(refused.error().ends_with(" is free. Free some space or choose a folder on another drive."));
  // The margin is added without wrapping around.
  EXPECT_FALSE(check_free_space(dir.path(), UINT64_MAX));
}

TEST(PartialFiles, PartNames) {
  EXPECT_EQ(temp_part_path("/out/clip.mp4"), std::filesystem::path("/out/clip.part.mp4"));
  EXPECT_EQ(temp_part_path("/out/clip.final.mkv"), std::filesystem::path("/out/clip.final.part.mkv"));
  EXPECT_EQ(temp_part_path("/out/clip"), std::filesystem::path("/out/clip.part"));
  EXPECT_EQ(temp_part_path("/out/.hidden"), std::filesystem::path("/out/.hidden.part"));
}

TEST(PartialFiles, ReplaceAndRemove) {
  test_support::TempDir dir;
  test_support::write_text(dir / "a.part.mp4", "new");
  test_support::write_text(dir / "a.mp4", "old");
  ASSERT_TRUE(replace_file(dir / "a.part.mp4", dir / "a.mp4"));
  EXPECT_EQ(test_support::read_text(dir / "a.mp4"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "a.part.mp4"));
  auto missing = replace_file(dir / "gone.part.mp4", dir / "b.mp4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Cannot save " + (dir / "b.mp4").string() + ": No such file or directory");
  test_support::write_text(dir / "c.part.mp4", "x");
  core::download::remove_partial(dir / "c.part.mp4");
  core::download::remove_partial(dir / "c.part.mp4");
  EXPECT_FALSE(std::filesystem::exists(dir / "c.part.mp4"));
}
