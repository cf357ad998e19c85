// How the relay's figures read, for the window and the console program:
// rates ("999 kb/s", "1.00 Mb/s") and durations ("0:59", "1:00:00").
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "relay/handle.hpp"

namespace relay::texts {

// Below 1,000,000 bit/s: whole kb/s; from there Mb/s with two decimals.
std::string rate(std::uint64_t bits_per_second);
// m:ss below an hour, h:mm:ss from there; whole seconds.
std::string duration(std::chrono::nanoseconds elapsed);
std::string duration_seconds(std::uint64_t seconds);
// Whole seconds left plus one, as "Retrying in {} s" counts.
std::uint64_t retry_seconds(std::chrono::nanoseconds left);

// The shell's one-line status of a relay that is not stopped; empty when
// stopped.
std::string background_line(const Snapshot& snapshot);

}  // namespace relay::texts
