#include "platform/disk.hpp"

#include <sys/statvfs.h>

namespace platform::disk {

std::optional<std::uint64_t> free_bytes(const std::filesystem::path& path) {
  std::filesystem::path at = path.empty() ? std::filesystem::path(".") : path;
  for (;;) {
    struct statvfs st {};
    if (::statvfs(at.c_str(), &st) == 0) {
      const unsigned __int128 bytes = static_cast<unsigned __int128>(st.f_bavail) * st.f_frsize;
      return bytes > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
    }
    if (!at.has_relative_path() || at.parent_path() == at) return std::nullopt;
    at = at.parent_path();
  }
}

}  // namespace platform::disk
