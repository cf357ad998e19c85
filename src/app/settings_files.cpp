#include "app/settings_files.hpp"

namespace app::settings_files {

const SettingsFile* find(std::string_view name) {
  for (const SettingsFile& file : shared_files)
    if (file.file == name) return &file;
  for (std::span<const SettingsFile> tool : tool_files)
    for (const SettingsFile& file : tool)
      if (file.file == name) return &file;
  return nullptr;
}

bool is_shared(std::string_view name) {
  for (const SettingsFile& file : shared_files)
    if (file.file == name) return true;
  return false;
}

}  // namespace app::settings_files
