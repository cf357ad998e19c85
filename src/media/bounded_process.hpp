// Runs one FFmpeg or ffprobe child to its end under a time-out, a cap on its
// output, a 1 MiB cap on its diagnostics and the caller's cancel token, with
// an optional writer feeding its standard input on a thread of its own.
//
// Each run uses the calling thread plus two or three short-lived workers that
// drain the pipes, so the child never blocks on a full pipe. A child that runs
// past a limit, or whose job is cancelled, is killed with its process group.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/blocking.hpp"
#include "core/result.hpp"
#include "platform/process.hpp"

namespace media::capture {
class CaptureHandle;
}

namespace media::bounded_process {

inline constexpr std::uint64_t diagnostics_cap = 1'048'576;

struct Output {
  std::vector<std::uint8_t> stdout_bytes;  // at most the output cap
  std::string stderr_text;                 // at most 1 MiB, invalid UTF-8 replaced
};

// Receives the child's standard input; the pipe is closed after it returns.
using InputWriter = std::move_only_function<core::Status(platform::process::Pipe&)>;

// Runs `command` (its three streams are replaced). Failures: "cancelled",
// "Media inspection exceeded its output limit", "Media processing timed out",
// "Media process exited with <status>: <explanation>", the writer's sentence,
// or "<program>: <system text>" when it cannot start.
core::Result<Output> run(platform::process::Command command, const core::blocking::CancelToken& cancel,
                         std::uint64_t timeout_seconds, std::uint64_t output_cap,
                         std::optional<InputWriter> input = std::nullopt);

// What a run collected, for callers that word their own failures.
struct Collected {
  enum class Stop { none, cancelled, limit, timeout };
  Stop stop = Stop::none;            // why the runner ended the child, if it did
  bool over_limit = false;           // a cap was passed (also while exiting on its own)
  platform::process::ExitStatus status;
  std::vector<std::uint8_t> stdout_bytes;
  std::string stderr_text;
  std::optional<std::string> input_error;  // the writer's failure
};

// The run without judging the exit. Fails only when the child cannot start
// ("<program>: <system text>"), when waiting fails, or with "cancelled"
// before the start.
core::Result<Collected> collect(platform::process::Command command, const core::blocking::CancelToken& cancel,
                                std::chrono::milliseconds timeout, std::uint64_t output_cap,
                                std::optional<InputWriter> input = std::nullopt);

// Starts a prepared command as it is.
core::Result<platform::process::Child> spawn_child(platform::process::Command command);

// How long the pipe workers may go on after the child's end: its whole tree
// has ended then, so only bytes already on their way are still read.
inline constexpr std::chrono::milliseconds drain_limit{2000};

// Shared by a run and its pipe workers.
struct ReadFlags {
  std::atomic<bool> over{false};  // a worker saw more than its cap
  std::atomic<bool> stop{false};  // the run is over: workers return what they have
};

// Pipe workers: keep the first `cap` bytes, set `over` once more arrived,
// drain to the end (or until `stop`, checked at least every 100 ms) and close
// the pipe.
std::vector<std::uint8_t> read_capped(const std::shared_ptr<ReadFlags>& flags, platform::process::Pipe pipe,
                                      std::uint64_t cap);
std::vector<std::uint8_t> read_capped_errors(const std::shared_ptr<ReadFlags>& flags, platform::process::Pipe pipe);
core::Status feed_input(InputWriter writer, platform::process::Pipe pipe);

// The last `count` characters of a text (all of it when shorter).
std::string last_chars(const std::string& text, std::size_t count);

// ---------------------------------------------------------------------------
// Children that must not outlive their owner

// A started child and what contains it. Every child of the process layer is
// contained already: its guard ends the whole tree when the child is ended,
// when this object goes away, or when this program dies, however it dies.
struct ContainedChild {
  platform::process::Child child;
};

// Starts the command (its streams as the caller set them) contained; fails
// with the start error's sentence. No process is left behind on failure.
core::Result<ContainedChild> spawn_in_job(platform::process::Command command);

// Ends the child and everything it started, and waits for it; never fails
// (ending one that has already ended does nothing).
void kill_contained(ContainedChild& contained);

// ---------------------------------------------------------------------------
// Stopping a live-audio source on time

// What a watchdog watches; moved into its thread.
struct WatchdogInput {
  core::blocking::CancelToken cancel;
  std::shared_ptr<std::atomic<bool>> done;  // set by the owner when it has finished
  std::shared_ptr<capture::CaptureHandle> capture;
  std::chrono::steady_clock::time_point start;
  std::chrono::nanoseconds timeout{0};
};

// Thread body: polls every 25 ms until `done` is set, the token is cancelled
// or the time-out has passed since `start`, then stops the capture (always,
// also after `done`) and lets go of it.
void watchdog(WatchdogInput input);

}  // namespace media::bounded_process
