// Chromium headless for pages served on loopback: loads one address with a
// profile of its own (a fresh temporary folder), every other host sent to a
// closed proxy port, lets the page run for a virtual time budget and gives
// back the DOM it printed. Runs through the child-process layer with a
// deadline; none when Chromium is not installed.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <memory>
#include <string>

namespace test_support {

// The installed Chromium, or none.
bool chromium_installed();

// The serialised DOM after `budget_ms` of virtual time; an error text when
// Chromium failed or did not end within `limit`.
std::expected<std::string, std::string> chromium_dom(const std::string& address, int budget_ms = 5000,
                                                     std::chrono::seconds limit = std::chrono::seconds(90));

// One page kept open in a headless Chromium until this is dropped, which ends
// the browser's whole tree. For pages whose work runs in real time
// (WebSockets are not held by a virtual time budget): the page reports to
// its server, and the test waits there for the condition.
class ChromiumPage {
 public:
  static std::expected<ChromiumPage, std::string> open(const std::string& address);
  ChromiumPage(ChromiumPage&&) noexcept;
  ChromiumPage& operator=(ChromiumPage&&) noexcept;
  ~ChromiumPage();

 private:
  struct State;
  explicit ChromiumPage(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace test_support
