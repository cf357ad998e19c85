#include "core/storage.hpp"

#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "core/text.hpp"
#include "platform/system.hpp"

namespace core::storage {
namespace {

std::atomic<std::uint64_t> g_write_counter{0};
std::atomic<std::uint64_t> g_temp_counter{0};

std::string failure(const Path& path, std::error_code ec) {
  return path.string() + ": " + platform::files::message(ec);
}

Status write_atomic(const Path& target, std::string_view bytes, bool private_mode) {
  const Path parent = target.parent_path();
  if (auto ec = platform::files::create_folders(parent, private_mode)) return fail(failure(parent, ec));

  const std::uint64_t n = g_write_counter.fetch_add(1);
  const std::string name = text::lossy_utf8(target.filename().string());
  const Path temp = parent / fmt::format("{}.{}.{}.tmp", name, platform::system::process_id(), n);

  if (auto ec = platform::files::write_and_sync(temp, std::span<const char>(bytes.data(), bytes.size()))) return fail(failure(target, ec));
  if (!private_mode) {
    // write_and_sync creates 0600; ordinary settings files get the usual mode.
    std::error_code ignored;
    std::filesystem::permissions(temp,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                                 ignored);
  }
  if (auto ec = platform::files::rename_replace(temp, target)) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return fail(failure(target, ec));
  }
  // The rename itself must survive a power loss too.
  if (auto ec = platform::files::sync_directory(parent)) return fail(failure(parent, ec));
  return {};
}

}  // namespace

Status write_file_atomic(const Path& target, std::string_view bytes) { return write_atomic(target, bytes, false); }

Status write_private_file_atomic(const Path& target, std::string_view bytes) {
  return write_atomic(target, bytes, true);
}

Status commit_new_file(const Path& staged, const Path& target) {
  if (auto ec = platform::files::sync_file(staged)) return fail(failure(staged, ec));
  if (!target.has_parent_path()) return fail("No output parent");
  if (auto ec = platform::files::rename_no_replace(staged, target)) return fail(failure(target, ec));
  if (auto ec = platform::files::sync_directory(target.parent_path())) return fail(failure(target.parent_path(), ec));
  return {};
}

std::string temp_name() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const std::uint64_t n = g_temp_counter.fetch_add(1);
  return fmt::format("{:x}-{:x}-{:x}", ns < 0 ? 0 : static_cast<std::uint64_t>(ns), platform::system::process_id(), n);
}

Result<FileStamp> FileStamp::of_file(const platform::files::File& file) {
  auto id = platform::files::identity(file);
  if (!id) return fail(platform::files::message(id.error()));
  if (!id->is_regular) return fail("Choose a regular file");
  FileStamp stamp;
  stamp.modified = id->modified_ns < 0 ? 0 : static_cast<unsigned __int128>(id->modified_ns);
  stamp.volume = id->device;
  stamp.index = id->inode;
  stamp.len = id->size;
  return stamp;
}

Result<FileStamp> FileStamp::of_path(const Path& path) {
  auto file = platform::files::open_read(path);
  if (!file) return fail(failure(path, file.error()));
  return of_file(*file);
}

bool FileStamp::is_current(const Path& path) const {
  auto now = of_path(path);
  return now && *now == *this;
}

std::string describe(const Path& path, const ReadError& error) {
  switch (error.kind) {
    case ReadFailure::not_found: return failure(path, std::make_error_code(std::errc::no_such_file_or_directory));
    case ReadFailure::too_large: return path.string() + ": the file is too large";
    case ReadFailure::not_regular: return path.string() + ": not a regular file";
    case ReadFailure::other: break;
  }
  return failure(path, error.code);
}

}  // namespace core::storage
