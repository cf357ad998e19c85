// Starts the real kivo_tools program for smoke tests and waits for it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace app_test {

class Program {
 public:
  // Starts kivo_tools with `args` and KIVO_TOOLS_DATA_DIR set to `data_dir`.
  Program(const std::filesystem::path& data_dir, const std::vector<std::string>& args,
          const std::vector<std::pair<std::string, std::string>>& env = {});
  ~Program();  // kills it if still running
  // The exit status, once it ended within `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  bool running();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Where the smoke tests leave their screenshots.
std::filesystem::path screenshot_dir();

}  // namespace app_test
