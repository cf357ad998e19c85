#include "program.hpp"

#include "support/paths.hpp"

namespace app_test {

Program::Program(const std::filesystem::path& data_dir, const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env) {
  platform::process::Command c;
  c.program = KIVO_TOOLS_PROGRAM;
  c.args = args;
  c.out = platform::process::Stream::inherit;
  c.err = platform::process::Stream::inherit;
  c.env.emplace_back("KIVO_TOOLS_DATA_DIR", data_dir.string());
  for (const auto& [name, value] : env) c.env.emplace_back(name, value);
  auto started = platform::process::spawn(c);
  if (started) {
    child_ = std::move(*started);
  } else {
    status_ = 127;
  }
}

bool Program::running() {
  if (!child_ || status_) return false;
  auto ended = child_->try_wait();
  if (ended && !*ended) return true;
  const auto status = ended ? **ended : platform::process::ExitStatus{-1, 0};
  status_ = status.signal != 0 ? 128 + status.signal : status.code;
  return false;
}

std::optional<int> Program::wait(std::chrono::milliseconds timeout) {
  if (!child_ || status_) return status_;
  auto ended = child_->wait_for(timeout);
  if (ended && !*ended) return std::nullopt;
  running();
  return status_;
}

std::filesystem::path screenshot_dir() { return test_support::helper_dir() / "app" / "screenshots"; }

}  // namespace app_test
