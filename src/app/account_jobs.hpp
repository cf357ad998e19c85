// Two small jobs that reach other tools through the control registry without
// holding up the window: an account action of the Connections page (sign in,
// check, disconnect one provider account) and running one control by id, as
// a system-wide hotkey does. No drawing; the bodies run on job threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/blocking.hpp"
#include "core/controls.hpp"
#include "core/result.hpp"

namespace app::connections {

using core::controls::ConnectMode;

// "Connect account", "Check account", "Disconnect account".
std::string_view action_title(ConnectMode mode);
// "Starting sign-in", "Checking the account", "Disconnecting the account".
std::string_view action_progress(ConnectMode mode);

// What an account action did to its account: the provider's answer or its refusal.
struct AccountOutcome {
  std::string id;
  core::Result<std::string> answer;
};

// The account job: sets `progress`, hands the action to the provider that
// owns `id` and gives its answer. A refusal also becomes the job's closing
// message, so the job ends failed with it. Fails as a whole only with
// "Missing connection module" when no provider owns the id.
core::Result<AccountOutcome> run_account_action(const core::controls::ControlRegistry& registry, const std::string& id,
                                                ConnectMode mode, std::string_view progress,
                                                const std::shared_ptr<core::blocking::JobState>& job,
                                                const core::blocking::CancelToken& cancel);

}  // namespace app::connections

namespace app::hotkeys {

// The control job: runs `id` through the registry. Its refusal ("No module
// offers the control ...", the OBS-off message, the provider's own) is the
// job's failure; "cancelled" ends it cancelled.
core::Status run_control_job(const core::controls::ControlRegistry& registry, std::string_view id);

}  // namespace app::hotkeys
