#include "app/backup.hpp"

// [SECTION] index
//  - settings files and their reading and writing
//  - the backup document
//  - reading a backup, the rows of the restore window
//  - staging and applying a restore
//  - version bookkeeping

#include <algorithm>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "app/navigation_file.hpp"
#include "app/settings_files.hpp"
#include "app/version.hpp"
#include "app/workspace_file.hpp"
#include "core/backup.hpp"
#include "core/clients.hpp"
#include "core/obs_settings.hpp"
#include "core/storage.hpp"
#include "core/storage_areas.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "media/settings.hpp"
#include "obs-mcp/config.hpp"
#include "platform/files.hpp"
#include "platform/tree.hpp"

namespace app::backup {
namespace {

namespace tree = platform::tree;
using core::fail;
using core::json::Pointer;

// Where the owner-only rule applies: files that may hold a password or a stream key.
bool holds_secrets(std::string_view file) {
  const SettingsFile* known = settings_files::find(file);
  return known != nullptr && !known->secret_pointers.empty();
}

std::string error_text(const Path& path, std::error_code ec) {
  return path.string() + ": " + platform::files::message(ec);
}

// Makes `folder` a real folder of ours: created owner-only when missing,
// refused when a link or anything else stands there (a copy must never land
// outside the data folder).
core::Status ensure_real_folder(const Path& folder) {
  auto entry = tree::stat_path(folder);
  if (!entry) {
    if (entry.error() != std::errc::no_such_file_or_directory) return fail(error_text(folder, entry.error()));
    if (auto ec = platform::files::create_folders(folder, true)) return fail(error_text(folder, ec));
    entry = tree::stat_path(folder);
    if (!entry) return fail(error_text(folder, entry.error()));
  }
  if (entry->kind != tree::Kind::folder) return fail(error_text(folder, std::make_error_code(std::errc::not_a_directory)));
  return {};
}

// Copies a settings file into a copy folder, owner-only.
core::Status copy_private(const Path& from, const Path& to) {
  auto bytes = core::storage::read_file(from, max_backup_bytes * 4);
  if (!bytes) return fail(core::storage::describe(from, bytes.error()));
  if (auto ec = platform::files::create_folders(to.parent_path(), true)) return fail(error_text(to.parent_path(), ec));
  return core::storage::write_private_file_atomic(to, *bytes);
}

// JSON equality as the restore window sees it: 1 and 1.0 differ.
bool same_json(const Json& a, const Json& b) {
  const bool a_int = a.is_number_integer(), b_int = b.is_number_integer();
  if (a_int || b_int) {
    if (!(a_int && b_int)) return false;
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    if (a.is_number_unsigned()) return b.get<std::int64_t>() >= 0 && a.get<std::uint64_t>() == b.get<std::uint64_t>();
    if (b.is_number_unsigned()) return a.get<std::int64_t>() >= 0 && a.get<std::uint64_t>() == b.get<std::uint64_t>();
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_json(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      auto other = b.find(key);
      if (other == b.end() || !same_json(value, *other)) return false;
    }
    return true;
  }
  return a == b;
}

std::string now_utc() { return core::time::format_file_time(core::time::now_file_time()); }

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] settings files

std::vector<BackupEntry> entries(const std::vector<std::unique_ptr<Module>>& modules) {
  std::vector<BackupEntry> out;
  auto add = [&out](std::string_view owner, const SettingsFile& file) {
    for (const BackupEntry& e : out)
      if (e.file == file.file) return;
    BackupEntry entry{std::string(owner), std::string(file.file), {}, {}};
    for (std::string_view p : file.secret_pointers) entry.secret_pointers.emplace_back(p);
    for (std::string_view p : file.removed_pointers) entry.removed_pointers.emplace_back(p);
    out.push_back(std::move(entry));
  };
  for (const SettingsFile& file : settings_files::shared_files) add(shared_owner, file);
  for (const auto& module : modules)
    for (const SettingsFile& file : module->settings_files()) add(module->title(), file);
  return out;
}

core::Result<std::optional<Json>> read_json_file(const Path& path) {
  auto text = core::storage::read_file(path, max_settings_file_bytes);
  if (!text) {
    switch (text.error().kind) {
      case core::storage::ReadFailure::not_found: return std::optional<Json>{};
      case core::storage::ReadFailure::too_large: return fail(fmt::format("{} is larger than 4 MiB", path.string()));
      default: return fail(core::storage::describe(path, text.error()));
    }
  }
  if (!core::text::is_valid_utf8(*text)) return fail(path.string() + ": stream did not contain valid UTF-8");
  auto doc = core::json::parse(*text);
  if (!doc) return fail(path.string() + ": " + doc.error());
  return std::optional<Json>(std::move(doc->root()));
}

core::Status write_json_file(const Path& path, const Json& value, bool private_file) {
  const std::string text = core::json::to_pretty(value);
  return private_file ? core::storage::write_private_file_atomic(path, text)
                      : core::storage::write_file_atomic(path, text);
}

// ---------------------------------------------------------------------------
// [SECTION] the backup document

core::Result<Document> collect_settings(const Path& folder, const std::vector<BackupEntry>& entries,
                                        bool include_secrets, std::string created) {
  Document doc;
  doc.version = kVersion;
  doc.created = std::move(created);
  bool secret_found = false;
  for (const BackupEntry& entry : entries) {
    auto value = read_json_file(folder / entry.file);
    if (!value) return fail(value.error());
    if (!*value) continue;
    Json content = std::move(**value);
    for (const std::string& pointer : entry.removed_pointers) core::backup::remove_at(content, pointer);
    for (const std::string& pointer : entry.secret_pointers) {
      if (include_secrets) {
        if (core::backup::has_secret_at(content, core::backup::pattern_segments(pointer))) secret_found = true;
      } else {
        core::backup::remove_at(content, pointer);
      }
    }
    doc.files[entry.file] = std::move(content);
    if (std::find(doc.modules.begin(), doc.modules.end(), entry.owner) == doc.modules.end())
      doc.modules.push_back(entry.owner);
  }
  doc.secrets = include_secrets && secret_found;
  return doc;
}

std::string write_document(const Document& document) {
  core::json::OrderedJson out = core::json::OrderedJson::object();
  out["format"] = document.format;
  out["app"] = document.app;
  out["version"] = document.version;
  out["created"] = document.created;
  out["modules"] = document.modules;
  out["secrets"] = document.secrets;
  out["files"] = core::json::OrderedJson(document.files);
  std::string text = core::json::to_pretty(out);
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

core::Result<Document> parse_backup(std::string_view text) {
  static constexpr std::string_view not_backup = "This is not a settings backup: ";
  if (text.starts_with("\xEF\xBB\xBF"))
    return fail(std::string(not_backup) + "unexpected byte-order mark; expected value at line 1 column 1");
  auto parsed = core::json::parse(text);
  if (!parsed) return fail(std::string(not_backup) + parsed.error());
  const core::json::Document& doc = *parsed;
  const Json& root = doc.root();

  static constexpr std::string_view keys[] = {"format", "app", "version", "created", "modules", "secrets", "files"};
  if (!root.is_object() && !root.is_array())
    return fail(std::string(not_backup) + "invalid type: " + core::json::describe(root) + ", expected struct Document" +
                doc.where(Pointer()));
  if (root.is_array() && root.size() != 7)
    return fail(std::string(not_backup) + fmt::format("invalid length {}, expected struct Document with 7 elements",
                                                      root.size()) +
                doc.where(Pointer()));
  // The value of field `i` and where it stands, or the missing-field message.
  auto field = [&](std::size_t i) -> core::Result<std::pair<const Json*, Pointer>> {
    if (root.is_array()) return std::pair{&root[i], Pointer("/" + std::to_string(i))};
    auto it = root.find(std::string(keys[i]));
    if (it == root.end())
      return fail(std::string(not_backup) + "missing field `" + std::string(keys[i]) + "`" + doc.where(Pointer()));
    return std::pair{&*it, Pointer("/" + std::string(keys[i]))};
  };
  auto type_fault = [&](const Json& value, const Pointer& at, std::string_view expected) {
    return fail(std::string(not_backup) + "invalid type: " + core::json::describe(value) + ", expected " +
                std::string(expected) + doc.where(at));
  };

  Document out;
  {
    auto f = field(0);
    if (!f) return fail(f.error());
    const Json& v = *f->first;
    if (!v.is_number_unsigned()) return type_fault(v, f->second, "u32");
    const std::uint64_t n = v.get<std::uint64_t>();
    if (n > 0xFFFFFFFFULL)
      return fail(std::string(not_backup) + fmt::format("invalid value: integer `{}`, expected u32", n) +
                  doc.where(f->second));
    out.format = static_cast<std::uint32_t>(n);
  }
  std::string* texts[] = {&out.app, &out.version, &out.created};
  for (std::size_t i = 1; i <= 3; ++i) {
    auto f = field(i);
    if (!f) return fail(f.error());
    if (!f->first->is_string()) return type_fault(*f->first, f->second, "a string");
    *texts[i - 1] = f->first->get<std::string>();
  }
  {
    auto f = field(4);
    if (!f) return fail(f.error());
    if (!f->first->is_array()) return type_fault(*f->first, f->second, "a sequence");
    for (std::size_t i = 0; i < f->first->size(); ++i) {
      const Json& item = (*f->first)[i];
      if (!item.is_string()) return type_fault(item, f->second / i, "a string");
      out.modules.push_back(item.get<std::string>());
    }
  }
  {
    auto f = field(5);
    if (!f) return fail(f.error());
    if (!f->first->is_boolean()) return type_fault(*f->first, f->second, "a boolean");
    out.secrets = f->first->get<bool>();
  }
  {
    auto f = field(6);
    if (!f) return fail(f.error());
    if (!f->first->is_object()) return type_fault(*f->first, f->second, "a map");
    out.files = *f->first;
  }
  if (out.app != shared_owner) return fail("This is not a kivo-tools settings backup");
  if (out.format >= 2)
    return fail(fmt::format("This backup was made by kivo-tools {}, which is newer. Update kivo-tools to restore it.",
                            out.version));
  return out;
}

namespace {

void add_missing(const std::string& text, std::vector<std::string>& paths) {
  if (text.size() >= 4096 || text.find('\0') != std::string::npos) return;
  const auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  const bool drive = text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
                     is_separator(text[2]);
  const bool network = text.starts_with("\\\\");
  const bool here = text.starts_with('/');
  if (!drive && !network && !here) return;
  if (here) {
    // The metadata of the path itself; what a link points at does not matter.
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(text, ec)) && !ec) return;
  }
  if (std::find(paths.begin(), paths.end(), text) != paths.end()) return;
  if (paths.size() >= max_missing_paths) return;
  paths.push_back(text);
}

}  // namespace

