#include "core/storage_areas.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "platform/files.hpp"
#include "platform/tree.hpp"

namespace core::storage {
namespace {

namespace tree = platform::tree;

std::string outside(const Path& path) { return path.string() + " is outside the kivo-tools data folder"; }

bool asked_to_stop(const IsCancelled& is_cancelled) { return is_cancelled && is_cancelled(); }

bool is_link_refusal(std::error_code ec) { return ec == std::errc::too_many_symbolic_link_levels; }

// The path's components, without the empty element a trailing separator leaves.
std::vector<std::string> components(const Path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    if (!part.empty()) out.push_back(part.string());
  }
  return out;
}

// The plain names that lead from the data folder to `path`, or the outside text.
Result<std::vector<std::string>> names_below(const Path& data_folder, const Path& path) {
  const auto base = components(data_folder);
  const auto full = components(path);
  if (base.empty() || full.size() <= base.size() || !std::equal(base.begin(), base.end(), full.begin())) {
    return fail(outside(path));
  }
  std::vector<std::string> rest(full.begin() + static_cast<std::ptrdiff_t>(base.size()), full.end());
  for (const auto& name : rest) {
    if (name == "." || name == ".." || name.find('/') != std::string::npos || Path(name).has_root_path()) {
      return fail(outside(path));
    }
  }
  return rest;
}

// The open folder that holds the last of `names`, reached from the data folder
// without following any link. nullopt when something on the way is missing or
// no folder (so there is nothing to clear); the outside text when a link lies
// on the way, because its target may be anywhere.
struct Located {
  tree::Dir parent;
  std::string name;
};

Result<std::optional<Located>> locate(const Path& data_folder, const Path& path,
                                      const std::vector<std::string>& names) {
  auto root = tree::open_root(data_folder);
  if (!root) return std::optional<Located>{};
  tree::Dir dir = std::move(*root);
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    auto entry = tree::stat_child(dir, names[i]);
    if (!entry) return std::optional<Located>{};
    if (entry->kind == tree::Kind::link) return fail(outside(path));
    if (entry->kind != tree::Kind::folder) return std::optional<Located>{};
    auto child = tree::open_child(dir, names[i]);
    if (!child) {
      if (is_link_refusal(child.error())) return fail(outside(path));  // swapped for a link meanwhile
      return std::optional<Located>{};
    }
    dir = std::move(*child);
  }
  return std::optional<Located>{Located{std::move(dir), names.back()}};
}

struct Clearing {
  ClearMode mode;
  std::int64_t cutoff_ns;
  const IsCancelled& is_cancelled;
  ClearTotals& totals;

  // The first deletion that failed for another reason than a refusal.
  std::optional<std::string> error = std::nullopt;

  // A file, link or other non-folder entry in the folder `at` (whose path is
  // `where`). Deleting through the folder handle removes a link itself, never
  // what it points at. Only a deletion the system refuses (no permission, or
  // the file is busy) counts as kept; any other failure ends the clearing.
  void remove_entry(const tree::Dir& at, const Path& where, const tree::Entry& entry) {
    if (mode == ClearMode::older_than_30_days && entry.mtime_ns >= cutoff_ns) return;
    auto ec = tree::unlink_file(at, entry.name);
    if (ec == std::errc::no_such_file_or_directory) return;  // already gone
    if (ec == std::errc::is_a_directory) ec = tree::remove_folder(at, entry.name);  // it became an empty folder meanwhile
    if (ec == std::errc::operation_not_permitted || ec == std::errc::permission_denied ||
        ec == std::errc::device_or_resource_busy) {
      ++totals.failed;
      return;
    }
    if (ec) {
      if (!error) error = (where / entry.name).string() + ": " + platform::files::message(ec);
      return;
    }
    ++totals.removed;
    if (entry.kind != tree::Kind::link) totals.freed_bytes += entry.size;
  }

  // A real folder and everything below it, depth first on an explicit stack so
  // that a deep tree cannot exhaust the thread's stack. Each level is entered
  // through its parent's handle without following links, so a folder swapped
  // for a link meanwhile is never entered.
  Status clear_folder(const tree::Dir& parent, const Path& where, const std::string& name) {
    struct Frame {
      tree::Dir dir;
      std::vector<tree::Entry> entries;
      std::size_t next = 0;
      std::string name;
      Path path;
    };
    std::vector<Frame> stack;
    auto enter = [&stack](const tree::Dir& at, const Path& at_path, const std::string& child) {
      auto dir = tree::open_child(at, child);
      if (!dir) return false;
      auto entries = tree::list(*dir);
      if (!entries) return false;
      stack.push_back(Frame{std::move(*dir), std::move(*entries), 0, child, at_path / child});
      return true;
    };

    // A folder that cannot be listed is still offered for removal: it may be empty.
    if (!enter(parent, where, name)) {
      (void)tree::remove_folder(parent, name);
      return {};
    }
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.entries.size()) {
        const std::string done = std::move(top.name);
        stack.pop_back();
        // Fails while kept files remain in it; that is expected.
        (void)tree::remove_folder(stack.empty() ? parent : stack.back().dir, done);
        continue;
      }
      const tree::Entry entry = top.entries[top.next++];
      if (asked_to_stop(is_cancelled)) return core::cancelled();
      if (entry.kind == tree::Kind::folder) {
        const Path at_path = top.path;
        if (!enter(top.dir, at_path, entry.name)) (void)tree::remove_folder(stack.back().dir, entry.name);
      } else {
        remove_entry(top.dir, top.path, entry);
      }
    }
    return {};
  }

  Status clear_entry(const tree::Dir& at, const Path& where, const tree::Entry& entry) {
    if (entry.kind == tree::Kind::folder) {
      if (auto status = clear_folder(at, where, entry.name); !status) return status;
    } else {
      remove_entry(at, where, entry);
    }
    if (error) return fail(*error);
    return {};
  }
};

}  // namespace

