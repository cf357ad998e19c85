#include "ui/file_chooser.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/text.hpp"
#include "platform/folders.hpp"

namespace ui::chooser {
namespace {


// A plain sentence for why a folder cannot be listed.
std::string folder_problem(const fs::path& folder, const std::error_code& ec) {
  if (ec == std::errc::no_such_file_or_directory) return "The folder " + folder.string() + " does not exist (any more).";
  if (ec == std::errc::permission_denied) return "You are not allowed to open the folder " + folder.string() + ".";
  if (ec == std::errc::not_a_directory) return folder.string() + " is not a folder.";
  return "The folder " + folder.string() + " cannot be read: " + ec.message() + ".";
}

fs::path absolute_from(const fs::path& base, const fs::path& p) {
  fs::path out = p;
  const std::string text = p.string();
  if (text == "~" || text.starts_with("~/")) {
    const fs::path home = platform::folders::home().value_or("/");
    out = text.size() <= 2 ? home : home / text.substr(2);
  } else if (p.is_relative()) {
    out = base / p;
  }
  return out.lexically_normal();
}

fs::path without_trailing_slash(fs::path p) {
  std::string text = p.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

bool matches(const Filter* filter, std::string_view name) {
  if (filter == nullptr || filter->extensions.empty()) return true;
  for (const auto& ext : filter->extensions) {
    if (ext.empty() || ext == "*") return true;
    if (name.size() > ext.size() + 1 && name[name.size() - ext.size() - 1] == '.' &&
        core::text::equals_ascii_nocase(name.substr(name.size() - ext.size()), ext))
      return true;
  }
  return false;
}

core::Result<std::vector<Entry>> list_folder(const fs::path& folder, const ListOptions& options) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return core::fail(folder_problem(folder, ec));
  std::vector<Entry> out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return core::fail(folder_problem(folder, ec));
    Entry entry;
    entry.name = it->path().filename().string();
    entry.path = folder / entry.name;
    if (!options.show_hidden && entry.name.starts_with('.')) continue;
    std::error_code link_ec;
    entry.link = it->is_symlink(link_ec);
    std::error_code status_ec;
    const auto status = fs::status(entry.path, status_ec);  // follows links
    if (status_ec || !fs::exists(status)) {
      // Gone since the listing started, or a link that leads nowhere.
      if (!entry.link) continue;
      entry.broken = true;
    } else {
      entry.folder = fs::is_directory(status);
    }
    if (options.folders_only && !entry.folder) continue;
    if (!entry.folder && !matches(options.filter, entry.name)) continue;
    if (!entry.folder && !entry.broken) {
      std::error_code size_ec;
      const auto size = fs::file_size(entry.path, size_ec);
      entry.size = size_ec ? 0 : size;
    }
    out.push_back(std::move(entry));
  }
  // Folders first, then by name ignoring case; byte order breaks ties so the order is total.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) keys.emplace_back(core::text::ascii_lower(out[i].name), i);
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    const Entry& x = out[a.second];
    const Entry& y = out[b.second];
    if (x.folder != y.folder) return x.folder;
    return a.first != b.first ? a.first < b.first : x.name < y.name;
  });
  std::vector<Entry> sorted;
  sorted.reserve(out.size());
  for (const auto& key : keys) sorted.push_back(std::move(out[key.second]));
  return sorted;
}

core::Result<fs::path> save_target(const fs::path& folder, std::string_view name, std::string_view default_extension) {
  const std::string text(core::text::trim(name));
  if (text.empty()) return core::fail("Type a name for the file.");
  if (text.find('/') != std::string::npos) return core::fail("A file name cannot contain a slash (/).");
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    return core::fail("A file name cannot contain control characters.");
  if (text == "." || text == "..") return core::fail("Choose another name: \"" + text + "\" is not a file name.");
  fs::path target = folder / text;
  if (target.extension().empty() && !default_extension.empty()) target += "." + std::string(default_extension);
  std::error_code ec;
  if (fs::is_directory(target, ec)) return core::fail(target.filename().string() + " is a folder. Choose another name.");
  return target;
}

