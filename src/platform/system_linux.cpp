#include "platform/system.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <sys/random.h>
#include <unistd.h>

namespace platform::system {

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool process_exists(std::uint64_t id) {
  // Signal 0 only asks; 0 and negative ids would mean process groups.
  if (id == 0 || id > static_cast<std::uint64_t>(INT_MAX)) return false;
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

void random_bytes(std::span<unsigned char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no entropy source: nothing secret can be made safely
    }
    done += static_cast<std::size_t>(n);
  }
}

std::optional<CalendarTime> to_local(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return std::nullopt;
  CalendarTime out;
  out.year = static_cast<std::int64_t>(tm.tm_year) + 1900;
  out.month = static_cast<std::uint32_t>(tm.tm_mon + 1);
  out.day = static_cast<std::uint32_t>(tm.tm_mday);
  out.hour = static_cast<std::uint32_t>(tm.tm_hour);
  out.minute = static_cast<std::uint32_t>(tm.tm_min);
  out.second = static_cast<std::uint32_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  return out;
}

}  // namespace platform::system
