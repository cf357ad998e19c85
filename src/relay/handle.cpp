#include "relay/handle.hpp"

#include <fmt/format.h>

#include <cmath>

#include "relay/start.hpp"

namespace relay {
namespace {

std::chrono::nanoseconds since(Clock::time_point t, Clock::time_point now) {
  return now < t ? std::chrono::nanoseconds(0) : std::chrono::duration_cast<std::chrono::nanoseconds>(now - t);
}

bool fresh(const std::optional<Clock::time_point>& t, Clock::time_point now) {
  return t && (now < *t || now - *t < std::chrono::seconds(3));
}

}  // namespace

std::string describe_source(const StreamMetadata& m) {
  std::vector<std::string> parts;
  if (m.width && m.height) parts.push_back(fmt::format("{}x{}", *m.width, *m.height));
  if (m.frame_rate && *m.frame_rate > 0) {
    const double rounded = std::round(static_cast<double>(*m.frame_rate) * 100.0) / 100.0;
    parts.push_back(fmt::format("{} fps", rounded));
  }
  if (m.video_data_rate && *m.video_data_rate != 0) parts.push_back(fmt::format("video {} kb/s", *m.video_data_rate));
  if (m.audio_data_rate && *m.audio_data_rate != 0) parts.push_back(fmt::format("audio {} kb/s", *m.audio_data_rate));
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

Status build_status(const RunningRelay& relay) {
  Status st;
  const auto now = Clock::now();
  Shared& shared = *relay.shared();
  {
    std::lock_guard lock(shared.ingest_mutex);
    st.publisher = shared.ingest.publisher;
    if (shared.ingest.since) st.stream_uptime = since(*shared.ingest.since, now);
    st.ingest_bitrate = fresh(shared.ingest.rate_updated, now) ? shared.ingest.bits_per_second : 0;
  }
  st.listen_address = relay.listen_address();
  if (auto m = shared.ingest_hub->metadata()) st.source = describe_source(*m);
  for (const auto& output : relay.outputs()) {
    DestinationStatus d;
    d.name = output->name;
    d.address = tc_url(output->target) + "/****";
    d.dropped_frames = output->subscriber->dropped();
    std::lock_guard lock(output->mutex);
    const OutputStatus& s = output->status;
    d.state = static_cast<DestinationState>(s.phase);
    if (s.phase == OutputPhase::live) d.live_time = since(s.phase_at, now);
    if (s.phase == OutputPhase::retrying)
      d.retry_in = now < s.phase_at ? std::chrono::duration_cast<std::chrono::nanoseconds>(s.phase_at - now)
                                    : std::chrono::nanoseconds(0);
    d.bitrate = s.phase == OutputPhase::live && fresh(s.last_sample, now) ? s.bitrate : 0;
    d.reconnects = s.reconnects;
    d.last_error = s.last_error;
    st.destinations.push_back(std::move(d));
  }
  return st;
}

RelayHandle::RelayHandle(std::filesystem::path settings_path, std::filesystem::path data_dir)
    : settings_path_(std::move(settings_path)), data_dir_(std::move(data_dir)) {}

RelayHandle::~RelayHandle() {
  std::unique_ptr<RunningRelay> relay;
  {
    std::lock_guard lock(state_mutex_);
    relay = std::move(running_);
  }
  relay.reset();  // stops with a 2-second grace
}

void RelayHandle::set_change_callback(std::function<void()> callback) {
  std::lock_guard lock(callback_mutex_);
  callback_ = callback ? std::make_shared<std::function<void()>>(std::move(callback)) : nullptr;
}

void RelayHandle::notify() {
  std::shared_ptr<std::function<void()>> callback;
  {
    std::lock_guard lock(callback_mutex_);
    callback = callback_;
  }
  if (callback) (*callback)();
}

core::Status RelayHandle::record_start_failure(const std::string& message) {
  log_->push("could not start: " + message);
  {
    std::lock_guard lock(state_mutex_);
    last_error_ = message;
  }
  notify();
  return core::fail(message);
}

core::Status RelayHandle::start(const Config& config) {
  {
    std::lock_guard lock(state_mutex_);
    if (running_) return {};
  }
  auto relay = start_relay(config, sink_into(log_), data_dir_);
  if (!relay) return record_start_failure(relay.error());
  std::unique_ptr<RunningRelay> replaced;
  {
    std::lock_guard lock(state_mutex_);
    // A second start that finished meanwhile is replaced; it is stopped
    // after the lock is released, so snapshots never wait for it.
    replaced = std::move(running_);
    running_ = std::move(*relay);
    running_settings_ = config;
    last_error_.reset();
    status_cache_.reset();
  }
  replaced.reset();
  notify();
  return {};
}

core::Status RelayHandle::start_from_file() {
  {
    std::lock_guard lock(state_mutex_);
    if (running_) return {};
  }
  auto config = Config::load(settings_path_);
  if (!config) return record_start_failure("could not read the settings: " + config.error());
  return start(*config);
}

void RelayHandle::stop_locked_control() {
  std::unique_ptr<RunningRelay> relay;
  {
    std::lock_guard lock(state_mutex_);
    last_error_.reset();
    running_settings_.reset();
    status_cache_.reset();
    relay = std::move(running_);
    if (relay) stopping_ = true;
  }
  notify();
  if (!relay) return;
  relay->stop(std::chrono::seconds(3));
  relay.reset();
  {
    std::lock_guard lock(state_mutex_);
    stopping_ = false;
  }
  notify();
}

void RelayHandle::stop() {
  std::lock_guard control(control_mutex_);
  stop_locked_control();
}

std::optional<Status> RelayHandle::status_locked() {
  if (!running_) return std::nullopt;
  const auto now = Clock::now();
  if (status_cache_ && (now < status_cache_->second || now - status_cache_->second < std::chrono::milliseconds(250)))
    return status_cache_->first;
  Status st = build_status(*running_);
  status_cache_.emplace(st, now);
  return st;
}

Snapshot RelayHandle::snapshot() {
  std::lock_guard lock(state_mutex_);
  Snapshot s;
  if (running_) {
    s.status = status_locked();
    s.state = RelayState::running;
  } else {
    s.state = stopping_ ? RelayState::stopping : RelayState::stopped;
  }
  s.running_settings = running_settings_;
  s.last_error = last_error_;
  return s;
}

std::vector<core::controls::ControlInfo> RelayHandle::controls() {
  return {{"relay/toggle", "Relay", "Start/stop"}, {"relay/start", "Relay", "Start"}, {"relay/stop", "Relay", "Stop"}};
}

std::optional<core::controls::ControlState> RelayHandle::control_state(std::string_view id) {
  if (id != "relay/stop" && id != "relay/start" && id != "relay/toggle") return std::nullopt;
  std::lock_guard lock(state_mutex_);
  core::controls::ControlState state;
  if (!running_) {
    state.active = false;
    state.text = stopping_ ? "Stopping" : (last_error_ ? "Error" : "Stopped");
    return state;
  }
  state.active = true;
  auto st = status_locked();
  if (!st || !st->publisher) {
    state.text = "Waiting for a stream";
  } else {
    std::size_t live = 0;
    for (const auto& d : st->destinations) live += d.state == DestinationState::live ? 1 : 0;
    state.text = fmt::format("Live {}/{}", live, st->destinations.size());
  }
  return state;
}

core::Status RelayHandle::run_control(std::string_view id) {
  if (id != "relay/stop" && id != "relay/start" && id != "relay/toggle")
    return core::fail("The relay has no control " + std::string(id) + ".");
  log_->push("control " + std::string(id) + " pressed");
  std::lock_guard control(control_mutex_);
  if (id == "relay/stop") {
    stop_locked_control();
    return {};
  }
  if (id == "relay/start") return start_from_file();
  bool running = false;
  {
    std::lock_guard lock(state_mutex_);
    running = running_ != nullptr;
  }
  if (!running) return start_from_file();
  stop_locked_control();
  return {};
}

std::vector<std::string> RelayHandle::live_work() {
  const Snapshot s = snapshot();
  if (s.state == RelayState::running || s.state == RelayState::stopping) return {"Relay"};
  return {};
}

}  // namespace relay
