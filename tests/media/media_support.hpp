// Shared by the media tests: real FFmpeg from the system, media made on the
// spot from its test sources, and stand-in programs written as shell scripts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace media_test {

inline std::filesystem::path real_ffmpeg() { return platform::process::find_program("ffmpeg").value_or("/usr/bin/ffmpeg"); }
inline std::filesystem::path real_ffprobe() { return platform::process::find_program("ffprobe").value_or("/usr/bin/ffprobe"); }

// Runs the real FFmpeg with `args`; true when it succeeded.
inline bool run_ffmpeg(const std::vector<std::string>& args) {
  platform::process::Command c;
  c.program = real_ffmpeg();
  c.args = {"-hide_banner", "-nostdin", "-y", "-loglevel", "error"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  auto child = platform::process::spawn(c);
  if (!child) return false;
  auto status = child->wait();
  return status && status->success();
}

using test_support::write_script;

// A folder with stand-in "ffmpeg" (answering -version with `version`) and,
// unless told otherwise, "ffprobe".
inline void fake_tools(const std::filesystem::path& folder, const std::string& version = "ffmpeg version 6.1.1 test",
                       bool with_probe = true, int exit_code = 0) {
  write_script(folder / "ffmpeg", "printf '%s\\n' '" + version + "'\nexit " + std::to_string(exit_code));
  if (with_probe) write_script(folder / "ffprobe", "exit 0");
}

// A data folder and a folder of stand-in programs that is all of PATH.
struct ToolsFolder : ::testing::Test {
  test_support::DataFolder data;
  test_support::TempDir tools;
  test_support::ScopedEnv path_env{"PATH", (tools / "bin").string()};
};

}  // namespace media_test
