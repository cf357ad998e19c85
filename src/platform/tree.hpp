// Folder trees reached through open folder handles, for code that deletes or
// measures below a trusted root and must never be led elsewhere by a link.
//
// Every name below a `Dir` is looked up relative to that open folder and
// without following a link at that name, so a link swapped in while a walk
// runs is seen as a link, never entered. Only `open_root` resolves a whole
// path. Errors are std::error_code values (errno). Any thread may call these;
// a `Dir` belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace platform::tree {

// An open folder handle, closed when destroyed.
class Dir {
 public:
  Dir() = default;
  explicit Dir(int fd) : fd_(fd) {}
  Dir(Dir&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Dir& operator=(Dir&& o) noexcept;
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir();
  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

enum class Kind {
  file,    // a regular file
  folder,  // a real folder, not a link to one
  link,    // a symbolic link, whatever it points at (or at nothing)
  other,   // a FIFO, socket or device node
};

// One name in a folder, described without following a link.
struct Entry {
  std::string name;
  Kind kind = Kind::other;
  std::uint64_t size = 0;      // bytes; for a link, the length of its target text
  std::int64_t mtime_ns = 0;   // last write, ns since 1970 (negative before it); a link's own time
};

// Opens the folder at `path`. Links along the path are followed, and so is a
// link at its last component unless `follow_last` is false (then a link there
// fails with ELOOP). Not a folder: ENOTDIR.
std::expected<Dir, std::error_code> open_root(const std::filesystem::path& path, bool follow_last = true);

// Opens the real folder `name` inside `dir`; a link of that name fails with
// ELOOP (never followed), anything else that is no folder with ENOTDIR.
// `name` must be a single component (no "/").
std::expected<Dir, std::error_code> open_child(const Dir& dir, const std::string& name);

// Describes `name` inside `dir` without following a link.
std::expected<Entry, std::error_code> stat_child(const Dir& dir, const std::string& name);

// Describes the object at `path` without following a link at its last component.
std::expected<Entry, std::error_code> stat_path(const std::filesystem::path& path);

// Reads a folder's entries one at a time ("." and ".." left out), in the
// order the file system gives them. Holds its own handle, so `dir` may be
// used or closed meanwhile.
class Listing {
 public:
  Listing(Listing&& o) noexcept;
  Listing& operator=(Listing&&) = delete;
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  ~Listing();

  // The next entry; nullopt at the end. An entry that vanished between being
  // listed and described is left out. A reading failure ends the listing and
  // is left in `error`.
  std::optional<Entry> next(std::error_code& error);

 private:
  friend std::expected<Listing, std::error_code> open_listing(const Dir& dir);
  explicit Listing(void* stream) : stream_(stream) {}
  void* stream_ = nullptr;  // DIR*
};

std::expected<Listing, std::error_code> open_listing(const Dir& dir);

// Every entry of `dir`, read to the end before returning, so that the caller
// may delete entries while going through them.
std::expected<std::vector<Entry>, std::error_code> list(const Dir& dir);

// Removes a name that is not a folder: a file, a link (never its target) or
// another non-folder object. A folder fails with EISDIR.
std::error_code unlink_file(const Dir& dir, const std::string& name);

// Tests only: while set, `unlink_file` first asks `fault` with the name and
// gives its error instead when it returns one (a test running as root cannot
// be refused a deletion any other way). Null restores the plain call.
using UnlinkFault = std::error_code (*)(const std::string& name);
void set_unlink_fault(UnlinkFault fault);

// Removes the empty real folder `name` inside `dir`; a folder with entries
// fails with ENOTEMPTY, a link or file with ENOTDIR.
std::error_code remove_folder(const Dir& dir, const std::string& name);

}  // namespace platform::tree
