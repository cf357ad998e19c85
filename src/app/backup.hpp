// Settings backup and restore: which settings files a backup holds, the
// `.kivosettings` document, reading a backup file or an earlier copy beside
// the current files, the rows of the restore window, staging a restore in
// `restore-pending`, applying it at the next start, and the copies that
// start-up keeps in `backups` when a new version first starts.
//
// No drawing here: the jobs' bodies and the start-up steps. Every function
// may run on any thread; nothing is shared but the process-wide restore
// notice, which has its own lock. Failures are one sentence for the user.
//
// What may be written back is fixed before the window opens: only the files
// of the settings table (app/settings_files.hpp), each checked as a JSON
// object, the shared files and the OBS agent permissions also by their
// owner's reader, before anything is written. Files that may hold a password
// or a stream key, the staged files and every copy are private to the user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/module.hpp"
#include "core/blocking.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace app::backup {

using Path = std::filesystem::path;
using core::json::Json;

inline constexpr std::uint64_t max_settings_file_bytes = 4ULL << 20;  // one settings file read as JSON
inline constexpr std::uint64_t max_backup_bytes = 16ULL << 20;        // a backup file, read or written
inline constexpr std::string_view shared_owner = "kivo-tools";
inline constexpr std::string_view backups_folder = "backups";
inline constexpr std::string_view pending_folder = "restore-pending";
inline constexpr std::string_view last_version_file = "last-version.txt";
inline constexpr std::size_t kept_upgrade_copies = 3;
inline constexpr std::size_t max_missing_paths = 20;

// One settings file a backup may hold.
struct BackupEntry {
  std::string owner;  // "kivo-tools" for the shared files, else the declaring tool's title
  std::string file;   // relative to the data folder, "/" between folders
  std::vector<std::string> secret_pointers;
  std::vector<std::string> removed_pointers;
  bool operator==(const BackupEntry&) const = default;
};

// The six shared files, then every module's `settings_files` in module order
// under its title; a file already listed keeps its first owner.
std::vector<BackupEntry> entries(const std::vector<std::unique_ptr<Module>>& modules);

// Nothing when the file does not exist; else its JSON value. Failures:
// "<path> is larger than 4 MiB", "<path>: <reason>" (read or parse; a folder,
// FIFO or device is no file to read).
core::Result<std::optional<Json>> read_json_file(const Path& path);

// Pretty JSON (two spaces, object members in byte order of their keys) and
// one line feed, written atomically; `private_file` makes it owner-only.
// Failure: "<path>: <reason>".
core::Status write_json_file(const Path& path, const Json& value, bool private_file = false);

// The backup document.
struct Document {
  std::uint32_t format = 1;
  std::string app = std::string(shared_owner);
  std::string version;
  std::string created;               // UTC, "2026-05-03T14:07:09Z"
  std::vector<std::string> modules;  // owners of the files found, first met first
  bool secrets = false;              // a password or stream key went in
  Json files = Json::object();       // file name -> its content after the removals
  bool operator==(const Document&) const = default;
};

// Gathers the entries' files of `folder`: missing files are skipped, removed
// pointers dropped, secret pointers dropped unless `include_secrets`. The
// first broken file's message ends it. `created` is the UTC text to record.
core::Result<Document> collect_settings(const Path& folder, const std::vector<BackupEntry>& entries,
                                        bool include_secrets, std::string created);

// The file's text: two-space indentation, the seven members in order, no
// line feed after the closing brace.
std::string write_document(const Document& document);

// Reads a backup's text. Failures: "This is not a settings backup: <reader's
// description>", "This is not a kivo-tools settings backup", "This backup was
// made by kivo-tools <version>, which is newer. Update kivo-tools to restore it.".
core::Result<Document> parse_backup(std::string_view text);

// Adds to `paths` the absolute paths named by the texts in `value` that this
// computer lacks: "/..." paths whose information cannot be read, and Windows
// drive ("C:\...") and network ("\\server\...") paths, which never exist
// here. Texts of 4096 bytes or more are skipped; no duplicates; at most 20.
void missing_paths(const Json& value, std::vector<std::string>& paths);

// A backup read beside the current files.
struct ReadBackup {
  Document document;
  std::map<std::string, Json> current;  // the data folder's file of each readable name, whole
};