void missing_paths(const Json& value, std::vector<std::string>& paths) {
  if (value.is_string()) {
    add_missing(value.get_ref<const std::string&>(), paths);
  } else if (value.is_array() || value.is_object()) {
    for (const Json& item : value) missing_paths(item, paths);
  }
}

// ---------------------------------------------------------------------------
// [SECTION] reading a backup, the rows of the restore window

core::Result<ReadBackup> read_backup(const Path& source, bool is_folder, const std::vector<BackupEntry>& entries,
                                     const Path& data_dir) {
  ReadBackup out;
  if (is_folder) {
    auto doc = collect_settings(source, entries, true, now_utc());
    if (!doc) return fail(doc.error());
    out.document = std::move(*doc);
    out.document.version = core::text::lossy_utf8(source.filename().string());
  } else {
    auto bytes = core::storage::read_file(source, max_backup_bytes);
    if (!bytes) {
      if (bytes.error().kind == core::storage::ReadFailure::too_large) return fail("The backup is larger than 16 MiB");
      return fail(core::storage::describe(source, bytes.error()));
    }
    auto doc = parse_backup(*bytes);
    if (!doc) return fail(doc.error());
    out.document = std::move(*doc);
  }
  for (const auto& [name, value] : out.document.files.items()) {
    if (!core::storage::valid_json_file_name(name)) continue;
    auto current = read_json_file(data_dir / name);
    if (current && *current) out.current.emplace(name, std::move(**current));
  }
  return out;
}

