// Pipe readers that keep only the end of what a long-running child writes:
// its raw error output, and its standard output when only the last part
// matters. Each is the body of its own thread, drains the pipe to its end
// (or a read error, which ends it quietly) and closes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/process.hpp"

namespace media::transcode::process {

inline constexpr std::size_t error_tail_bytes = 65'536;
inline constexpr std::size_t output_tail_bytes = 8'388'608;

// The last 65,536 bytes of the pipe, raw.
std::vector<std::uint8_t> read_error_bytes(platform::process::Pipe pipe);

// The last 8,388,608 bytes of the pipe; `truncated` is set (never cleared)
// when anything before them was dropped.
std::vector<std::uint8_t> read_output_tail(platform::process::Pipe pipe, const std::shared_ptr<std::atomic<bool>>& truncated);

// Both, with the limit given.
std::vector<std::uint8_t> read_tail(platform::process::Pipe pipe, std::size_t limit, std::atomic<bool>* truncated);

}  // namespace media::transcode::process
