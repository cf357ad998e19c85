// The crash note: `crash.txt` in the data folder keeps the newest entries
// about unhandled failures, for the support report. Writing it never fails
// towards the caller: every problem is ignored.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace app::report {

inline constexpr std::size_t max_crash_entries = 5;
inline constexpr std::size_t max_crash_bytes = 65536;

// The entries of a crash note, in file order, each starting at a line that
// begins with "---- " and running to the next one; text before the first
// such line belongs to none and is dropped. Lines keep their line feeds.
std::vector<std::string> crash_entries(std::string_view note);

// One entry: "---- <time> kivo-tools <version>", then thread, message and place.
std::string crash_entry(std::string_view time, std::string_view thread, std::string_view message,
                        std::string_view at);

// The note with `entry` appended: at most 5 entries, the oldest dropped while
// they total more than 64 KiB (the newest always kept), then cut to 64 KiB at
// a character boundary.
std::string append_entry(std::string_view note, const std::string& entry);

// Adds an entry for a failure to `data_dir`/crash.txt now.
void write_crash_note(const std::filesystem::path& data_dir, std::string_view thread, std::string_view message);

// The name of the calling thread: "main" on the main thread, else its given
// name, "unnamed" without one.
std::string thread_name();

// Installs the process-wide handlers that record unhandled failures: an
// unhandled exception on any thread ends the program with status 101 after
// the note is written; a failed background job leaves a note and goes on.
void install_failure_handler(const std::filesystem::path& data_dir);

}  // namespace app::report
