// Writing a large output safely: check the drive has room first, write under
// a temporary ".part" name beside the target, then move it into place, or
// remove the part after a failure.
//
// All functions may run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace core::storage {

// Margin kept free on top of what a write needs.
inline constexpr std::uint64_t free_space_margin = 64ull << 20;

// "512.0 KB", "1.5 MB", "120 GB": steps of 1,024, one decimal below 100.
std::string size_text(std::uint64_t bytes);

// Succeeds when the drive of `folder` (or of its nearest existing ancestor)
// has `needed` bytes plus 64 MiB free, or when its free space cannot be read.
// Failure: "Not enough free space for <folder>: this needs at least <size> and
// <free> is free. Free some space or choose a folder on another drive."
Status check_free_space(const std::filesystem::path& folder, std::uint64_t needed);

// "clip.part.mp4" for "clip.mp4"; "clip.part" for "clip" or ".hidden".
std::filesystem::path temp_part_path(const std::filesystem::path& path);

// Moves the finished part onto the final path, replacing a file there.
// Failure: "Cannot save <path>: <reason>".
Status replace_file(const std::filesystem::path& part, const std::filesystem::path& final_path);

}  // namespace core::storage

namespace core::download {

// Removes a part left by a failed attempt; a failure to remove it is ignored.
void remove_partial(const std::filesystem::path& part);

}  // namespace core::download
