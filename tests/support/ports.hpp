// Loopback ports for peers that must be told their port before they start.
#pragma once

#include <cstdint>

namespace test_support {

// A 127.0.0.1 port that was free a moment ago (bound, read and released).
// Another program may take it in between; tests that can should let the
// peer bind port 0 and report what it got.
std::uint16_t free_loopback_port();

}  // namespace test_support
