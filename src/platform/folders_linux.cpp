#include "platform/folders.hpp"

#include <fstream>
#include <string>
#include <system_error>

#include "platform/env.hpp"

namespace platform::folders {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  auto value = env::get(name);
  if (!value || value->empty() || !is_absolute(*value)) return std::nullopt;
  return std::filesystem::path(*value);
}

}  // namespace

bool is_absolute(const std::filesystem::path& p) { return p.is_absolute(); }

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

std::optional<std::filesystem::path> home() {
  auto value = env::get("HOME");
  if (!value || value->empty()) return std::nullopt;
  return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> user_data_base() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return xdg;
  if (auto h = home()) return *h / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> user_config_base() {
  if (auto xdg = absolute_env("XDG_CONFIG_HOME")) return xdg;
  if (auto h = home()) return *h / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> known_downloads() {
  auto config = user_config_base();
  auto h = home();
  if (!config) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    // XDG_DOWNLOAD_DIR="$HOME/Downloads"
    const std::string key = "XDG_DOWNLOAD_DIR=";
    if (!line.starts_with(key)) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME")) {
      if (!h) return std::nullopt;
      value = h->string() + value.substr(5);
    }
    if (value.empty() || value.front() != '/') return std::nullopt;
    // A download folder equal to home means "not set" by the XDG convention.
    if (h && (std::filesystem::path(value) / "").lexically_normal() == (*h / "").lexically_normal()) return {};
    return std::filesystem::path(value);
  }
  return std::nullopt;
}

}  // namespace platform::folders