std::int64_t old_entry_cutoff_ns() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() - kOldEntryAgeNs;
}

Status inside_data_folder(const Path& data_folder, const Path& path) {
  auto names = names_below(data_folder, path);
  if (!names) return fail(names.error());
  return {};
}

Result<ClearTotals> clear_area(const Path& data_folder, const StorageArea& area, ClearMode mode,
                               const IsCancelled& is_cancelled) {
  auto names = names_below(data_folder, area.folder);
  if (!names) return fail(names.error());
  if (!area.clearable) return fail("This area cannot be cleared here");

  ClearTotals totals;
  Clearing clearing{mode, old_entry_cutoff_ns(), is_cancelled, totals};

  auto located = locate(data_folder, area.folder, *names);
  if (!located) return fail(located.error());
  if (!*located) return totals;
  const tree::Dir& parent = (*located)->parent;
  const std::string& name = (*located)->name;

  auto self = tree::stat_child(parent, name);
  if (!self) return totals;  // usually: the area has no folder yet
  if (self->kind != tree::Kind::folder) {
    // A file or a link where the folder should be is one entry; a link is
    // removed, never followed.
    clearing.remove_entry(parent, area.folder.parent_path(), *self);
    if (clearing.error) return fail(*clearing.error);
    return totals;
  }

  auto dir = tree::open_child(parent, name);
  if (!dir && is_link_refusal(dir.error())) return fail(outside(area.folder));
  if (!dir) return fail(area.folder.string() + ": " + platform::files::message(dir.error()));
  auto entries = tree::list(*dir);
  if (!entries) return fail(area.folder.string() + ": " + platform::files::message(entries.error()));

  for (const auto& entry : *entries) {
    if (asked_to_stop(is_cancelled)) return core::cancelled();
    if (std::find(area.keep.begin(), area.keep.end(), entry.name) != area.keep.end()) continue;
    if (auto status = clearing.clear_entry(*dir, area.folder, entry); !status) return fail(status.error());
  }
  return totals;
}

Status clear_path(const Path& data_folder, const Path& path, ClearMode mode, std::int64_t cutoff_ns,
                  const IsCancelled& is_cancelled, ClearTotals& totals) {
  auto names = names_below(data_folder, path);
  if (!names) return fail(names.error());
  auto located = locate(data_folder, path, *names);
  if (!located) return fail(located.error());
  if (!*located) return {};
  auto entry = tree::stat_child((*located)->parent, (*located)->name);
  if (!entry) return {};
  Clearing clearing{mode, cutoff_ns, is_cancelled, totals};
  return clearing.clear_entry((*located)->parent, path.parent_path(), *entry);
}

Status walk_files(const Path& root, const IsCancelled& is_cancelled, std::uint64_t& budget,
                  const FileVisitor& visit) {
  auto self = tree::stat_path(root);
  if (!self || self->kind == tree::Kind::link) return {};
  if (self->kind == tree::Kind::file) {
    if (budget > 0) {
      --budget;
      visit(self->size, self->mtime_ns);
    }
    return {};
  }
  if (self->kind != tree::Kind::folder) return {};
  auto opened = tree::open_root(root, /*follow_last=*/false);
  if (!opened) return {};

  // A folder waiting to be listed: its parent's handle (shared by its
  // siblings) and its name, so it is opened without following a link and
  // only as many handles stay open as the current depth needs.
  struct Pending {
    std::shared_ptr<const tree::Dir> parent;
    std::string name;
  };
  std::vector<Pending> stack;
  std::shared_ptr<const tree::Dir> current = std::make_shared<const tree::Dir>(std::move(*opened));
  bool have_current = true;
  while (have_current || !stack.empty()) {
    if (!have_current) {
      Pending next = std::move(stack.back());
      stack.pop_back();
      auto dir = tree::open_child(*next.parent, next.name);
      if (!dir) continue;  // gone, swapped for a link, or unreadable: skipped
      current = std::make_shared<const tree::Dir>(std::move(*dir));
    }
    have_current = false;
    auto listing = tree::open_listing(*current);
    if (!listing) continue;
    std::error_code ec;
    while (auto entry = listing->next(ec)) {
      if (budget == 0) return {};
      if (asked_to_stop(is_cancelled)) return core::cancelled();
      --budget;
      switch (entry->kind) {
        case tree::Kind::folder: stack.push_back(Pending{current, std::move(entry->name)}); break;
        case tree::Kind::file: visit(entry->size, entry->mtime_ns); break;
        case tree::Kind::link:
        case tree::Kind::other: break;
      }
    }
    // A listing that fails part-way keeps what it visited; the rest is skipped.
  }
  return {};
}

Result<ClearTotals> clear_area(const Path& data_folder, const StorageArea& area, ClearMode mode,
                               const blocking::CancelToken& cancel) {
  return clear_area(data_folder, area, mode, IsCancelled([&cancel] { return cancel.is_cancelled(); }));
}

Status clear_path(const Path& data_folder, const Path& path, ClearMode mode, std::int64_t cutoff_ns,
                  const blocking::CancelToken& cancel, ClearTotals& totals) {
  return clear_path(data_folder, path, mode, cutoff_ns, IsCancelled([&cancel] { return cancel.is_cancelled(); }),
                    totals);
}

Status walk_files(const Path& root, const blocking::CancelToken& cancel, std::uint64_t& budget,
                  const FileVisitor& visit) {
  return walk_files(root, IsCancelled([&cancel] { return cancel.is_cancelled(); }), budget, visit);
}

}  // namespace core::storage