// Reads a backup file (over 16 MiB refused unread: "The backup is larger than
// 16 MiB") or gathers an earlier copy folder (secrets included, its name as
// the version), then the current files of the document's names.
core::Result<ReadBackup> read_backup(const Path& source, bool is_folder, const std::vector<BackupEntry>& entries,
                                     const Path& data_dir);

struct ExportResult {
  Path path;
  bool secrets = false;
};
// The "Back up settings" job: gathers, writes the document to `target`
// (owner-only when it holds secrets) and records it as the job's output.
// Failures: the gathering's, "The settings are larger than 16 MiB", "<target>: <reason>".
core::Result<ExportResult> export_settings(const Path& data_dir, const std::vector<BackupEntry>& entries,
                                           const Path& target, bool include_secrets, core::blocking::JobState& job);

// Why a backed-up value cannot be restored as `file`: "Not a settings object",
// or the owner's reader's message for the shared files and the OBS agent
// permissions. None when nothing refuses it here (a tool may still refuse it).
std::optional<std::string> check_settings_value(std::string_view file, const Json& value);

// One row of the restore window.
struct RestoreRow {
  std::string file;
  std::string owner;  // or "Not in this build"
  std::optional<std::string> status;  // why it cannot be restored
  Json value;                         // what staging writes
  bool changed = true;                // differs from this computer's file (or there is none)
  bool selected = false;
};

// A tool's own check of a value (`Module::validate_settings` of the tool whose title is `owner`).
using ToolCheck = std::function<std::optional<std::string>(std::string_view owner, std::string_view file,
                                                           const Json& value)>;

// The rows of a read backup, in byte order of the file names: values filled
// in from the current files at the entries' removed and secret pointers,
// checked, compared; selected when restorable and changed. Rows of the OBS
// agent and agent bridge permissions start unselected.
std::vector<RestoreRow> build_restore_rows(const ReadBackup& read, const std::vector<BackupEntry>& entries,
                                           const ToolCheck& tool_check);

struct RestoreItem {
  std::string file;
  Json value;
};
// The chosen rows' files and values, in row order.
std::vector<RestoreItem> chosen_files(const std::vector<RestoreRow>& rows);

// The "Prepare settings restore" job: checks every item first (a name of the
// settings table, else "Invalid file name <name>"; its value as
// `check_settings_value`, "<name>: <message>"), then writes `restore-pending`
// afresh (0.json, 1.json, ... and manifest.json, owner-only). Gives the
// missing paths the values name. A refusal writes nothing.
core::Result<std::vector<std::string>> stage_restore(const Path& data_dir, const std::vector<RestoreItem>& items);

// "Cancel restore": removes `restore-pending` with everything in it; a failure is ignored.
void cancel_staged_restore(const Path& data_dir);

// The outcome of applying a staged restore at start.
struct RestoreNotice {
  bool ok = false;
  std::string text;
  bool operator==(const RestoreNotice&) const = default;
};

// Start-up: applies `restore-pending` when its manifest reads. Every staged
// file is read and checked, and every destination looked at, before anything
// is written; the files replaced are first copied to
// backups/before-restore-<stamp>. The folder is removed once the manifest was
// read, whatever the outcome. None when nothing was staged (or the manifest
// does not read, which leaves the folder for a later start).
std::optional<RestoreNotice> apply_staged_restore(const Path& data_dir, std::string_view stamp);

// The process-wide slot the start-up fills and the shell empties once.
void put_restore_notice(RestoreNotice notice);
std::optional<RestoreNotice> take_restore_notice();

// Start-up, first: on the first start of a version other than the one in
// `last-version.txt`, copies the data folder's settings files into
// backups/upgrade-from-<old version>-<stamp>, keeps the three newest such
// copies and records this version. Never fails and reports nothing.
void keep_version_bookkeeping(const Path& data_dir, std::string_view version, std::string_view stamp);

// The settings files an upgrade copy takes, in byte order.
std::vector<std::string> upgrade_files(const Path& data_dir);

// The old version as it may appear in a folder name: `text` trimmed when it
// is 1 to 32 of [0-9A-Za-z.+-], else "earlier".
std::string copy_version_name(std::optional<std::string_view> text);

// The last 17 characters of a path's final name (the whole name when
// shorter; empty without one): the order of the upgrade copies.
std::string copy_order_key(const Path& path);

// The local date and time as "2026-01-05-093007".
std::string local_stamp();

// The folders of `backups` (real ones and links to existing folders), latest name first.
std::vector<Path> earlier_copies(const Path& data_dir);

}  // namespace app::backup
