// The shell services' floating windows and their per-frame drivers: settings
// backup and restore (with the "Settings restored" notice of the start),
// Storage, and the support report with the crash notice.
//
// The shell calls each `show` once per frame while it is not quitting; they
// open on their page-action requests ("open-backup", "open-restore",
// "open-storage", "open-report"), take their jobs' results and draw. UI
// thread only; the jobs get copies of what they need.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/backup.hpp"
#include "app/module.hpp"
#include "app/storage_jobs.hpp"
#include "app/support_report.hpp"
#include "ui/job.hpp"

namespace app {
class App;
}

namespace app::backup {

class BackupDialogs {
 public:
  // Takes the start's restore notice, if any.
  explicit BackupDialogs(std::filesystem::path data_dir);

  void show(ui::Context& ctx, const std::vector<std::unique_ptr<Module>>& modules);

  // The default name of a backup made on that local date.
  static std::string default_file_name(int year, unsigned month, unsigned day);

  struct Status {
    bool error = false;
    std::string text;
  };
  std::optional<Status> status;
  std::optional<RestoreNotice> notice;
  bool backup_open = false;
  bool restore_open = false;
  bool include_secrets = false;
  bool staged = false;
  bool restart_requested = false;  // "Restart now"; the shell takes it
  std::vector<RestoreRow> rows;
  std::vector<std::string> missing;
  std::optional<std::pair<std::string, std::string>> source_info;  // version, created
  bool source_secrets = false;

  ui::job::JobHandle<ExportResult> export_job{"Back up settings"};
  ui::job::JobHandle<ReadBackup> read_job{"Read settings backup"};
  ui::job::JobHandle<std::vector<std::string>> stage_job{"Prepare settings restore"};

  // Starts reading a source unless a read runs; clears the rows, the status and `staged`.
  void choose_source(ui::Context& ctx, const std::filesystem::path& source, bool is_folder,
                     const std::vector<BackupEntry>& entries);
  // Starts staging the selected rows unless a job runs.
  void start_restore(ui::Context& ctx);
  // Starts the backup job to `target`.
  void start_backup(ui::Context& ctx, const std::filesystem::path& target, const std::vector<BackupEntry>& entries);

 private:
  void take_results(const std::vector<std::unique_ptr<Module>>& modules, const std::vector<BackupEntry>& entries);
  void backup_window(ui::Context& ctx, const std::vector<std::unique_ptr<Module>>& modules,
                     const std::vector<BackupEntry>& entries);
  void restore_window(ui::Context& ctx, const std::vector<BackupEntry>& entries);

  std::filesystem::path data_dir_;
};

}  // namespace app::backup

namespace app::storage {

class StorageWindow {
 public:
  explicit StorageWindow(std::filesystem::path data_dir);

  void show(ui::Context& ctx, const std::vector<std::unique_ptr<Module>>& modules);

  // Why an area cannot be cleared now, first match wins; none when it can.
  static std::optional<std::string> refusal(const Module& tool, const std::string& area_id, bool other_work);

  struct Request {
    std::size_t area = 0;
    ClearKind kind = ClearKind::all;
    std::string entry;
  };

  bool open = false;
  std::optional<Measurement> measurement;
  std::optional<std::string> error;
  std::optional<std::string> status;
  ui::job::JobHandle<Measurement> measure_job{"Measure storage"};
  ui::job::JobHandle<Cleared> clear_job{"Clear storage"};

 private:
  void draw(ui::Context& ctx, const std::vector<std::unique_ptr<Module>>& modules, bool other_work,
            std::optional<Request>& request);

  std::filesystem::path data_dir_;
};

}  // namespace app::storage

namespace app::report {

class ReportWindow {
 public:
  explicit ReportWindow(std::filesystem::path data_dir);

  void show(ui::Context& ctx, App& app);

  // The failures the report lists: this run's failed jobs, newest first, then
  // earlier runs' failed receipts; at most 20.
  static std::vector<std::string> failures(ui::Context& ctx, const App& app);

  bool open = false;
  std::optional<std::string> report;
  std::optional<std::string> failure;
  std::optional<std::string> status;
  std::optional<std::string> crash_notice;  // the local time of the crash shown by the notice
  bool crash_checked = false;
  ui::job::JobHandle<std::string> job{"Support report"};

 private:
  std::filesystem::path data_dir_;
};

}  // namespace app::report
