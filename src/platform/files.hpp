// File primitives with the durability and identity guarantees the storage
// layer builds on. Errors are std::error_code; the storage layer turns them
// into sentences.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

namespace platform::files {

// An open file descriptor, closed when destroyed.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();
  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Creates the new file `path` (file_exists when the name is taken; a link there
// is never followed), writes all of `bytes` (retrying interrupted writes) and
// flushes them to disk before closing. The file gets the mode new files get
// under the process umask, or owner-only (0600) when `private_mode` is set.
std::error_code write_new_and_sync(const std::filesystem::path& path, std::span<const char> bytes, bool private_mode);

// Flushes an existing file's data to disk.
std::error_code sync_file(const std::filesystem::path& path);

// Flushes a folder's entries (a rename inside it) to disk.
std::error_code sync_directory(const std::filesystem::path& folder);

// Renames in one step, replacing an existing target.
std::error_code rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames without ever replacing: fails with file_exists when `to` exists.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Opens an existing file for reading, without waiting when it is a FIFO.
std::expected<File, std::error_code> open_read(const std::filesystem::path& path);

// Creates a new file readable and writable by its owner only (0600); never
// opens an existing file and never follows a link at the last component.
std::expected<File, std::error_code> create_private(const std::filesystem::path& path);

// Creates a folder and its missing ancestors; new folders are owner-only (0700)
// when `private_mode` is set.
std::error_code create_folders(const std::filesystem::path& folder, bool private_mode);

struct Identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // since 1970; negative before it
  bool is_directory = false;
  bool is_regular = false;
  bool is_link = false;
};

// Metadata of an open file.
std::expected<Identity, std::error_code> identity(const File& file);

enum class ReadFailure { not_found, too_large, not_regular, other };
struct ReadError {
  ReadFailure kind = ReadFailure::other;
  std::error_code code;
  std::uint64_t size = 0;  // the file's size, for too_large
};

// Reads a whole regular file, refusing FIFOs, sockets and devices before they
// are read and files over `max_bytes` before any byte is read.
std::expected<std::string, ReadError> read_regular(const std::filesystem::path& path,
                                                    std::uint64_t max_bytes = UINT64_MAX);

// The system's sentence for an error code ("No such file or directory").
std::string message(std::error_code ec);

// True when the file system holding `folder` keeps owner and permission bits.
std::error_code require_permissions_support(const std::filesystem::path& folder);

}  // namespace platform::files