fs::path start_folder(const std::optional<fs::path>& last) {
  {
    std::error_code ec;
    if (last && fs::is_directory(*last, ec)) return *last;
  }
  if (auto home = platform::folders::home()) {
    std::error_code ec;
    if (fs::is_directory(*home, ec)) return *home;
  }
  return "/";
}

Chooser::Chooser(Request request, std::optional<fs::path> folder) : request_(std::move(request)) {
  if (request_.kind == Kind::folder) request_.filters.clear();
  for (const auto& filter : request_.filters) {
    std::string label = filter.name;
    if (!filter.extensions.empty()) {
      label += " (";
      for (std::size_t i = 0; i < filter.extensions.size(); ++i) label += (i ? " *." : "*.") + filter.extensions[i];
      label += ")";
    }
    filter_names_.push_back(std::move(label));
  }
  if (!filter_names_.empty()) {
    filter_names_.push_back("All files");
    filter_index_ = 0;
  }
  if (request_.kind == Kind::save) name = request_.default_name;
  open(folder ? *folder : start_folder(std::nullopt));
}

const Filter* Chooser::current_filter() const {
  if (filter_index_ < 0 || static_cast<std::size_t>(filter_index_) >= request_.filters.size()) return nullptr;
  return &request_.filters[static_cast<std::size_t>(filter_index_)];
}

void Chooser::load() {
  selection_.clear();
  anchor_.reset();
  auto listed = list_folder(folder_, {.filter = current_filter(),
                                      .show_hidden = show_hidden_,
                                      .folders_only = request_.kind == Kind::folder});
  if (listed) {
    entries_ = std::move(*listed);
    folder_error_.clear();
  } else {
    entries_.clear();
    folder_error_ = listed.error();
  }
}

void Chooser::open(const fs::path& folder) {
  folder_ = without_trailing_slash(absolute_from(folder_.empty() ? fs::path("/") : folder_, folder));
  message_.clear();
  load();
  location = folder_.string();
}

void Chooser::up() {
  if (folder_.has_parent_path() && folder_.parent_path() != folder_) open(folder_.parent_path());
}

void Chooser::home() { open(platform::folders::home().value_or("/")); }

void Chooser::refresh() {
  std::set<std::string> names;
  for (auto i : selection_)
    if (i < entries_.size()) names.insert(entries_[i].name);
  load();
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (names.contains(entries_[i].name)) selection_.insert(i);
}

std::vector<std::pair<std::string, fs::path>> Chooser::breadcrumbs() const {
  std::vector<std::pair<std::string, fs::path>> out;
  fs::path at;
  for (const auto& part : folder_) {
    at /= part;
    out.emplace_back(part == "/" ? std::string("/") : part.string(), at);
  }
  if (out.empty()) out.emplace_back("/", "/");
  return out;
}

void Chooser::set_filter(int index) {
  if (filter_names_.empty() || index < 0 || static_cast<std::size_t>(index) >= filter_names_.size()) return;
  filter_index_ = index;
  refresh();
}

void Chooser::set_show_hidden(bool show) {
  show_hidden_ = show;
  refresh();
}

void Chooser::select(std::size_t index, Select how) {
  if (index >= entries_.size()) return;
  message_.clear();
  if (request_.kind != Kind::open_files) how = Select::replace;
  if (how == Select::toggle) {
    if (!selection_.erase(index)) selection_.insert(index);
    anchor_ = index;
  } else if (how == Select::extend && anchor_) {
    selection_.clear();
    for (std::size_t i = std::min(*anchor_, index); i <= std::max(*anchor_, index); ++i) selection_.insert(i);
  } else {
    selection_ = {index};
    anchor_ = index;
  }
  if (request_.kind == Kind::save && !entries_[index].folder) name = entries_[index].name;
}

