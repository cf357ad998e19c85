#include "platform/tree.hpp"

#include <atomic>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::tree {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

int open_retry(int at, const char* path, int flags) {
  int fd;
  do {
    fd = ::openat(at, path, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool is_single_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

Entry describe(std::string name, const struct stat& st) {
  Entry e;
  e.name = std::move(name);
  if (S_ISLNK(st.st_mode)) e.kind = Kind::link;
  else if (S_ISDIR(st.st_mode)) e.kind = Kind::folder;
  else if (S_ISREG(st.st_mode)) e.kind = Kind::file;
  else e.kind = Kind::other;
  e.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  e.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return e;
}

}  // namespace

Dir& Dir::operator=(Dir&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Dir::~Dir() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<Dir, std::error_code> open_root(const std::filesystem::path& path, bool follow_last) {
  const int flags = O_RDONLY | O_DIRECTORY | (follow_last ? 0 : O_NOFOLLOW);
  const char* text = path.empty() ? "." : path.c_str();
  Dir dir(open_retry(AT_FDCWD, text, flags));
  if (!dir.is_open()) return std::unexpected(last_error());
  return dir;
}

std::expected<Dir, std::error_code> open_child(const Dir& dir, const std::string& name) {
  if (!is_single_name(name)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  Dir child(open_retry(dir.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (!child.is_open()) return std::unexpected(last_error());
  return child;
}

std::expected<Entry, std::error_code> stat_child(const Dir& dir, const std::string& name) {
  if (!is_single_name(name)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  struct stat st {};
  if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_error());
  return describe(name, st);
}

std::expected<Entry, std::error_code> stat_path(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  return describe(path.filename().string(), st);
}

Listing::Listing(Listing&& o) noexcept : stream_(o.stream_) { o.stream_ = nullptr; }

Listing::~Listing() {
  if (stream_ != nullptr) ::closedir(static_cast<DIR*>(stream_));
}

std::optional<Entry> Listing::next(std::error_code& error) {
  error.clear();
  if (stream_ == nullptr) return std::nullopt;
  DIR* stream = static_cast<DIR*>(stream_);
  while (true) {
    errno = 0;
    const dirent* d = ::readdir(stream);
    if (d == nullptr) {
      if (errno != 0) error = last_error();
      return std::nullopt;
    }
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(stream), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed since it was listed
      error = last_error();
      return std::nullopt;
    }
    return describe(name, st);
  }
}

std::expected<Listing, std::error_code> open_listing(const Dir& dir) {
  // fdopendir takes over the descriptor it is given, so it gets its own copy,
  // rewound: a duplicate shares the reading position with the original.
  const int copy = ::fcntl(dir.fd(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(last_error());
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    const auto ec = last_error();
    ::close(copy);
    return std::unexpected(ec);
  }
  ::rewinddir(stream);
  return Listing(stream);
}

std::expected<std::vector<Entry>, std::error_code> list(const Dir& dir) {
  auto listing = open_listing(dir);
  if (!listing) return std::unexpected(listing.error());
  std::vector<Entry> entries;
  std::error_code ec;
  while (auto entry = listing->next(ec)) entries.push_back(std::move(*entry));
  if (ec) return std::unexpected(ec);
  return entries;
}

namespace {
std::atomic<UnlinkFault> unlink_fault{nullptr};
}  // namespace

void set_unlink_fault(UnlinkFault fault) { unlink_fault.store(fault); }

std::error_code unlink_file(const Dir& dir, const std::string& name) {
  if (!is_single_name(name)) return std::make_error_code(std::errc::invalid_argument);
  if (UnlinkFault fault = unlink_fault.load()) {
    if (auto ec = fault(name)) return ec;
  }
  if (::unlinkat(dir.fd(), name.c_str(), 0) != 0) return last_error();
  return {};
}

std::error_code remove_folder(const Dir& dir, const std::string& name) {
  if (!is_single_name(name)) return std::make_error_code(std::errc::invalid_argument);
  if (::unlinkat(dir.fd(), name.c_str(), AT_REMOVEDIR) != 0) return last_error();
  return {};
}

}  // namespace platform::tree
