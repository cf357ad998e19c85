// Test helper: a known local time zone for the scope (POSIX TZ rule, so no
// zone database is needed), e.g. ScopedTimeZone utc("UTC0").
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace test_support {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(std::string rule) : env_(std::in_place, "TZ", std::move(rule)) { ::tzset(); }
  ~ScopedTimeZone() {
    env_.reset();
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<ScopedEnv> env_;
};

}  // namespace test_support
