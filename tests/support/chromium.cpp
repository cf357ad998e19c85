#include "support/chromium.hpp"

#include <array>
#include <optional>
#include <vector>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

bool chromium_installed() { return platform::process::find_program("chromium").has_value(); }

namespace {

std::vector<std::string> browser_arguments(const TempDir& profile) {
  return {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-extensions",
          "--user-data-dir=" + profile.path().string(),
          // Anything that is not loopback goes to a closed port.
          "--proxy-server=127.0.0.1:9"};
}

}  // namespace

struct ChromiumPage::State {
  TempDir profile;
  std::optional<platform::process::Child> browser;
};

ChromiumPage::ChromiumPage(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChromiumPage::ChromiumPage(ChromiumPage&&) noexcept = default;
ChromiumPage& ChromiumPage::operator=(ChromiumPage&&) noexcept = default;
ChromiumPage::~ChromiumPage() = default;

std::expected<ChromiumPage, std::string> ChromiumPage::open(const std::string& address) {
  const auto browser = platform::process::find_program("chromium");
  if (!browser) return std::unexpected("chromium is not installed");
  auto state = std::make_unique<State>();
  platform::process::Command command;
  command.program = *browser;
  command.args = browser_arguments(state->profile);
  command.args.push_back(address);
  auto child = platform::process::spawn(std::move(command));
  if (!child) return std::unexpected(child.error().message());
  state->browser.emplace(std::move(*child));
  return ChromiumPage(std::move(state));
}

std::expected<std::string, std::string> chromium_dom(const std::string& address, int budget_ms,
                                                     std::chrono::seconds limit) {
  const auto browser = platform::process::find_program("chromium");
  if (!browser) return std::unexpected("chromium is not installed");
  TempDir profile;
  platform::process::Command command;
  command.program = *browser;
  command.args = browser_arguments(profile);
  command.args.insert(command.args.end(), {"--virtual-time-budget=" + std::to_string(budget_ms), "--dump-dom", address});
  command.out = platform::process::Stream::pipe;
  auto child = platform::process::spawn(std::move(command));
  if (!child) return std::unexpected(child.error().message());
  std::string dom;
  std::array<char, 4096> buffer{};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto n = child->out.read_for(buffer, std::chrono::seconds(1));
    if (!n) {
      if (n.error() == std::errc::timed_out) continue;
      break;
    }
    if (*n == 0) break;
    dom.append(buffer.data(), *n);
  }
  auto ended = child->wait_for(std::chrono::seconds(30));
  if (!ended || !*ended) return std::unexpected("chromium did not end within its time");
  return dom;
}

}  // namespace test_support
