// The OBS connection panel: the Settings page's "OBS connection" section
// (Use OBS, address and password, Save / Revert / Test connection, installing
// OBS) and the setup wizard's OBS step. Editing and checks are kept apart
// from drawing so they are tested without a window. UI thread only; the jobs
// get copies of the settings, never the panel.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/obs_settings.hpp"
#include "core/result.hpp"
#include "ui/job.hpp"
#include "obs/panel/obs_jobs.hpp"

namespace ui {
class Context;
}

namespace ui::widgets {

using ObsTestHandle = ui::job::JobHandle<std::string>;
// The handle of the job "OBS connection test".
ObsTestHandle obs_test_job_handle();

// The install notice's state.
struct ObsInstall {
  ui::job::JobHandle<void> job{"Install OBS Studio"};
  std::optional<core::Status> outcome;  // the last finished install
  // Where the plan comes from; tests give a stand-in installer.
  std::function<platform::installer::Planned()> planner = [] { return plan_obs_install(); };

  // Takes a finished result out of the job's slot.
  void poll();
  // What a click on "Install OBS Studio" does.
  void start(Context& ctx);
};

// Width of the address and password boxes for the available width.
float obs_field_width(float available);

// Where the settings are kept and the program's "Use OBS" switch they update.
struct ObsPlace {
  std::filesystem::path data_dir;
  std::shared_ptr<core::obs_settings::ObsUse> use;  // none: no switch (tests)
  bool in_use() const { return core::obs_settings::obs_in_use(use.get()); }
  // Saves obs.json in the data folder; on success the switch follows its "enabled".
  core::Status save(const ObsSettings& settings) const;
};

struct ObsConnectionPanel {
  ObsPlace place;
  std::optional<core::Result<std::string>> outcome;  // the last finished connection test
  ObsSettings edited;
  ObsSettings saved;
  ObsTestHandle test = obs_test_job_handle();
  ObsInstall install;
  std::optional<std::string> read_error;
  std::optional<std::string> save_error;
  bool show_password = false;

  // From the data folder's obs.json; the defaults and the error when it cannot be read.
  static ObsConnectionPanel create(ObsPlace place);
  static ObsConnectionPanel from_loaded(const core::Result<ObsSettings>& loaded, ObsPlace place);

  bool unchanged() const { return edited == saved; }
  // The "Use OBS" switch turned to `on`.
  void set_use_obs(bool on);
  void save();
  void revert();
  // "Test connection": with the values in the boxes, saved or not.
  void start_test(Context& ctx);
  // Takes a finished test result.
  void poll();

  // The Settings page's section.
  void draw(Context& ctx);
};

struct ObsSetupStep {
  ObsPlace place;
  std::optional<core::Result<std::string>> outcome;  // OBS version or what to fix
  ObsSettings settings;
  std::string server_ip, server_port;
  std::string last_ip, last_port;
  ObsTestHandle check = obs_test_job_handle();
  ObsInstall install;
  bool show_password = false;
  bool check_on_open = false;

  static ObsSetupStep from_stored(const ObsSettings& stored, ObsPlace place);

  void start_check(Context& ctx);
  // "Connect" (or Enter in the password box): trims, rebuilds the address
  // when the IP or port changed, saves and checks.
  void connect(Context& ctx);
  void poll();

  // The wizard's step.
  void draw(Context& ctx);
};

}  // namespace ui::widgets
