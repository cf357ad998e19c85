// Free space on a drive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform::disk {

// Bytes available to this user on the file system of `path`, or of its
// nearest existing ancestor; nullopt when none can be read.
std::optional<std::uint64_t> free_bytes(const std::filesystem::path& path);

}  // namespace platform::disk
