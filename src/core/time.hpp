// Exact conversions between clock values and text, shared by the whole program.
//
// Instants passed between components are milliseconds since 1970-01-01 UTC.
// File times are the Windows form (signed 64-bit count of 100 ns ticks since
// 1601-01-01 UTC) so stored values and file names match on every platform.
// Timestamps written here are RFC 3339 in UTC; local time is only for display
// and file names. No time-zone database is carried: local time comes from the
// operating system.
//
// Every function is pure apart from reading the clock and the current time
// zone, and may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core::time {

// Calendar date and time of day; no fraction and no zone.
struct LocalDateTime {
  std::int64_t year = 1970;
  std::uint32_t month = 1;   // 1-12
  std::uint32_t day = 1;     // 1-31
  std::uint32_t hour = 0;    // 0-23
  std::uint32_t minute = 0;  // 0-59
  std::uint32_t second = 0;  // 0-59

  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

// 100 ns ticks since 1601-01-01 00:00:00 UTC.
using FileTime = std::int64_t;

// The Unix epoch as a file time.
inline constexpr FileTime kUnixEpochTicks = 116444736000000000;

// The current time as milliseconds since 1970; 0 when the clock reads earlier.
std::uint64_t now_unix();

// The current time as a file time.
FileTime now_file_time();

// A file time from nanoseconds since 1970 (rounded down to whole 100 ns
// ticks) or from a system clock reading.
FileTime file_time_from_unix_ns(std::int64_t unix_ns);
FileTime file_time_from_system(std::chrono::system_clock::time_point t);

// The calendar values of a file time in the computer's current time zone
// (with that date's daylight-saving rule). Times before 1970 read as
// 1970-01-01 00:00:00 UTC. Never fails: when the zone conversion fails the
// UTC values are returned.
LocalDateTime local_date_time(FileTime ticks);

// RFC 3339 text of a file time in UTC, whole seconds, e.g.
// "2026-10-22T17:05:00Z". Times before 1970 write as 1970-01-01T00:00:00Z.
std::string format_file_time(FileTime ticks);

// Milliseconds since 1970 of an RFC 3339 text in UTC (ending in "Z" or
// "+00:00"); nullopt for any other offset, malformed text or an instant
// before 1970.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

// Clock text with milliseconds: "1:05.250" below an hour, "1:02:03.500" from
// an hour up. Negative and non-finite durations write as 0.
std::string format_clock(double seconds);

// Seconds from "90", "1:30" or "1:02:03.5"; nullopt when malformed, negative,
// non-finite, or when a part after the first is 60 or more.
std::optional<double> parse_clock(std::string_view text);

}  // namespace core::time
