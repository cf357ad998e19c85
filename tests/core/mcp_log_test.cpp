#include "core/mcp_log.hpp"

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/thread.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;

// 2025-06-01T09:05:03Z as a file time.
constexpr core::time::FileTime kJune1 = core::time::kUnixEpochTicks + 1748768703LL * 10'000'000;

TEST(CallLogLine, WritesOneLinePerCall) {
  EXPECT_EQ(core::mcp::call_log_line(kJune1, true, "kivo_status", "", 12, ""), "2025-06-01T09:05:03Z ok  kivo_status 12ms\n");
  EXPECT_EQ(core::mcp::call_log_line(kJune1, true, "obs_request", "GetVersion", 3, "ignored"),
            "2025-06-01T09:05:03Z ok  obs_request GetVersion 3ms\n");
  EXPECT_EQ(core::mcp::call_log_line(kJune1, false, "obs_request", "StartStream", 0, "two\nlines\r\nhere"),
            "2025-06-01T09:05:03Z err obs_request StartStream 0ms: two lines  here\n");
  EXPECT_EQ(core::mcp::call_log_line(kJune1, false, "kivo_status", "", 7, ""), "2025-06-01T09:05:03Z err kivo_status 7ms: \n");
}

TEST(CallLog, CreatesItsFolderAndRotatesPastTheLimit) {
  TempDir dir;
  const fs::path path = dir.path() / "new" / "deeper" / "obs-mcp.log";
  core::mcp::CallLog log(path, 100);
  const std::string line(60, 'a');
  log.append(line + "\n");
  EXPECT_EQ(read_text(path), line + "\n");
  EXPECT_FALSE(fs::exists(log.rotated_path()));
  fs::create_directories(log.rotated_path().parent_path());
  test_support::write_text(log.rotated_path(), "older generation\n");
  log.append("second\n");  // 68 bytes: still under
  log.append(line + "\n");  // 129 bytes: rotated right after this write
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(read_text(log.rotated_path()), line + "\nsecond\n" + line + "\n");
  log.append("next\n");
  EXPECT_EQ(read_text(path), "next\n");
}

TEST(CallLog, TwoServersOnOneLogNeverGrowTheRenamedFile) {
  TempDir dir;
  const fs::path path = dir.path() / "obs-mcp.log";
  core::mcp::CallLog first(path, 1000);
  core::mcp::CallLog second(path, 1000);
  const std::string line(99, 'x');  // 100 bytes with its line feed
  // Both append in turns, as two processes sharing the file would.
  for (int i = 0; i < 60; ++i) {
    (i % 2 == 0 ? first : second).append(line + "\n");
  }
  // One rotation after every 11th line (1100 bytes); the renamed file never
  // takes more than those 11 lines, and the 5 lines after the last rotation
  // are in the new file.
  const auto rotated = fs::file_size(first.rotated_path());
  EXPECT_EQ(rotated, 1100u);
  const auto current = fs::file_size(path);
  EXPECT_EQ(current, 500u);
}

TEST(CallLog, ConcurrentWritersNeverInterleaveLines) {
  TempDir dir;
  core::mcp::CallLog log(dir.path() / "obs-mcp.log");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i) log.append(std::string(50, static_cast<char>('a' + t)) + "\n");
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string text = read_text(log.path());
  EXPECT_EQ(text.size(), 8u * 200 * 51);
  for (std::size_t at = 0; at < text.size(); at += 51) {
    EXPECT_EQ(text.substr(at, 50), std::string(50, text[at]));
    EXPECT_EQ(text[at + 50], '\n');
  }
}

TEST(ThreadName, IsCutToFifteenBytesOnACharacterBoundary) {
  EXPECT_EQ(platform::thread::fitted_name("tool obs_screenshot"), "tool obs_screen");
  EXPECT_EQ(platform::thread::fitted_name("tool obs_api"), "tool obs_api");
  // "é" takes two bytes; the 15th byte would split it.
  EXPECT_EQ(platform::thread::fitted_name("tool abcdefghi\xc3\xa9z"), "tool abcdefghi");
  platform::thread::set_current_name("tool obs_screenshot");
}

}  // namespace
