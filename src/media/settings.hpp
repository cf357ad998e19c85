// The one shared setting of the FFmpeg layer: media.json in the data folder,
// whose only key `ffmpegDir` names the folder the user chose for FFmpeg
// (empty: search automatically).
//
// Every call reads or writes the file afresh; nothing is cached. Saves replace
// the file atomically (the last save wins) and raise `generation`, which
// holders of a located FFmpeg compare to know when to locate again.
// All functions may run on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace media::settings {

struct MediaSettings {
  std::string ffmpeg_dir;  // as the user gave it; trimmed only where it is used
  bool operator==(const MediaSettings&) const = default;
};

// Raised by one after every successful save (and by the setup wizard when its
// installer found FFmpeg). Only grows.
inline std::atomic<std::uint64_t> generation{0};

// The settings in `data_dir`; defaults when media.json does not exist.
// Failure: "<path of media.json>: <reason>" for a file that cannot be read or
// parsed, or is over core::storage::kMaxSettingsBytes ("the file is too large").
core::Result<MediaSettings> load_media_settings(const std::filesystem::path& data_dir);
// The same rules for the text of a media.json; `file` names it in messages.
core::Result<MediaSettings> parse_media_settings(const std::filesystem::path& file, std::string_view text);

// The file's exact text for a value.
std::string media_settings_text(std::string_view ffmpeg_dir);

// Whether `ffmpeg_dir` can be kept in media.json: its name must be valid
// UTF-8, or the saved text would name some other folder.
core::Status check_folder_name(std::string_view ffmpeg_dir);

// Writes media.json with `ffmpeg_dir` unchanged and raises `generation`; a
// failed save (a folder name `check_folder_name` refuses included) leaves file
// and counter as they were.
core::Status save_media_settings(const std::filesystem::path& data_dir, std::string_view ffmpeg_dir);

}  // namespace media::settings
