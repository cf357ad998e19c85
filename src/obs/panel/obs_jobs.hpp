// The background jobs behind the OBS connection panel: the Settings page's
// connection test, the setup wizard's connection check, and installing OBS
// Studio with the system's package manager. Each runs on its job's worker
// thread, reports its progress text through the job state, opens a private
// OBS connection when it needs one and drops it when it ends.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/blocking.hpp"
#include "core/obs_settings.hpp"
#include "core/result.hpp"

namespace ui::widgets {

using core::obs_settings::ObsSettings;

// "Connected: OBS <version>, obs-websocket <version>, <w>x<h> at <fps> fps",
// or the sentence of the failure. Cancelling ends it at once ("cancelled"),
// whether it is connecting or waiting for an answer.
core::Result<std::string> obs_test_job(const ObsSettings& settings, core::blocking::JobState& state,
                                       const core::blocking::CancelToken& cancel = {});

// The OBS Studio version, or a plain-language sentence of what to fix.
// Cancelling ends it at once, as for the test.
core::Result<std::string> obs_check_job(const ObsSettings& settings, core::blocking::JobState& state,
                                        const core::blocking::CancelToken& cancel = {});

// "60" for 60/1, "29.97" for 30000/1001.
std::string format_frame_rate(double rate);

// How OBS Studio gets installed here: the package manager's command line.
struct InstallPlan {
  std::string manager;            // "apt-get", shown in the messages
  std::vector<std::string> argv;  // the whole command, "pkexec" first when it asks for rights
};

// The plan for this computer: the first package manager found (apt-get, dnf,
// zypper, pacman), run directly with administrator rights or through pkexec
// without them. Fails with a sentence when there is no package manager, or
// no rights and no way to ask for them.
core::Result<InstallPlan> plan_obs_install(bool admin,
                                           const std::function<std::optional<std::filesystem::path>(std::string_view)>& find);
core::Result<InstallPlan> plan_obs_install();

// Runs the plan to its end. Cancelling the job ends the installer.
core::Status obs_install_job(const core::Result<InstallPlan>& plan, core::blocking::JobState& state,
                             const core::blocking::CancelToken& cancel);

}  // namespace ui::widgets