core::Result<ExportResult> export_settings(const Path& data_dir, const std::vector<BackupEntry>& entries,
                                           const Path& target, bool include_secrets, core::blocking::JobState& job) {
  job.set_progress(std::nullopt, "Reading settings files");
  auto doc = collect_settings(data_dir, entries, include_secrets, now_utc());
  if (!doc) return fail(doc.error());
  const std::string text = write_document(*doc);
  if (text.size() > max_backup_bytes) return fail("The settings are larger than 16 MiB");
  // Anyone holding a backup with passwords can stream to the user's channels.
  auto written = doc->secrets ? core::storage::write_private_file_atomic(target, text)
                              : core::storage::write_file_atomic(target, text);
  if (!written) return fail(written.error());
  job.add_output(target);
  return ExportResult{target, doc->secrets};
}

std::optional<std::string> check_settings_value(std::string_view file, const Json& value) {
  if (!value.is_object()) return "Not a settings object";
  const std::string text = core::json::to_pretty(value);
  const Path name{std::string(file)};
  auto message = [](const core::Status& status) -> std::optional<std::string> {
    if (status) return std::nullopt;
    return status.error();
  };
  auto prefixed = [file](const core::Status& status) -> std::optional<std::string> {
    if (status) return std::nullopt;
    return std::string(file) + ": " + status.error();
  };
  auto status_of = [](const auto& result) -> core::Status {
    if (result) return {};
    return fail(result.error());
  };
  if (file == "obs.json") return message(status_of(core::obs_settings::ObsSettings::parse(name, text)));
  if (file == "media.json") return message(status_of(media::settings::parse_media_settings(name, text)));
  if (file == "clients.json") return message(status_of(core::clients::Clients::parse(name, text)));
  if (file == "navigation.json") return prefixed(status_of(navigation::parse(text)));
  if (file == "workspace.json") return prefixed(status_of(workspace::parse(text)));
  if (file == obs_mcp::config_file_name) return prefixed(status_of(obs_mcp::Config::parse(text)));
  return std::nullopt;
}

