// Process identity, randomness and the local time zone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform::system {

std::uint32_t process_id();

// False only when no process with this id exists now (one of another user
// counts as existing); id 0 and ids beyond the system's range never exist.
bool process_exists(std::uint64_t id);

// The process's parent, or nullopt when the process is gone or unreadable.
std::optional<std::uint32_t> parent_process_id(std::uint32_t id);

// The file name of the program the process runs ("firefox-esr"), from the
// last component of its executable's path; empty when it cannot be read (no
// such process, or one this user may not look at).
std::string process_image_name(std::uint32_t id);

// Fills `out` from the kernel's random generator; never fails short of a broken kernel.
void random_bytes(std::span<unsigned char> out);

struct CalendarTime {
  std::int64_t year = 1970;
  std::uint32_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// The calendar time in the computer's current time zone (with its
// daylight-saving rule for that date); nullopt when the conversion fails.
std::optional<CalendarTime> to_local(std::int64_t unix_seconds);

// What the support report tells about the computer. A fact that cannot be
// read is empty (texts), 0 (threads) or nullopt (memory).
struct HostFacts {
  std::string os_release;  // the text of /etc/os-release, at most 64 KiB
  std::string kernel;      // the kernel release, as `uname -r` prints it
  std::string cpu_model;   // the first "model name" of /proc/cpuinfo
  unsigned cpu_threads = 0;                   // processors online
  std::optional<std::uint64_t> memory_bytes;  // total physical memory
};

// Reads the facts now; never fails.
HostFacts host_facts();

}  // namespace platform::system
