#include "core/storage.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <string_view>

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

// A temporary file of a write that never finished: "<name>.<pid>.<n>.tmp"
// whose writer is gone, or one so old that no write can still be making it
// (its process id may since belong to another program).
constexpr auto kAbandonedTempAge = std::chrono::hours(1);

bool is_digits(std::string_view s) {
  return !s.empty() && s.size() <= 19 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The writer's process id when `file_name` is one of our temporaries for `name`.
std::optional<std::uint64_t> temp_writer(std::string_view file_name, std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (!file_name.starts_with(name) || !file_name.ends_with(kSuffix)) return std::nullopt;
  std::string_view middle = file_name.substr(name.size(), file_name.size() - name.size() - kSuffix.size());
  if (!middle.starts_with('.')) return std::nullopt;
  middle.remove_prefix(1);
  const auto dot = middle.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view pid = middle.substr(0, dot);
  if (!is_digits(pid) || !is_digits(middle.substr(dot + 1))) return std::nullopt;
  std::uint64_t id = 0;
  for (char c : pid) id = id * 10 + static_cast<std::uint64_t>(c - '0');
  return id;
}

// Removes what killed writes of `name` left in `folder`. Best effort: a file
// that cannot be looked at or removed stays for the next write.
void remove_abandoned_temps(const Path& folder, std::string_view name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  const auto now = fs::file_time_type::clock::now();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const auto writer = temp_writer(it->path().filename().native(), name);
    if (!writer) continue;
    std::error_code entry_ec;
    if (!fs::is_regular_file(it->symlink_status(entry_ec))) continue;
    const auto modified = fs::last_write_time(it->path(), entry_ec);
    if (entry_ec) continue;
    if (platform::system::process_exists(*writer) && now - modified < kAbandonedTempAge) continue;
    fs::remove(it->path(), entry_ec);
  }
}

Status write_atomic(const Path& target, std::string_view bytes, bool private_mode) {
  const Path parent = target.parent_path();
  if (auto ec = platform::files::create_folders(parent, private_mode)) return fail(failure(parent, ec));

  const std::string name = text::lossy_utf8(target.filename().string());
  remove_abandoned_temps(parent, name);

  const std::uint64_t n = g_write_counter.fetch_add(1);
  const Path temp = parent / fmt::format("{}.{}.{}.tmp", name, platform::system::process_id(), n);
  const std::span<const char> content(bytes.data(), bytes.size());
  auto ec = platform::files::write_new_and_sync(temp, content, private_mode);
  if (ec == std::errc::file_exists) {
    // The name is unique within this process, so the file there was left by
    // an earlier process that had the same id.
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    ec = platform::files::write_new_and_sync(temp, content, private_mode);
  }
  if (ec) {
    if (ec != std::errc::file_exists) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
    }
    return fail(failure(target, ec));
  }
  if (auto rename_ec = platform::files::rename_replace(temp, target)) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return fail(failure(target, rename_ec));
  }
  // The rename itself must survive a power loss too.
  if (auto sync_ec = platform::files::sync_directory(parent)) return fail(failure(parent, sync_ec));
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
