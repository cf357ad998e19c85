#include "platform/files.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace platform::files {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

int open_retry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::error_code write_all(int fd, std::span<const char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code write_new_and_sync(const std::filesystem::path& path, std::span<const char> bytes, bool private_mode) {
  // The kernel applies the umask to the mode given here.
  File file(open_retry(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, private_mode ? 0600 : 0666));
  if (!file.is_open()) return last_error();
  if (auto ec = write_all(file.fd(), bytes)) return ec;
  if (::fsync(file.fd()) != 0) return last_error();
  return {};
}

std::error_code sync_file(const std::filesystem::path& path) {
  File file(open_retry(path.c_str(), O_RDONLY));
  if (!file.is_open()) return last_error();
  if (::fsync(file.fd()) != 0) return last_error();
  return {};
}

std::error_code sync_directory(const std::filesystem::path& folder) {
  const auto& target = folder.empty() ? std::filesystem::path(".") : folder;
  File dir(open_retry(target.c_str(), O_RDONLY | O_DIRECTORY));
  if (!dir.is_open()) return last_error();
  if (::fsync(dir.fd()) != 0 && errno != EINVAL) return last_error();
  return {};
}

std::error_code rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  // File systems without RENAME_NOREPLACE: a hard link fails on an existing name.
  if (::link(from.c_str(), to.c_str()) != 0) return last_error();
  ::unlink(from.c_str());
  return {};
}

std::expected<File, std::error_code> open_read(const std::filesystem::path& path) {
  File file(open_retry(path.c_str(), O_RDONLY | O_NONBLOCK));  // a FIFO must not wait for a writer
  if (!file.is_open()) return std::unexpected(last_error());
  return file;
}

std::expected<File, std::error_code> create_private(const std::filesystem::path& path) {
  File file(open_retry(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
  if (!file.is_open()) return std::unexpected(last_error());
  return file;
}

std::error_code create_folders(const std::filesystem::path& folder, bool private_mode) {
  if (folder.empty()) return {};
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? std::error_code{} : std::make_error_code(std::errc::not_a_directory);
  }
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto ec = create_folders(folder.parent_path(), private_mode)) return ec;
  }
  if (::mkdir(folder.c_str(), private_mode ? 0700 : 0777) != 0 && errno != EEXIST) return last_error();
  return {};
}

std::expected<Identity, std::error_code> identity(const File& file) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return std::unexpected(last_error());
  Identity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  id.is_directory = S_ISDIR(st.st_mode);
  id.is_regular = S_ISREG(st.st_mode);
  id.is_link = S_ISLNK(st.st_mode);
  return id;
}

std::expected<std::string, ReadError> read_regular(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // Non-blocking so that opening a FIFO cannot hang before we can refuse it.
  File file(open_retry(path.c_str(), O_RDONLY | O_NONBLOCK));
  if (!file.is_open()) {
    const int err = errno;
    return std::unexpected(ReadError{err == ENOENT ? ReadFailure::not_found : ReadFailure::other,
                                     {err, std::generic_category()}});
  }
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return std::unexpected(ReadError{ReadFailure::other, last_error()});
  if (S_ISDIR(st.st_mode)) {
    return std::unexpected(ReadError{ReadFailure::other, std::make_error_code(std::errc::is_a_directory)});
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadError{ReadFailure::not_regular, {}});
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes) return std::unexpected(ReadError{ReadFailure::too_large, {}, size});
  std::string out;
  out.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (true) {
    if (done == out.size()) {
      // The file may have grown since fstat; read on, within the limit.
      if (out.size() >= max_bytes) {
        char probe;
        const ssize_t n = ::read(file.fd(), &probe, 1);
        if (n > 0) return std::unexpected(ReadError{ReadFailure::too_large, {}, out.size() + 1});
        break;
      }
      out.resize(std::min<std::uint64_t>(max_bytes, out.size() + 65536));
    }
    const ssize_t n = ::read(file.fd(), out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadError{ReadFailure::other, last_error()});
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

std::string message(std::error_code ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return std::strerror(ec.value());
  }
  return ec.message();
}

std::error_code require_permissions_support(const std::filesystem::path& folder) {
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) != 0) return last_error();
  // FAT and exFAT volumes fake owner and mode bits, so files there cannot be private.
  constexpr long kExfatMagic = 0x2011BAB0;
  if (fs.f_type == MSDOS_SUPER_MAGIC || fs.f_type == kExfatMagic) {
    return std::make_error_code(std::errc::operation_not_supported);
  }
  return {};
}

}  // namespace platform::files
