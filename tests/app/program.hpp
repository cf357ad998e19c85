// Starts the real kivo_tools program for smoke tests and waits for it. It runs
// through the program's child-process layer: dropped, or when the test is
// killed, it ends with everything it started.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace app_test {

class Program {
 public:
  // Starts kivo_tools with `args` and KIVO_TOOLS_DATA_DIR set to `data_dir`.
  Program(const std::filesystem::path& data_dir, const std::vector<std::string>& args,
          const std::vector<std::pair<std::string, std::string>>& env = {});
  // The exit status (128 + N after signal N), once it ended within `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  bool running();

 private:
  std::optional<platform::process::Child> child_;
  std::optional<int> status_;
};

// Where the smoke tests leave their screenshots.
std::filesystem::path screenshot_dir();

}  // namespace app_test