void Chooser::move_selection(int step) {
  if (entries_.empty()) return;
  long at = selection_.empty() ? (step > 0 ? -1 : static_cast<long>(entries_.size()))
                               : static_cast<long>(step > 0 ? *selection_.rbegin() : *selection_.begin());
  at = std::clamp<long>(at + step, 0, static_cast<long>(entries_.size()) - 1);
  select(static_cast<std::size_t>(at));
}

void Chooser::activate(std::size_t index) {
  if (index >= entries_.size()) return;
  const Entry entry = entries_[index];
  if (entry.folder) {
    open(entry.path);
    return;
  }
  select(index);
  accept();
}

void Chooser::go_to_location() {
  const fs::path target = absolute_from(folder_, location);
  std::error_code ec;
  const auto status = fs::status(target, ec);
  if (fs::is_directory(status)) {
    open(target);
    return;
  }
  if (request_.kind == Kind::save) {
    const fs::path parent = target.parent_path();
    if (fs::is_directory(parent, ec)) {
      open(parent);
      name = target.filename().string();
      accept();
      return;
    }
    message_ = "The folder " + parent.string() + " does not exist.";
    return;
  }
  if (request_.kind != Kind::folder && fs::is_regular_file(status)) {
    finish({target.string()});
    return;
  }
  message_ = fs::exists(status) ? target.string() + " cannot be chosen here." : target.string() + " does not exist.";
}

void Chooser::accept() {
  message_.clear();
  if (overwrite_question_) return;
  if (request_.kind == Kind::save) {
    auto target = save_target(folder_, name, request_.default_extension);
    if (!target) {
      message_ = target.error();
      return;
    }
    choose_save(*target);
    return;
  }
  if (request_.kind == Kind::folder) {
    if (selection_.size() == 1 && *selection_.begin() < entries_.size()) {
      const Entry& entry = entries_[*selection_.begin()];
      if (entry.folder) return finish({entry.path.string()});
    }
    if (!folder_error_.empty()) {
      message_ = folder_error_;
      return;
    }
    return finish({folder_.string()});
  }
  if (selection_.empty()) {
    message_ = request_.kind == Kind::open_files ? "Select one or more files." : "Select a file.";
    return;
  }
  // One selected folder opens, as a double click would.
  if (selection_.size() == 1 && entries_[*selection_.begin()].folder) {
    open(entries_[*selection_.begin()].path);
    return;
  }
  std::vector<std::string> paths;
  for (auto i : selection_) {
    const Entry& entry = entries_[i];
    if (entry.broken) {
      message_ = entry.name + " is a link to something that no longer exists.";
      return;
    }
    if (entry.folder) continue;
    std::error_code ec;
    if (!fs::exists(entry.path, ec)) {
      message_ = entry.name + " is gone.";
      refresh();
      return;
    }
    paths.push_back(entry.path.string());
  }
  if (paths.empty()) {
    message_ = "Select a file.";
    return;
  }
  finish(std::move(paths));
}

void Chooser::choose_save(const fs::path& target) {
  std::error_code ec;
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
    pending_save_ = target;
    overwrite_question_ = target.filename().string() + " already exists. Replace it?";
    return;
  }
  if (!fs::is_directory(target.parent_path(), ec)) {
    message_ = "The folder " + target.parent_path().string() + " does not exist (any more).";
    return;
  }
  finish({target.string()});
}

void Chooser::answer_overwrite(bool replace) {
  if (!overwrite_question_) return;
  overwrite_question_.reset();
  auto target = std::exchange(pending_save_, std::nullopt);
  if (replace && target) finish({target->string()});
}

void Chooser::cancel() {
  if (overwrite_question_) {
    answer_overwrite(false);
    return;
  }
  done_ = true;
  result_.reset();
}

void Chooser::finish(std::vector<std::string> paths) {
  done_ = true;
  result_ = std::move(paths);
}

std::string Chooser::accept_label() const {
  switch (request_.kind) {
    case Kind::save:
      return "Save";
    case Kind::folder:
      return "Choose folder";
    default:
      return "Open";
  }
}

}  // namespace ui::chooser
