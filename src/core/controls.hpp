// The control registry: how tools offer one another (and the agent bridge)
// remote operations by string id. A tool implements `ControlProvider` once,
// under one id prefix ending in "/", and registers it; callers look providers
// up by id and call them.
//
// The registry may be used from any thread (frame loop, hotkeys, agent
// threads, job workers). Its read-write lock is held only to copy the provider
// list, so no provider is ever called under it; providers must therefore be
// callable from any thread and guard their own state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/blocking.hpp"
#include "core/media_task.hpp"
#include "core/obs_settings.hpp"
#include "core/result.hpp"

namespace core::workload {
class WorkloadGate;
}

namespace core::controls {

using Json = nlohmann::json;

// A control a tool offers, for pickers and the agent bridge.
struct ControlInfo {
  std::string id;          // full id, e.g. "gif-creator/preview/play"
  std::string tool_title;  // e.g. "GIF Creator"
  std::string label;       // e.g. "Play preview"

  bool operator==(const ControlInfo&) const = default;
};

// What a tool shows with a control.
struct ControlState {
  std::optional<std::string> text;  // e.g. the number of items in a library
  std::optional<bool> active;       // on/off; absent for controls that are not toggles

  bool operator==(const ControlState&) const = default;
};

// One account a provider signs in with.
struct Connection {
  std::string id;         // e.g. "events/twitch"
  std::string label;      // e.g. "Events Twitch broadcaster"
  std::string platform;   // e.g. "twitch"
  std::string client_id;  // the public client identifier in use
  bool connected = false;  // a sign-in is stored

  bool operator==(const Connection&) const = default;
};

// What `connect` should do; the providers that sign in define the first two.
enum class ConnectMode : std::uint8_t {
  sign_in = 0,
  check = 1,
  disconnect = 2,  // removes the stored sign-in
};

namespace files {

// Files handed to an editor target.
struct EditorRequest {
  std::optional<MediaRange> range;  // seconds of the media; only for targets that allow ranges
  std::vector<std::filesystem::path> files;
};

// How an editor target presents itself in menus.
struct EditorDescriptor {
  std::string open_id;                  // "editor-" + target id + "/open"
  std::string tool_title;               // e.g. "GIF Creator"
  std::string action_label;             // e.g. "Create GIF from video"
  std::vector<std::string> extensions;  // accepted, without the dot
  bool multiple = false;                // several files at once
  bool range_allowed = false;           // a request may carry a range

  bool operator==(const EditorDescriptor&) const = default;
};

}  // namespace files

// The operations a tool offers under its prefix. Every operation but
// `prefix` and `run_control` has a default that means "not offered".
class ControlProvider {
 public:
  virtual ~ControlProvider() = default;

  // The editor target this provider is, if any.
  virtual std::optional<files::EditorDescriptor> editor_target();

  // Takes over a request sent to the editor target.
  // Default: "This module does not accept editor files" (the request is dropped).
  virtual Status accept_editor_files(files::EditorRequest request);

  // Hands over the recent files and forgets them. Default: none.
  virtual std::vector<std::filesystem::path> take_recent_files();

  // Names of live work running now, e.g. "Relay". Default: none.
  virtual std::vector<std::string> live_work();

  // The id prefix this provider owns, ending in "/".
  virtual std::string prefix() = 0;

  // Default: none.
  virtual std::vector<ControlInfo> controls();

  // Default: none.
  virtual std::optional<ControlState> control_state(std::string_view id);

  virtual Status run_control(std::string_view id) = 0;

  // Default: false.
  virtual bool control_needs_obs(std::string_view id);

  // Default: none.
  virtual std::vector<Connection> connections();

  // Signs in, checks or disconnects an account; gives a message such as
  // "Disconnected". Default: "Unknown connection".
  virtual Result<std::string> connect(std::string_view id, ConnectMode mode,
                                      const std::shared_ptr<blocking::JobState>& job,
                                      const blocking::CancelToken& token);

  // A read-only answer. Default: "This module answers no questions".
  virtual Result<Json> answer(std::string_view id, const Json& argument);

  // A command on an editing session. Default: "This module accepts no session commands".
  virtual Result<Json> session_command(std::string_view id, const Json& argument,
                                       const std::shared_ptr<blocking::JobState>& job,
                                       const blocking::CancelToken& token);

