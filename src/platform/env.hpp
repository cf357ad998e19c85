// Process environment. Values are the raw bytes the environment holds;
// callers decide whether they must be valid UTF-8.
#pragma once

#include <optional>
#include <string>

namespace platform::env {

// The variable's value, or nullopt when it is not set (an empty value is set).
std::optional<std::string> get(const char* name);

}  // namespace platform::env
