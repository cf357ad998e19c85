// Storage areas: the folders under the data folder where tools keep caches and
// downloads, and the operations the Storage page runs on them: the rule that
// keeps every deletion inside the data folder, clearing (everything, or only
// entries older than 30 days), and a bounded, cancellable walk that measures a
// folder.
//
// Clearing works through open folder handles from the data folder down and
// never follows a link: a link inside an area, or on the way from the data
// folder to it, is removed as an entry or refused, never entered, so nothing
// outside the data folder is touched. Only the data folder's own path is
// resolved as given (the user may keep it on another disk through a link).
//
// All operations may run on any thread (normally a background job); nothing is
// locked. Files that another tool holds busy simply fail to delete and are
// counted in `ClearTotals::failed`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/blocking.hpp"
#include "core/result.hpp"

namespace core::storage {

using Path = std::filesystem::path;

// Asked before every folder entry; true stops the work with "cancelled". Each
// operation takes either the job's cancel token or such a check (for callers
// that stop on a condition of their own).
using IsCancelled = std::function<bool()>;

// One area as a tool describes it; read-only here.
struct StorageArea {
  Path folder;                    // absolute, normally inside the data folder
  std::string id;                 // lower-case words joined by hyphens: "clips-cache"
  std::string title;              // the area's name on the Storage page
  std::string description;        // what clearing costs, one or two sentences
  std::vector<std::string> keep;  // file names directly in `folder` that clearing never removes
  bool clearable = false;         // the page offers Clear for the whole area
  bool removable_entries = false; // the page offers removing single entries
  bool offer_clear_old = false;   // the page offers "Clear older than 30 days"
};

// What a clearing did.
struct ClearTotals {
  std::uint64_t removed = 0;      // entries deleted (files and links; folders are not counted)
  std::uint64_t freed_bytes = 0;  // sizes of deleted entries that were not links
  std::uint64_t failed = 0;       // entries that could be deleted neither as a file nor as a folder

  bool operator==(const ClearTotals&) const = default;
};

enum class ClearMode {
  everything,
  older_than_30_days,  // keeps entries last written at or after now minus 30 days
};

// 30 days, the age from which "Clear older than 30 days" removes an entry.
inline constexpr std::int64_t kOldEntryAgeNs = 2'592'000LL * 1'000'000'000LL;

// The cut-off for the old-entries mode: the system clock now minus 30 days,
// in ns since 1970.
std::int64_t old_entry_cutoff_ns();

// Success when `path` lies strictly below `data_folder`, compared component by
// component (not as text), with every component after the data folder a plain
// name (no "..", "." or root). Failure: "<path> is outside the kivo-tools data folder".
Status inside_data_folder(const Path& data_folder, const Path& path);

// Clears an area's folder: every entry except the names in `area.keep` at the
// top level, or in the old-entries mode only entries older than 30 days. The
// folder itself stays. A missing folder is success with all totals 0.
// Failures: the outside-the-data-folder text (also for an area reached through
// a link), "This area cannot be cleared here" for an area that is not
// clearable, "<folder>: <reason>" when the folder cannot be listed, and
// "cancelled". Work done before a failure stays done.
Result<ClearTotals> clear_area(const Path& data_folder, const StorageArea& area, ClearMode mode,
                               const blocking::CancelToken& cancel);
Result<ClearTotals> clear_area(const Path& data_folder, const StorageArea& area, ClearMode mode,
                               const IsCancelled& is_cancelled);

// Removes the entry at `path` (inside `data_folder`) and everything below it,
// adding to `totals`. In the old-entries mode files and links last written at
// or after `cutoff_ns` (ns since 1970) stay, and so does any folder still
// holding them. A path that does not exist is skipped silently. Failures: the
// outside-the-data-folder text (also for a path that leads through a link)
// and "cancelled".
Status clear_path(const Path& data_folder, const Path& path, ClearMode mode, std::int64_t cutoff_ns,
                  const blocking::CancelToken& cancel, ClearTotals& totals);
Status clear_path(const Path& data_folder, const Path& path, ClearMode mode, std::int64_t cutoff_ns,
                  const IsCancelled& is_cancelled, ClearTotals& totals);

// Called once per file with its size in bytes and last-write time in ns since 1970.
using FileVisitor = std::function<void(std::uint64_t size_bytes, std::int64_t modified_ns)>;

// Visits every regular file under `root` (or `root` itself when it is a file)
// without following links; a root that is a link or cannot be read visits
// nothing. Every entry seen takes one from `budget`; when it reaches 0 the walk
// stops with success, so a budget of 0 afterwards means the figures may be
// partial. Folders that cannot be listed are skipped. Failure: "cancelled".
Status walk_files(const Path& root, const blocking::CancelToken& cancel, std::uint64_t& budget,
                  const FileVisitor& visit);
Status walk_files(const Path& root, const IsCancelled& is_cancelled, std::uint64_t& budget,
                  const FileVisitor& visit);

}  // namespace core::storage
