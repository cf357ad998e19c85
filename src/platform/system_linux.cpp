#include "platform/system.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "platform/files.hpp"
#include <sys/random.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace platform::system {

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool process_exists(std::uint64_t id) {
  // Signal 0 only asks; 0 and negative ids would mean process groups.
  if (id == 0 || id > static_cast<std::uint64_t>(INT_MAX)) return false;
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

std::optional<std::uint32_t> parent_process_id(std::uint32_t id) {
  if (id == 0) return std::nullopt;
  std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
  std::string line;
  if (!stat || !std::getline(stat, line)) return std::nullopt;
  // "pid (name) state ppid ...": the name may hold blanks and parentheses, so
  // read after the last closing one.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  std::uint32_t parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return parent;
}

std::string process_image_name(std::uint32_t id) {
  if (id == 0) return {};
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + std::to_string(id) + "/exe", ec);
  if (ec) return {};
  std::string name = exe.filename().string();
  // A program replaced while it runs reads "name (deleted)".
  constexpr std::string_view deleted = " (deleted)";
  if (name.size() > deleted.size() && name.ends_with(deleted)) name.resize(name.size() - deleted.size());
  return name;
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

namespace platform::system {

HostFacts host_facts() {
  HostFacts facts;
  if (auto text = files::read_regular("/etc/os-release", 64 * 1024)) facts.os_release = std::move(*text);
  struct utsname names {};
  if (::uname(&names) == 0) facts.kernel = names.release;
  // /proc files report a size of 0, so they are read without a size check.
  if (auto cpuinfo = files::read_regular("/proc/cpuinfo", 4 << 20)) {
    std::string_view rest = *cpuinfo;
    while (!rest.empty()) {
      const auto eol = rest.find('\n');
      std::string_view line = rest.substr(0, eol);
      rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
      if (!line.starts_with("model name")) continue;
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      line.remove_prefix(colon + 1);
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      facts.cpu_model = std::string(line);
      break;
    }
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  facts.cpu_threads = online > 0 ? static_cast<unsigned>(online) : 0;
  struct sysinfo info {};
  if (::sysinfo(&info) == 0) facts.memory_bytes = static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
  return facts;
}

}  // namespace platform::system
