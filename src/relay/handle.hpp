// The relay's long-lived controller in the window: one per program, shared
// by the Relay tab and the control registry (it is the "relay/" control
// provider). It owns the relay log and, under its state lock, the running
// relay, the settings it runs with, the last start error and the stopping
// flag; status snapshots are rebuilt at most every 250 ms.
//
// Any thread may call any operation. Lock order: control lock, state lock,
// then a run's own locks (ingest status, an output's status, a queue). The
// log lock and the callback lock are leaves; the change callback is called
// with no lock held.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/controls.hpp"
#include "relay/shared.hpp"

namespace relay {

enum class DestinationState : std::uint8_t { waiting, connecting, live, retrying, stopped };

struct DestinationStatus {
  std::string name;
  std::string address;  // tcUrl + "/****"
  std::optional<std::string> last_error;
  std::optional<std::chrono::nanoseconds> live_time;  // Live only
  DestinationState state = DestinationState::waiting;
  std::chrono::nanoseconds retry_in{0};  // Retrying: time left, 0 when due
  std::uint64_t bitrate = 0;
  std::uint64_t dropped_frames = 0;
  std::uint64_t reconnects = 0;
};

struct Status {
  std::vector<DestinationStatus> destinations;
  std::optional<std::string> source;
  std::optional<std::chrono::nanoseconds> stream_uptime;
  SocketAddress listen_address;
  std::optional<SocketAddress> publisher;
  std::uint64_t ingest_bitrate = 0;
};

// The status of a run, built now.
Status build_status(const RunningRelay& relay);
// "1280x720, 30 fps, video 6000 kb/s, audio 160 kb/s" from what is known.
std::string describe_source(const StreamMetadata& metadata);

enum class RelayState : std::uint8_t { stopped, running, stopping };

struct Snapshot {
  std::optional<Status> status;  // while running
  RelayState state = RelayState::stopped;
  std::optional<Config> running_settings;
  std::optional<std::string> last_error;
};

class RelayHandle : public core::controls::ControlProvider, public std::enable_shared_from_this<RelayHandle> {
 public:
  // `settings_path` is the relay.json the controls start from; `data_dir`
  // where a re-encoder locates FFmpeg.
  RelayHandle(std::filesystem::path settings_path, std::filesystem::path data_dir);
  ~RelayHandle() override;

  // Starts with these settings; does nothing and succeeds while running.
  // Failure: the masked sentence, also logged and kept as the last error.
  core::Status start(const Config& config);
  core::Status start_from_file();
  // Ends the stream on every destination (3 s grace, 1 s more after the
  // forced shutdown). Never fails.
  void stop();

  Snapshot snapshot();
  const std::shared_ptr<Log>& log() const { return log_; }
  const std::filesystem::path& settings_path() const { return settings_path_; }

  // The window's repaint request; called after starts, failures and stops.
  void set_change_callback(std::function<void()> callback);

  // ControlProvider
  std::string prefix() override { return "relay/"; }
  std::vector<core::controls::ControlInfo> controls() override;
  std::optional<core::controls::ControlState> control_state(std::string_view id) override;
  core::Status run_control(std::string_view id) override;
  std::vector<std::string> live_work() override;

 private:
  void notify();
  core::Status record_start_failure(const std::string& message);
  std::optional<Status> status_locked();
  void stop_locked_control();

  const std::filesystem::path settings_path_;
  const std::filesystem::path data_dir_;
  const std::shared_ptr<Log> log_ = std::make_shared<Log>();
  std::mutex state_mutex_;
  std::unique_ptr<RunningRelay> running_;
  std::optional<Config> running_settings_;
  std::optional<std::string> last_error_;
  std::optional<std::pair<Status, Clock::time_point>> status_cache_;
  bool stopping_ = false;
  std::mutex callback_mutex_;
  std::shared_ptr<std::function<void()>> callback_;
  std::mutex control_mutex_;
};

}  // namespace relay
