// File storage every tool shares: the atomic write behind every settings,
// document and credential save; the commit of a staged file that never
// replaces; temporary-name tokens; and file stamps that tell whether a file is
// still the one seen before.
//
// All operations may run on any thread. Nothing here locks a file: callers that
// need exclusion take their own lock file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/files.hpp"

namespace core::storage {

using Path = std::filesystem::path;

// Writes `bytes` to a sibling temporary file "<name>.<pid>.<n>.tmp", flushes it,
// renames it onto `target` in one step and flushes the folder, so readers see
// the old file or the new one, never a part, even after a power loss. Missing
// parent folders are created. The file gets the mode the umask gives new
// files. Temporary files of `target` that a killed write left behind (their
// process is gone, or they are over an hour old) are removed first. On
// failure the target is untouched; the message names the path and the
// system's reason.
Status write_file_atomic(const Path& target, std::string_view bytes);

// Same, but the file and any folder it creates are private to the user
// (0600/0700) whatever the umask: for files that hold passwords or tokens.
Status write_private_file_atomic(const Path& target, std::string_view bytes);

// Flushes the finished `staged` file and moves it to `target` without ever
// replacing an existing file; the staged file stays where it was on failure.
// A target without a parent folder is "No output parent".
Status commit_new_file(const Path& staged, const Path& target);

// "<ns since 1970>-<pid>-<counter>", each in lower-case hexadecimal.
std::string temp_name();

// The identity and state of one file at one moment, compared field by field.
struct FileStamp {
  unsigned __int128 modified = 0;  // ns since 1970 of the last write; 0 before 1970
  std::uint64_t volume = 0;        // device id
  std::uint64_t index = 0;         // inode
  std::uint64_t len = 0;           // size in bytes

  static Result<FileStamp> of_file(const platform::files::File& file);
  // Failure: "<path>: <reason>".
  static Result<FileStamp> of_path(const Path& path);
  // True when the file at `path` has exactly this stamp now; any error is false.
  bool is_current(const Path& path) const;

  bool operator==(const FileStamp&) const = default;
};

// Largest settings file read (obs.json, obs-mcp.json, media.json and the
// like): they hold a few lines, so a file anywhere near this size is not ours,
// and refusing it before reading keeps a stray huge file from stalling start-up.
inline constexpr std::uint64_t kMaxSettingsBytes = 1 << 20;

// Reads a whole regular file of at most `max_bytes`; every stored file has its
// limit, a larger file is refused before any byte is read. Distinguishes a
// missing file, one that is too large and one that is no regular file.
using platform::files::ReadError;
using platform::files::ReadFailure;
inline std::expected<std::string, ReadError> read_file(const Path& path, std::uint64_t max_bytes) {
  return platform::files::read_regular(path, max_bytes);
}
// "<path>: <reason>" for a read error; "<path>: the file is too large" over the limit.
std::string describe(const Path& path, const ReadError& error);

}  // namespace core::storage