std::vector<RestoreRow> build_restore_rows(const ReadBackup& read, const std::vector<BackupEntry>& entries,
                                           const ToolCheck& tool_check) {
  std::vector<RestoreRow> rows;
  for (const auto& [name, backed_up] : read.document.files.items()) {
    RestoreRow row;
    row.file = name;
    row.value = backed_up;
    const bool valid = core::storage::valid_json_file_name(name);
    auto entry = std::find_if(entries.begin(), entries.end(), [&](const BackupEntry& e) { return e.file == name; });
    auto current = read.current.find(name);
    if (entry == entries.end()) {
      row.owner = "Not in this build";
      row.status = valid ? "No tool in this build reads it" : "Invalid file name";
    } else {
      row.owner = entry->owner;
      if (!valid || settings_files::find(name) == nullptr) {
        row.status = "Invalid file name";
      } else {
        if (current != read.current.end()) {
          for (const auto* pointers : {&entry->removed_pointers, &entry->secret_pointers})
            for (const std::string& pointer : *pointers)
              core::backup::fill_at(row.value, current->second, core::backup::pattern_segments(pointer));
        }
        row.status = check_settings_value(name, row.value);
        if (!row.status && entry->owner != shared_owner && tool_check)
          row.status = tool_check(entry->owner, name, row.value);
      }
    }
    row.changed = current == read.current.end() || !same_json(current->second, row.value);
    // Agent permissions are never given back without the user ticking them.
    const bool agent_permissions = name == obs_mcp::config_file_name || name == "mcp.json";
    row.selected = !row.status && row.changed && !agent_permissions;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<RestoreItem> chosen_files(const std::vector<RestoreRow>& rows) {
  std::vector<RestoreItem> out;
  for (const RestoreRow& row : rows)
    if (row.selected && !row.status) out.push_back({row.file, row.value});
  return out;
}

// ---------------------------------------------------------------------------
// [SECTION] staging and applying a restore

namespace {

// A name a restore may write: a file of the settings table.
bool restorable_name(std::string_view name) {
  return core::storage::valid_json_file_name(name) && settings_files::find(name) != nullptr;
}

core::Status check_item(std::string_view name, const Json& value) {
  if (!restorable_name(name)) return fail(fmt::format("Invalid file name {}", name));
  if (auto refused = check_settings_value(name, value)) {
    if (refused->starts_with(std::string(name) + ":")) return fail(*refused);
    return fail(std::string(name) + ": " + *refused);
  }
  return {};
}

void remove_tree(const Path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);  // a link is removed itself, never followed
}

struct Staged {
  std::string name;
  Json value;
};

// Everything is read and checked before the first write.
core::Result<std::vector<Staged>> read_staged(const Path& data_dir, const Json& manifest) {
  const Path pending = data_dir / pending_folder;
  if (!manifest.is_array())
    return fail("invalid type: " + core::json::describe(manifest) + ", expected a sequence of file names");
  std::vector<Staged> staged;
  for (const Json& item : manifest) {
    if (!item.is_string()) return fail("invalid type: " + core::json::describe(item) + ", expected a string");
    const std::string name = item.get<std::string>();
    if (!restorable_name(name)) return fail(fmt::format("Invalid file name {}", name));
    staged.push_back({name, nullptr});
  }
  for (std::size_t i = 0; i < staged.size(); ++i) {
    auto value = read_json_file(pending / (std::to_string(i) + ".json"));
    if (!value) return fail(value.error());
    if (!*value) return fail(fmt::format("The staged copy of {} is missing", staged[i].name));
    if (auto checked = check_item(staged[i].name, **value); !checked) return fail(checked.error());
    staged[i].value = std::move(**value);
  }
  for (const Staged& item : staged) {
    auto current = tree::stat_path(data_dir / item.name);
    if (current && current->kind == tree::Kind::folder)
      return fail(error_text(data_dir / item.name, std::make_error_code(std::errc::is_a_directory)));
  }
  return staged;
}

core::Result<std::string> restore(const Path& data_dir, const Json& manifest, std::string_view stamp) {
  auto staged = read_staged(data_dir, manifest);
  if (!staged) return fail(staged.error());
  const Path copies = data_dir / backups_folder / ("before-restore-" + std::string(stamp));
  bool copies_ready = false;
  for (const Staged& item : *staged) {
    const Path current = data_dir / item.name;
    auto entry = tree::stat_path(current);
    if (!entry || entry->kind != tree::Kind::file) continue;
    if (!copies_ready) {
      if (auto made = ensure_real_folder(data_dir / backups_folder); !made) return fail(made.error());
      if (auto made = ensure_real_folder(copies); !made) return fail(made.error());
      copies_ready = true;
    }
    if (auto copied = copy_private(current, copies / item.name); !copied) return fail(copied.error());
  }
  for (const Staged& item : *staged) {
    if (auto written = write_json_file(data_dir / item.name, item.value, holds_secrets(item.name)); !written)
      return fail(written.error());
  }
  return fmt::format("Restored {} settings files. The earlier files are in {}.", staged->size(), copies.string());
}

std::mutex& notice_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<RestoreNotice>& notice_slot() {
  static std::optional<RestoreNotice> slot;
  return slot;
}

}  // namespace

core::Result<std::vector<std::string>> stage_restore(const Path& data_dir, const std::vector<RestoreItem>& items) {
  for (const RestoreItem& item : items)
    if (auto checked = check_item(item.file, item.value); !checked) return fail(checked.error());
  const Path pending = data_dir / pending_folder;
  remove_tree(pending);
  if (auto ec = platform::files::create_folders(pending, true)) return fail(error_text(pending, ec));
  Json manifest = Json::array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (auto written = write_json_file(pending / (std::to_string(i) + ".json"), items[i].value, true); !written)
      return fail(written.error());
    manifest.push_back(items[i].file);
  }
  if (auto written = write_json_file(pending / "manifest.json", manifest, true); !written) return fail(written.error());
  std::vector<std::string> missing;
  for (const RestoreItem& item : items) missing_paths(item.value, missing);
  return missing;
}

