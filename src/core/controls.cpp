#include "core/controls.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include "core/obs_settings.hpp"

namespace core::controls {

// ---------------------------------------------------------------------------
// Provider defaults

std::optional<files::EditorDescriptor> ControlProvider::editor_target() { return std::nullopt; }

Status ControlProvider::accept_editor_files(files::EditorRequest) {
  return fail("This module does not accept editor files");
}

std::vector<std::filesystem::path> ControlProvider::take_recent_files() { return {}; }

std::vector<std::string> ControlProvider::live_work() { return {}; }

std::vector<ControlInfo> ControlProvider::controls() { return {}; }

std::optional<ControlState> ControlProvider::control_state(std::string_view) { return std::nullopt; }

bool ControlProvider::control_needs_obs(std::string_view) { return false; }

std::vector<Connection> ControlProvider::connections() { return {}; }

Result<std::string> ControlProvider::connect(std::string_view, ConnectMode, const std::shared_ptr<blocking::JobState>&,
                                             const blocking::CancelToken&) {
  return fail("Unknown connection");
}

Result<Json> ControlProvider::answer(std::string_view, const Json&) { return fail("This module answers no questions"); }

Result<Json> ControlProvider::session_command(std::string_view, const Json&, const std::shared_ptr<blocking::JobState>&,
                                              const blocking::CancelToken&) {
  return fail("This module accepts no session commands");
}

Result<Json> ControlProvider::check_file_action(std::string_view) {
  return fail("This control does not process files");
}

Result<TaskOutput> ControlProvider::run_file_action(std::string_view, const MediaTask&,
                                                    const std::shared_ptr<blocking::JobState>&,
                                                    const blocking::CancelToken&) {
  return fail("This control does not process files");
}

// ---------------------------------------------------------------------------
// Registry

namespace {

std::string missing_module(std::string_view id) { return "Missing module for " + std::string(id); }

}  // namespace

void ControlRegistry::register_provider(ProviderPtr provider) {
  if (!provider) return;
  const std::string prefix = provider->prefix();
  std::unique_lock lock(mutex_);
  std::erase_if(providers_, [&](const ProviderPtr& p) { return p->prefix() == prefix; });
  providers_.push_back(std::move(provider));
}

std::vector<ControlRegistry::ProviderPtr> ControlRegistry::snapshot() const {
  std::shared_lock lock(mutex_);
  return providers_;
}

ControlRegistry::ProviderPtr ControlRegistry::find_provider(std::string_view id) const {
  for (auto& provider : snapshot()) {
    if (id.starts_with(provider->prefix())) return provider;
  }
  return nullptr;
}

std::vector<std::string> ControlRegistry::prefixes() const {
  std::vector<std::string> out;
  for (auto& provider : snapshot()) out.push_back(provider->prefix());
  return out;
}

Status ControlRegistry::run_control(std::string_view id) const {
  auto provider = find_provider(id);
  if (!provider) return fail("No module offers the control " + std::string(id) + ". It may be left out of this build.");
  if (provider->control_needs_obs(id) && !obs_settings::obs_in_use(obs_use_.get())) return fail(std::string(obs_off_message));
  return provider->run_control(id);
}

Status ControlRegistry::run_control(const std::weak_ptr<ControlRegistry>& registry, std::string_view id) {
  auto strong = registry.lock();
  if (!strong) return fail("Control registry closed");
  return strong->run_control(id);
}

std::optional<ControlState> ControlRegistry::control_state(std::string_view id) const {
  auto provider = find_provider(id);
  if (!provider) return std::nullopt;
  return provider->control_state(id);
}

std::optional<ControlState> ControlRegistry::control_state(const std::weak_ptr<ControlRegistry>& registry,
                                                           std::string_view id) {
  auto strong = registry.lock();
  if (!strong) return std::nullopt;
  return strong->control_state(id);
}

bool ControlRegistry::control_needs_obs(std::string_view id) const {
  auto provider = find_provider(id);
  return provider && provider->control_needs_obs(id);
}

Result<Json> ControlRegistry::answer(std::string_view id, const Json& argument) const {
  auto provider = find_provider(id);
  if (!provider) return fail(missing_module(id));
  return provider->answer(id, argument);
}

Result<Json> ControlRegistry::check_file_action(std::string_view id) const {
  auto provider = find_provider(id);
  if (!provider) return fail(missing_module(id));
  return provider->check_file_action(id);
}

Result<Json> ControlRegistry::session_command(std::string_view id, const Json& argument,
                                              const std::shared_ptr<blocking::JobState>& job,
                                              const blocking::CancelToken& token,
                                              const std::shared_ptr<workload::WorkloadGate>& gate) const {
  if (token.is_cancelled()) return cancelled();
  auto provider = find_provider(id);
  if (!provider) return fail(missing_module(id));
  if (provider->control_needs_obs(id) && !obs_settings::obs_in_use(obs_use_.get())) return fail(std::string(obs_off_message));
  if (job) job->set_gate(gate);
  return provider->session_command(id, argument, job, token);
}

std::vector<ControlInfo> ControlRegistry::every_control() const {
  std::vector<ControlInfo> out;
  for (auto& provider : snapshot()) {
    auto controls = provider->controls();
    out.insert(out.end(), std::make_move_iterator(controls.begin()), std::make_move_iterator(controls.end()));
  }
  return out;
}

std::vector<ControlInfo> ControlRegistry::all_controls() const {
  const bool obs = obs_settings::obs_in_use(obs_use_.get());
  std::vector<ControlInfo> out;
  for (auto& provider : snapshot()) {
    for (auto& control : provider->controls()) {
      if (!obs && provider->control_needs_obs(control.id)) continue;
      out.push_back(std::move(control));
    }
  }
  return out;
}

std::vector<Connection> ControlRegistry::connections() const {
  std::vector<Connection> out;
  for (auto& provider : snapshot()) {
    auto connections = provider->connections();
    out.insert(out.end(), std::make_move_iterator(connections.begin()), std::make_move_iterator(connections.end()));
  }
  return out;
}

std::vector<std::string> ControlRegistry::live_work_names(const std::weak_ptr<ControlRegistry>& registry) {
  auto strong = registry.lock();
  if (!strong) return {};
  std::vector<std::string> out;
  for (auto& provider : strong->snapshot()) {
    auto names = provider->live_work();
    out.insert(out.end(), std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
  }
  return out;
}

Status ControlRegistry::send_to_editor(std::string_view open_id, files::EditorRequest request) const {
  for (auto& provider : snapshot()) {
    auto descriptor = provider->editor_target();
    if (descriptor && descriptor->open_id == open_id) return provider->accept_editor_files(std::move(request));
  }
  return fail("This editor is not installed");
}

std::vector<files::EditorDescriptor> ControlRegistry::editor_targets() const {
  std::vector<files::EditorDescriptor> out;
  for (auto& provider : snapshot()) {
    if (auto descriptor = provider->editor_target()) out.push_back(std::move(*descriptor));
  }
  return out;
}

// ---------------------------------------------------------------------------
// On-air controls

bool is_on_air_control(std::string_view id) {
  // "clips/mark" and "clips/replay" have no trailing slash on purpose: every
  // mark and replay control ("clips/markers", "clips/replay-export") counts.
  static constexpr std::array<std::string_view, 9> prefixes = {
      "titler/",      "effects/",       "clips/reel/",  "clips/last-time/", "clips/mark",
      "clips/replay", "captions-live/", "captions-app/", "record/",
  };
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return id.starts_with(p); });
}

}  // namespace core::controls
