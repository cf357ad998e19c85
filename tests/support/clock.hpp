// A clock for core::blocking::JobState that the test moves by hand.
//
// Copies share one time, so a clock function given to a job that runs on a
// worker thread follows the test's `advance` calls; reading and moving it is
// safe from any thread. It starts far from the epoch so a test may also set it
// back.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "core/blocking.hpp"

namespace test_support {

class FakeClock {
 public:
  using Clock = core::blocking::JobState::Clock;

  Clock::time_point now() const { return reading(*offset_); }
  // The clock function for JobState::create or a job handle's set_clock.
  core::blocking::JobState::ClockFn fn() const {
    return [offset = offset_] { return reading(*offset); };
  }
  // Moves the clock on; a negative `d` sets it back.
  void advance(Clock::duration d) { offset_->fetch_add(d.count()); }

 private:
  static Clock::time_point reading(const std::atomic<Clock::rep>& offset) {
    return Clock::time_point(std::chrono::hours(1000)) + Clock::duration(offset.load());
  }
  std::shared_ptr<std::atomic<Clock::rep>> offset_ = std::make_shared<std::atomic<Clock::rep>>(0);
};

}  // namespace test_support
