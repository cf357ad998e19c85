#include "core/partial_files.hpp"

#include <fmt/format.h>

#include "platform/disk.hpp"
#include "platform/files.hpp"

namespace core::storage {

std::string size_text(std::uint64_t bytes) {
  static constexpr const char* units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(units)) {
    value /= 1024.0;
    ++unit;
  }
  // The value decides, not its rounded text: 99.97 KB reads "100.0 KB".
  std::string text = value >= 100.0 ? fmt::format("{:.0f}", value) : fmt::format("{:.1f}", value);
  return text + " " + units[unit];
}

Status check_free_space(const std::filesystem::path& folder, std::uint64_t needed) {
  const auto free = platform::disk::free_bytes(folder);
  if (!free) return {};
  const std::uint64_t wanted = needed > UINT64_MAX - free_space_margin ? UINT64_MAX : needed + free_space_margin;
  if (*free >= wanted) return {};
  return fail("Not enough free space for " + folder.string() + ": this needs at least " + size_text(needed) + " and " +
              size_text(*free) + " is free. Free some space or choose a folder on another drive.");
}

std::filesystem::path temp_part_path(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  std::string part;
  if (dot == std::string::npos || dot == 0) {
    part = name + ".part";
  } else {
    part = name.substr(0, dot) + ".part" + name.substr(dot);
  }
  return path.parent_path() / part;
}

Status replace_file(const std::filesystem::path& part, const std::filesystem::path& final_path) {
  if (auto ec = platform::files::rename_replace(part, final_path)) {
    return fail("Cannot save " + final_path.string() + ": " + platform::files::message(ec));
  }
  return {};
}

}  // namespace core::storage

namespace core::download {

void remove_partial(const std::filesystem::path& part) {
  std::error_code ignored;
  std::filesystem::remove(part, ignored);
}

}  // namespace core::download
