#include "core/paths.hpp"

#include <system_error>

#include "platform/env.hpp"
#include "platform/folders.hpp"

namespace core::paths {
namespace {

std::optional<Path> absolute_env(const char* name) {
  auto value = platform::env::get(name);
  if (!value || !platform::folders::is_absolute(*value)) return std::nullopt;
  return Path(*value);
}

bool is_file(const Path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);  // follows links
}

std::vector<std::string> components(const Path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    // A trailing separator shows up as an empty last element.
    if (!part.empty()) out.push_back(part.string());
  }
  return out;
}

}  // namespace

bool same_components(const Path& a, const Path& b) { return components(a) == components(b); }

std::optional<Path> exe_dir() {
  auto exe = platform::folders::executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

std::vector<Path> tool_search_dirs() {
  std::vector<Path> dirs;
  if (auto dir = exe_dir()) dirs.push_back(*dir);
  if (auto launcher = absolute_env("KIVO_UPDATE_LAUNCHER"); launcher && is_file(*launcher) && launcher->has_parent_path()) {
    Path parent = launcher->parent_path();
    bool known = false;
    for (const auto& d : dirs) known = known || same_components(d, parent);
    if (!known) dirs.push_back(parent);
  }
  return dirs;
}

std::optional<Path> portable_data_dir() {
  for (const auto& dir : tool_search_dirs()) {
    const Path marker = dir / "portable";
    if (!is_file(marker)) continue;
    // Probed once more: a marker removed in between means not portable.
    if (!is_file(marker)) return std::nullopt;
    return dir / "data";
  }
  return std::nullopt;
}

Path data_dir() {
  if (auto override_dir = absolute_env("KIVO_TOOLS_DATA_DIR")) return *override_dir;
  if (auto portable = portable_data_dir()) return *portable;
  if (auto base = platform::folders::user_data_base()) return *base / "kivo-tools";
  return Path(".") / "kivo-tools";
}

Path settings_file(std::string_view name) { return data_dir() / Path(std::string(name)); }

Path downloads_dir() {
  if (auto known = platform::folders::known_downloads()) return *known;
  if (auto home = platform::folders::home()) return *home / "Downloads";
  return Path(".") / "Downloads";
}

}  // namespace core::paths
