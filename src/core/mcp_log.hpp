// The call log of an agent server: one line per tool call, appended to a file
// in the data folder that the window shows, rotated to "<name>.1" past 1 MiB.
//
// Several server processes may append to the same file. Each line is one
// append-mode write, so lines never interleave. A rotation renames the file
// only while the path still names the file this process has open, under a
// lock on that file that every writer shares; a writer that finds the path
// naming another file (rotated away by someone else) opens the path afresh
// before it writes, so nothing keeps growing the renamed file.
//
// Failures never reach the caller: a line that cannot be written is lost and
// a rotation that fails is tried again after the next line. Any thread may
// call `append`; one lock per log serialises the writers of one process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/time.hpp"
#include "platform/append_file.hpp"

namespace core::mcp {

inline constexpr std::uint64_t kCallLogLimitBytes = 1'048'576;

class CallLog {
 public:
  explicit CallLog(std::filesystem::path path, std::uint64_t limit_bytes = kCallLogLimitBytes);
  CallLog(const CallLog&) = delete;
  CallLog& operator=(const CallLog&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The rotated generation: the path with ".1" added.
  std::filesystem::path rotated_path() const;

  // Appends `line` (which ends with its line feed); creates the folder and
  // the file when missing. After the write, a file larger than the limit is
  // closed and renamed to `rotated_path()`, replacing an older one.
  void append(std::string_view line);

 private:
  std::filesystem::path path_;
  std::uint64_t limit_bytes_;
  std::mutex mutex_;
  platform::files::AppendFile file_;
};

// One call-log line with its line feed: the end time as UTC text
// (2025-01-31T09:05:07Z), "ok " or "err", the tool name, the target when not
// empty, the elapsed whole milliseconds and "ms", and for a failure ": " and
// the failure text with every CR and LF made one space. `target` must be one
// line already.
std::string call_log_line(time::FileTime end_time, bool ok, std::string_view tool, std::string_view target,
                          std::uint64_t elapsed_ms, std::string_view failure);

// `text` on one line: every carriage return and line feed becomes a space.
std::string one_line(std::string_view text);

}  // namespace core::mcp
