#include "app/account_jobs.hpp"

namespace app::connections {

std::string_view action_title(ConnectMode mode) {
  switch (mode) {
    case ConnectMode::sign_in: return "Connect account";
    case ConnectMode::check: return "Check account";
    case ConnectMode::disconnect: return "Disconnect account";
  }
  return "Check account";
}

std::string_view action_progress(ConnectMode mode) {
  switch (mode) {
    case ConnectMode::sign_in: return "Starting sign-in";
    case ConnectMode::check: return "Checking the account";
    case ConnectMode::disconnect: return "Disconnecting the account";
  }
  return "Checking the account";
}

core::Result<AccountOutcome> run_account_action(const core::controls::ControlRegistry& registry, const std::string& id,
                                                ConnectMode mode, std::string_view progress,
                                                const std::shared_ptr<core::blocking::JobState>& job,
                                                const core::blocking::CancelToken& cancel) {
  job->set_progress(std::nullopt, progress);
  auto provider = registry.find_provider(id);
  if (!provider) return core::fail("Missing connection module");
  AccountOutcome outcome{id, provider->connect(id, mode, job, cancel)};
  if (!outcome.answer) job->set_detail(outcome.answer.error());
  return outcome;
}

}  // namespace app::connections

namespace app::hotkeys {

core::Status run_control_job(const core::controls::ControlRegistry& registry, std::string_view id) {
  return registry.run_control(id);
}

}  // namespace app::hotkeys
