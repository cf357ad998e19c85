#include "app/storage_jobs.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/partial_files.hpp"
#include "core/text.hpp"
#include "platform/disk.hpp"
#include "platform/tree.hpp"

namespace app::storage {
namespace {

namespace tree = platform::tree;

void note_file(Figures& figures, std::uint64_t size, std::int64_t modified_ns) {
  figures.size += size;
  ++figures.files;
  const core::time::FileTime when = core::time::file_time_from_unix_ns(modified_ns);
  if (!figures.newest || when > *figures.newest) figures.newest = when;
}

void add(Figures& total, const Figures& part) {
  total.size += part.size;
  total.files += part.files;
  if (part.newest && (!total.newest || *part.newest > *total.newest)) total.newest = part.newest;
  total.partial = total.partial || part.partial;
}

bool valid_entry_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

}  // namespace

core::Result<Figures> measure_path(const Path& root, std::uint64_t& budget, const core::blocking::CancelToken& cancel) {
  Figures figures;
  auto walked = core::storage::walk_files(root, cancel, budget, [&figures](std::uint64_t size, std::int64_t modified) {
    note_file(figures, size, modified);
  });
  if (!walked) return core::fail(walked.error());
  figures.partial = budget == 0;
  return figures;
}

core::Result<Measurement> measure_areas(const std::vector<AreaOfTool>& areas, const Path& data_dir,
                                        core::blocking::JobState& job, const core::blocking::CancelToken& cancel) {
  Measurement out;
  for (const AreaOfTool& item : areas) {
    job.set_progress(std::nullopt, "Measuring " + item.area.title);
    MeasuredArea measured{item.area, item.tool, {}, {}};
    std::uint64_t budget = walk_budget;
    if (item.area.removable_entries) {
      std::vector<tree::Entry> listing;
      if (auto dir = tree::open_root(item.area.folder, /*follow_last=*/false)) {
        if (auto entries = tree::list(*dir)) listing = std::move(*entries);
      }
      for (const tree::Entry& entry : listing) {
        if (cancel.is_cancelled()) return core::cancelled();
        auto figures = measure_path(item.area.folder / entry.name, budget, cancel);
        if (!figures) return core::fail(figures.error());
        measured.entries.push_back({core::text::lossy_utf8(entry.name), *figures});
        add(measured.figures, *figures);
      }
      std::stable_sort(measured.entries.begin(), measured.entries.end(),
                       [](const MeasuredEntry& a, const MeasuredEntry& b) {
                         if (a.figures.size != b.figures.size) return a.figures.size > b.figures.size;
                         return a.name < b.name;
                       });
    } else {
      auto figures = measure_path(item.area.folder, budget, cancel);
      if (!figures) return core::fail(figures.error());
      measured.figures = *figures;
    }
    out.areas.push_back(std::move(measured));
  }
  job.set_progress(std::nullopt, "Measuring the data folder");
  std::uint64_t budget = walk_budget;
  auto total = measure_path(data_dir, budget, cancel);
  if (!total) return core::fail(total.error());
  out.total = *total;
  out.free = platform::disk::free_bytes(data_dir);
  return out;
}

core::Result<Cleared> clear_area_job(const MeasuredArea& measured, ClearKind kind, const std::string& entry,
                                     const Path& data_dir, core::blocking::JobState& job,
                                     const core::blocking::CancelToken& cancel) {
  const StorageArea& area = measured.area;
  job.set_progress(std::nullopt, "Removing files from " + area.title);
  core::storage::ClearTotals totals;
  if (kind == ClearKind::entry) {
    if (!area.clearable || !area.removable_entries) return core::fail("This entry cannot be removed here");
    if (!valid_entry_name(entry)) return core::fail("Invalid entry name");
    auto status = core::storage::clear_path(data_dir, area.folder / entry, core::storage::ClearMode::everything, 0,
                                            cancel, totals);
    if (!status) return core::fail(status.error());
  } else {
    auto cleared = core::storage::clear_area(
        data_dir, area,
        kind == ClearKind::older ? core::storage::ClearMode::older_than_30_days : core::storage::ClearMode::everything,
        cancel);
    if (!cleared) return core::fail(cleared.error());
    totals = *cleared;
  }
  return Cleared{totals.removed, totals.freed_bytes, totals.failed, area.id, measured.tool};
}

std::string cleared_message(const Cleared& cleared) {
  std::string text = fmt::format("Removed {} files, {}.", cleared.removed, core::storage::size_text(cleared.freed));
  if (cleared.kept > 0) text += fmt::format(" {} files are in use by another program and were kept.", cleared.kept);
  return text;
}

std::string age_text(std::optional<core::time::FileTime> newest, core::time::FileTime now) {
  if (!newest) return "Never";
  constexpr std::int64_t ticks_per_second = 10'000'000;
  if (*newest > now) return "Within the hour";
  const std::int64_t seconds = (now - *newest) / ticks_per_second;
  if (seconds < 3600) return "Within the hour";
  if (seconds < 86400) return fmt::format("{} h ago", seconds / 3600);
  return fmt::format("{} days ago", seconds / 86400);
}

}  // namespace app::storage
