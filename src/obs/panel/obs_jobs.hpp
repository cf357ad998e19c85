// The background jobs behind the OBS connection panel: the Settings page's
// connection test, the setup wizard's connection check, and installing OBS
// Studio with the system's package manager. Each runs on its job's worker
// thread, reports its progress text through the job state, opens a private
// OBS connection when it needs one and drops it when it ends.
#pragma once

#include <string>

#include "core/blocking.hpp"
#include "core/obs_settings.hpp"
#include "core/result.hpp"
#include "platform/installer.hpp"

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

// The plan for installing OBS Studio on a computer where this process has
// administrator rights or not and `find` finds programs; the second for this
// computer (see platform/installer.hpp).
platform::installer::Planned plan_obs_install(bool admin, const platform::installer::Finder& find);
platform::installer::Planned plan_obs_install();

// Runs the plan to its end, or says in a sentence why there is none.
// Cancelling the job ends the installer.
core::Status obs_install_job(const platform::installer::Planned& plan, core::blocking::JobState& state,
                             const core::blocking::CancelToken& cancel);

}  // namespace ui::widgets
