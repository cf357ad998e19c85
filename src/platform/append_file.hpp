// A file opened for appending whole lines, shared with other processes that
// append to the same path (call logs written by several servers at once).
//
// Each `append` is one write() on a descriptor opened with O_APPEND, so lines
// of different processes never interleave. The path may be renamed away (a
// log rotation by this or another process) while the file is open: callers
// ask `names_this` whether the path still leads to the open file. `lock`
// takes an exclusive lock on the file itself (not the path) that every
// process appending to the same file shares, so a rotation check and its
// rename run in one process at a time.
//
// An `AppendFile` belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace platform::files {

class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(AppendFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  AppendFile& operator=(AppendFile&& o) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile() { close(); }

  // Opens `path` for appending, creating it (mode 0644 under the umask) when
  // missing; a link at the last component is not followed.
  static std::expected<AppendFile, std::error_code> open(const std::filesystem::path& path);

  bool is_open() const { return fd_ >= 0; }
  void close();

  // Writes all of `bytes` at the end of the file, retrying interrupted and
  // partial writes; a write that makes no progress is an error.
  std::error_code append(std::string_view bytes);
  // The open file's size in bytes.
  std::expected<std::uint64_t, std::error_code> size() const;
  // True when `path` currently names this very file (same device and inode).
  bool names_this(const std::filesystem::path& path) const;

  // Holds an exclusive lock on the open file until destroyed.
  class Lock {
   public:
    explicit Lock(int fd);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    int fd_;
  };
  Lock lock() const { return Lock(fd_); }

 private:
  explicit AppendFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace platform::files
