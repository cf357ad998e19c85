// Where the user's folders are. Every call reads the environment afresh and
// creates nothing.
#pragma once

#include <filesystem>
#include <optional>

namespace platform::folders {

// An absolute path on this platform (POSIX: starts with "/").
bool is_absolute(const std::filesystem::path& p);

// Full path of the running executable; nullopt when it cannot be read.
std::optional<std::filesystem::path> executable_path();

// The per-user folder for application data that follows the user
// ($XDG_DATA_HOME, else ~/.local/share); nullopt when neither is known.
std::optional<std::filesystem::path> user_data_base();

// The per-user configuration folder ($XDG_CONFIG_HOME, else ~/.config);
// nullopt when neither is known. Keys that must stay out of the data folder live here.
std::optional<std::filesystem::path> user_config_base();

// The user's home folder ($HOME when set and not empty).
std::optional<std::filesystem::path> home();

// The desktop's own Downloads folder (XDG user dirs); nullopt when not configured.
std::optional<std::filesystem::path> known_downloads();

}  // namespace platform::folders
