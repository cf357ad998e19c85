// The update switches shared by the self-updater and the shell: the
// environment switch that turns updates off, the automatic-check schedule with
// its back-off after failures, the stored update state they read, and the
// creation of files in the private update folder.
//
// Stateless apart from the files they read; any thread may call.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/result.hpp"
#include "platform/files.hpp"

namespace core::updates {

// How the user wants updates handled; stored as "ask", "automatic", "disabled".
enum class Mode { ask, automatic, disabled };

// The part of the self-updater's stored state (its state.json) that the
// schedule reads. The update check writes it after each attempt.
struct UpdateState {
  Mode mode = Mode::ask;
  std::uint64_t last_attempt = 0;  // seconds since 1970 (UTC) of the last check attempt; 0 for never
  std::uint32_t failures = 0;      // failed attempts in a row

  // Reads a state file: keys "mode", "last_attempt" and "failures", each
  // optional, others ignored; a missing file gives the defaults. Failure:
  // "<path>: <reason>" for a read error, malformed JSON, a wrong type or an
  // unknown mode.
  static Result<UpdateState> load(const std::filesystem::path& file);

  // True when an automatic check should start at `now_secs` (seconds since
  // 1970): never in mode disabled or when the environment turns updates off;
  // otherwise when no attempt was made, when the interval since the last one
  // has passed (24 hours, or after failures 1 hour doubled per failure up to
  // 24 hours), or when the last attempt lies more than a day in the future
  // (the clock was set back).
  static bool check_due(const UpdateState& state, std::uint64_t now_secs);

  bool operator==(const UpdateState&) const = default;
};

// True only when KIVO_DISABLE_UPDATES is exactly "1". The updates page then
// reports "Updates are disabled by the environment".
bool disabled_by_env();

// Creates a new file, read and write, owner-only (0600), inside the private
// update folder; an existing file or a link at that name is never opened.
// Failure: "Missing private file directory" (no parent folder), "Invalid
// update path" (a NUL character), "Private update files require a filesystem
// with persistent access controls" (the folder's file system cannot keep
// owner-only permissions), or the system's text for a failed create.
Result<platform::files::File> open_private_file(const std::filesystem::path& path);

}  // namespace core::updates
