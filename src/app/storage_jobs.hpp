// The Storage window's two jobs: measuring the data folder and every tool's
// storage areas, and clearing an area (whole, older than 30 days, or one
// entry). No drawing here; the bodies run on job threads.
//
// Measuring never follows a link and stops each walk after 200,000 entries
// (the figures then read "or more"). Clearing goes through core::storage,
// which never leaves the data folder and removes a link itself, never what it
// points at; a deletion the system refuses (no permission, busy) is counted
// as kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/blocking.hpp"
#include "core/result.hpp"
#include "core/storage_areas.hpp"
#include "core/time.hpp"

namespace app::storage {

using Path = std::filesystem::path;
using core::storage::StorageArea;

inline constexpr std::uint64_t walk_budget = 200'000;

// What a walk found.
struct Figures {
  std::uint64_t size = 0;   // bytes of the files
  std::uint64_t files = 0;
  std::optional<core::time::FileTime> newest;  // latest last write of a file
  bool partial = false;     // the walk stopped at its budget
  bool operator==(const Figures&) const = default;
};

struct MeasuredEntry {
  std::string name;  // invalid UTF-8 replaced
  Figures figures;
};

struct MeasuredArea {
  StorageArea area;
  std::size_t tool = 0;  // index of the module that declared it
  Figures figures;
  std::vector<MeasuredEntry> entries;  // when the area lists its entries: largest first
};

struct Measurement {
  std::vector<MeasuredArea> areas;
  Figures total;  // the whole data folder
  std::optional<std::uint64_t> free;  // free bytes on its drive
};

struct AreaOfTool {
  StorageArea area;
  std::size_t tool = 0;
};

// Walks `root` (a file or a folder) within `budget`, without following links.
core::Result<Figures> measure_path(const Path& root, std::uint64_t& budget, const core::blocking::CancelToken& cancel);

// The measuring job: every area in order ("Measuring <title>"), then the data
// folder ("Measuring the data folder") and its drive's free space.
core::Result<Measurement> measure_areas(const std::vector<AreaOfTool>& areas, const Path& data_dir,
                                        core::blocking::JobState& job, const core::blocking::CancelToken& cancel);

enum class ClearKind { all, older, entry };

struct Cleared {
  std::uint64_t removed = 0;
  std::uint64_t freed = 0;
  std::uint64_t kept = 0;  // files the system refused to delete
  std::string area_id;
  std::size_t tool = 0;
};

// The clearing job ("Removing files from <title>"). Failures: the
// outside-the-data-folder text, "This area cannot be cleared here", "This
// entry cannot be removed here", "Invalid entry name", "<path>: <reason>", "cancelled".
core::Result<Cleared> clear_area_job(const MeasuredArea& area, ClearKind kind, const std::string& entry,
                                     const Path& data_dir, core::blocking::JobState& job,
                                     const core::blocking::CancelToken& cancel);

// "Removed 3 files, 1.2 MB." and " 1 files are in use by another program and were kept." when some were.
std::string cleared_message(const Cleared& cleared);

// "Never", "Within the hour", "5 h ago", "1 days ago" for the newest change against `now`.
std::string age_text(std::optional<core::time::FileTime> newest, core::time::FileTime now);

}  // namespace app::storage