  // What the file action would do with the current settings.
  // Default: "This control does not process files".
  virtual Result<Json> check_file_action(std::string_view id);

  // Runs a file action on the caller's thread. Default: "This control does not process files".
  virtual Result<TaskOutput> run_file_action(std::string_view id, const MediaTask& task,
                                             const std::shared_ptr<blocking::JobState>& job,
                                             const blocking::CancelToken& token);
};

// Providers in registration order. Created empty, filled while the program
// builds its tools, never emptied.
class ControlRegistry {
 public:
  using ProviderPtr = std::shared_ptr<ControlProvider>;

  // Controls that need OBS follow `obs_use` (none: OBS always counts as on).
  explicit ControlRegistry(std::shared_ptr<const obs_settings::ObsUse> obs_use = nullptr)
      : obs_use_(std::move(obs_use)) {}

  // Replaces every provider with the same prefix (byte for byte), then
  // appends `provider` at the end.
  void register_provider(ProviderPtr provider);

  // A copy of the provider list, in order.
  std::vector<ProviderPtr> snapshot() const;

  // The first provider whose prefix begins `id` (bytes, case-sensitive; the
  // id may equal the prefix); null when none does.
  ProviderPtr find_provider(std::string_view id) const;

  std::vector<std::string> prefixes() const;

  // Runs a control. Fails with "No module offers the control <id>. It may be
  // left out of this build.", with the OBS-off message when the control needs
  // OBS and "Use OBS" is off, or with the provider's own error.
  Status run_control(std::string_view id) const;
  // As above for holders that must not keep the registry alive; fails with
  // "Control registry closed" once it is gone.
  static Status run_control(const std::weak_ptr<ControlRegistry>& registry, std::string_view id);

  // The provider's state for the control; none without a provider (or registry).
  std::optional<ControlState> control_state(std::string_view id) const;
  static std::optional<ControlState> control_state(const std::weak_ptr<ControlRegistry>& registry,
                                                   std::string_view id);

  // False without a provider.
  bool control_needs_obs(std::string_view id) const;

  // Fail with "Missing module for <id>" without a provider.
  Result<Json> answer(std::string_view id, const Json& argument) const;
  Result<Json> check_file_action(std::string_view id) const;

  // Fails with "cancelled" when `token` is set (before any lookup), with
  // "Missing module for <id>", or with the OBS-off message; otherwise stores
  // `gate` in the job state and runs the provider's command.
  Result<Json> session_command(std::string_view id, const Json& argument,
                               const std::shared_ptr<blocking::JobState>& job, const blocking::CancelToken& token,
                               const std::shared_ptr<workload::WorkloadGate>& gate) const;

  // Every provider's controls, in order.
  std::vector<ControlInfo> every_control() const;
  // The same, but while "Use OBS" is off without the controls that need OBS.
  std::vector<ControlInfo> all_controls() const;

  std::vector<Connection> connections() const;

  // Every provider's live work, in order; empty once the registry is gone.
  static std::vector<std::string> live_work_names(const std::weak_ptr<ControlRegistry>& registry);

  // Hands the request to the first provider whose editor target has exactly
  // `open_id`; fails with "This editor is not installed" when none has.
  Status send_to_editor(std::string_view open_id, files::EditorRequest request) const;

  // The descriptors of every editor target, in registration order.
  std::vector<files::EditorDescriptor> editor_targets() const;

 private:
  std::shared_ptr<const obs_settings::ObsUse> obs_use_;
  mutable std::shared_mutex mutex_;
  std::vector<ProviderPtr> providers_;
};

// What every tool holds: the window's registry and offline-work gate.
struct RegistryHandle {
  std::shared_ptr<ControlRegistry> registry;
  std::shared_ptr<workload::WorkloadGate> gate;
};

// The message for a control that needs OBS while "Use OBS" is off.
inline constexpr std::string_view obs_off_message =
    "OBS is turned off in kivo-tools. Turn on Use OBS in Settings to use it.";

// True for controls that act on the live show (title graphics, shader looks,
// replays, marks, live captions, source recording); system-wide hotkeys may
// run only these.
bool is_on_air_control(std::string_view id);

}  // namespace core::controls
