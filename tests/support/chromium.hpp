// Chromium headless for pages served on loopback: loads one address with a
// profile of its own (a fresh temporary folder), every other host sent to a
// closed proxy port, lets the page run for a virtual time budget and gives
// back the DOM it printed. Runs through the child-process layer with a
// deadline; none when Chromium is not installed.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace test_support {

// The installed Chromium, or none.
bool chromium_installed();

// The serialised DOM after `budget_ms` of virtual time; an error text when
// Chromium failed or did not end within `limit`.
std::expected<std::string, std::string> chromium_dom(const std::string& address, int budget_ms = 5000,
                                                     std::chrono::seconds limit = std::chrono::seconds(90));

}  // namespace test_support
