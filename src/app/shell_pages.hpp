// The shell's own pages, the last three tabs of the Setup group: Check setup
// (a task's checks), Connections (provider accounts and the public client
// identifiers) and Settings (the OBS connection, the data folder, the
// installed modules and the doors to the shell's windows).
//
// Each is a `Module`; everything runs on the UI thread, and their long work
// (checks, account actions, connection tests) runs as background jobs whose
// results the pages take when they are drawn.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/account_jobs.hpp"
#include "app/catalogue.hpp"
#include "app/module.hpp"
#include "app/setup_checks.hpp"
#include "core/clients.hpp"
#include "core/controls.hpp"
#include "core/obs_settings.hpp"
#include "obs/panel/obs_connection.hpp"
#include "ui/job.hpp"

namespace app {

namespace setup {

// The task the setup wizard leaves for the Check setup page, in the UI
// context's memory under this key.
inline constexpr std::string_view check_request_key = "setup/check-request";
void put_check_request(ui::Context& ctx, SetupTask task);

class CheckSetupPage : public Module {
 public:
  CheckSetupPage(std::filesystem::path data_dir, std::shared_ptr<core::obs_settings::ObsUse> obs_use,
                 std::vector<ModuleSummary> tools);

  std::string_view title() const override { return "Check setup"; }
  std::string_view description() const override { return "Check prerequisites and run a local sample for a task."; }
  void toolbar_ui(ui::Context& ctx) override;
  void ui(ui::Context& ctx) override;

  // Takes a finished check's lines (or its one text) into the results.
  void poll_result();
  // Starts a check of the selected task unless one runs; clears the results.
  void start_check(ui::Context& ctx, bool obs);
  bool running() const { return job_.is_running(); }
  void cancel() { job_.cancel(); }

  SetupTask selected = 0;
  std::vector<std::string> results;
  CheckPlace place;

 private:
  // The start both drawing operations share; the offered tasks.
  std::vector<SetupTask> begin_frame();

  std::shared_ptr<core::obs_settings::ObsUse> obs_use_;
  std::vector<ModuleSummary> tools_;
  ui::job::JobHandle<std::vector<std::string>> job_{"Check setup"};
};

}  // namespace setup

namespace connections {

class ConnectionsPage : public Module {
 public:
  ConnectionsPage(std::filesystem::path data_dir, std::shared_ptr<core::controls::ControlRegistry> registry);

  std::string_view title() const override { return "Connections"; }
  std::string_view description() const override { return "Connect and check desktop provider accounts."; }
  std::span<const SearchSection> search_sections() const override;
  bool show_toolbar() const override { return message.has_value() || job_.is_running(); }
  void toolbar_ui(ui::Context& ctx) override;
  void ui(ui::Context& ctx) override;

  // Every frame before drawing: the finished job's outcome, the first full check.
  void poll(ui::Context& ctx);
  // Reads the accounts again and queues the checks of the signed-in ones.
  void gather();
  // Starts one action for one account unless a job runs.
  void start_action(ui::Context& ctx, const std::string& id, core::controls::ConnectMode mode);
  // "Save identifiers"; a file that did not read is replaced only with `replace_unreadable`.
  void save_identifiers(bool replace_unreadable);

  struct Message {
    bool error = false;
    std::string text;
  };
  std::optional<Message> message;
  std::vector<core::controls::Connection> accounts;
  std::map<std::string, Message> results;
  std::deque<std::string> queue;
  std::optional<std::chrono::steady_clock::time_point> gathered_at;
  core::clients::Clients identifiers;
  std::optional<std::string> identifiers_error;  // clients.json did not read at start

 private:
  std::filesystem::path data_dir_;
  std::shared_ptr<core::controls::ControlRegistry> registry_;
  ui::job::JobHandle<AccountOutcome> job_{"Account authorization"};
};

}  // namespace connections

namespace settings {

class SettingsPage : public Module {
 public:
  SettingsPage(std::filesystem::path data_dir, std::shared_ptr<core::obs_settings::ObsUse> obs_use,
               std::vector<ModuleSummary> tools);

  std::string_view title() const override { return "Settings"; }
  std::string_view description() const override { return "Shared settings and installed modules."; }
  std::span<const SearchSection> search_sections() const override;
  void open_section(ui::Context& ctx, std::string_view section) override;
  SaveState save_state() const override;
  bool has_unsaved_changes() const override { return !obs.unchanged(); }
  bool show_toolbar() const override { return false; }
  void ui(ui::Context& ctx) override;

  ui::widgets::ObsConnectionPanel obs;
  std::optional<std::string> open_folder_error;

 private:
  std::filesystem::path data_dir_;
  std::vector<ModuleSummary> tools_;
  bool portable_ = false;
};

}  // namespace settings

}  // namespace app
