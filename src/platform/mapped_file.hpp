// A read-only view of a whole file mapped into memory, for large files read
// piece by piece (model weights) without copying them into a buffer first.
//
// The mapping is private and read-only: a file changed or removed after it was
// mapped does not change what the view already shows for the parts read, and
// the view never writes. Movable, not copyable; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

namespace platform::files {

class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& o) noexcept;
  MappedFile& operator=(MappedFile&& o) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // Maps the regular file at `path` whole (following links). A FIFO, device
  // or folder is refused with invalid_argument before it is read; an empty
  // file gives an empty view.
  static std::expected<MappedFile, std::error_code> open(const std::filesystem::path& path);

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  std::size_t size() const { return size_; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace platform::files