void cancel_staged_restore(const Path& data_dir) { remove_tree(data_dir / pending_folder); }

std::optional<RestoreNotice> apply_staged_restore(const Path& data_dir, std::string_view stamp) {
  auto manifest = read_json_file(data_dir / pending_folder / "manifest.json");
  if (!manifest || !*manifest) return std::nullopt;
  auto outcome = restore(data_dir, **manifest, stamp);
  remove_tree(data_dir / pending_folder);
  return outcome ? RestoreNotice{true, *outcome} : RestoreNotice{false, outcome.error()};
}

void put_restore_notice(RestoreNotice notice) {
  std::lock_guard lock(notice_mutex());
  notice_slot() = std::move(notice);
}

std::optional<RestoreNotice> take_restore_notice() {
  std::lock_guard lock(notice_mutex());
  return std::exchange(notice_slot(), std::nullopt);
}

// ---------------------------------------------------------------------------
// [SECTION] version bookkeeping

std::vector<std::string> upgrade_files(const Path& data_dir) {
  std::vector<std::string> out;
  auto root = tree::open_root(data_dir);
  if (!root) return out;
  if (auto listing = tree::list(*root)) {
    for (const tree::Entry& entry : *listing) {
      if (entry.kind != tree::Kind::file || entry.size > max_settings_file_bytes) continue;
      if (entry.name.size() < 5 || !entry.name.ends_with(".json") || entry.name == "mcp-bridge.json") continue;
      out.push_back(entry.name);
    }
  }
  if (auto folder = tree::open_child(*root, "voiceover")) {
    auto presets = tree::stat_child(*folder, "presets.json");
    if (presets && presets->kind == tree::Kind::file) out.emplace_back("voiceover/presets.json");
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string copy_version_name(std::optional<std::string_view> text) {
  if (!text) return "earlier";
  const std::string_view trimmed = core::text::trim(*text);
  if (trimmed.empty() || trimmed.size() > 32) return "earlier";
  for (unsigned char c : trimmed) {
    const bool ok = std::isalnum(c) || c == '.' || c == '+' || c == '-';
    if (!ok || c >= 0x80) return "earlier";
  }
  return std::string(trimmed);
}

std::string copy_order_key(const Path& path) {
  const std::string name = core::text::lossy_utf8(path.filename().string());
  // Walk back over 17 characters: bytes that continue a character do not count.
  std::size_t at = name.size();
  int characters = 0;
  while (at > 0 && characters < 17) {
    --at;
    if ((static_cast<unsigned char>(name[at]) & 0xC0) != 0x80) ++characters;
  }
  return name.substr(at);
}

std::string local_stamp() {
  const core::time::LocalDateTime t = core::time::local_date_time(core::time::now_file_time());
  return fmt::format("{:04}-{:02}-{:02}-{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

namespace {

// Keeps the newest upgrade copies. Only real folders count: a link is never
// ranked, followed or deleted through.
void prune_upgrade_copies(const Path& data_dir) {
  const Path folder = data_dir / backups_folder;
  auto dir = tree::open_root(folder, /*follow_last=*/false);
  if (!dir) return;
  auto listing = tree::list(*dir);
  if (!listing) return;
  std::vector<std::string> copies;
  for (const tree::Entry& entry : *listing)
    if (entry.kind == tree::Kind::folder && entry.name.starts_with("upgrade-from-")) copies.push_back(entry.name);
  std::stable_sort(copies.begin(), copies.end(),
                   [](const std::string& a, const std::string& b) { return copy_order_key(a) < copy_order_key(b); });
  for (std::size_t i = 0; i + kept_upgrade_copies < copies.size(); ++i) {
    core::storage::ClearTotals totals;
    (void)core::storage::clear_path(data_dir, folder / copies[i], core::storage::ClearMode::everything, 0,
                                    core::storage::IsCancelled{}, totals);
  }
}

}  // namespace

void keep_version_bookkeeping(const Path& data_dir, std::string_view version, std::string_view stamp) {
  const Path marker = data_dir / last_version_file;
  auto recorded = core::storage::read_file(marker, 4096);
  std::optional<std::string_view> text;
  if (recorded && core::text::is_valid_utf8(*recorded)) text = *recorded;
  if (text && core::text::trim(*text) == version) return;

  const std::vector<std::string> files = upgrade_files(data_dir);
  if (!files.empty() && ensure_real_folder(data_dir / backups_folder)) {
    const Path copy = data_dir / backups_folder /
                      ("upgrade-from-" + copy_version_name(recorded ? std::optional<std::string_view>(*recorded)
                                                                    : std::nullopt) +
                       "-" + std::string(stamp));
    if (ensure_real_folder(copy)) {
      for (const std::string& name : files) (void)copy_private(data_dir / name, copy / name);
      prune_upgrade_copies(data_dir);
    }
  }
  (void)core::storage::write_file_atomic(marker, version);
}

std::vector<Path> earlier_copies(const Path& data_dir) {
  std::vector<Path> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(data_dir / backups_folder, ec);
  if (ec) return out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code status_ec;
    if (std::filesystem::is_directory(it->path(), status_ec) && !status_ec) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace app::backup
