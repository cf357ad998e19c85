// Following one OBS audio input: while it is muted, at zero volume, hidden or
// out of the program scene, missing, or unreadable, the live session throws
// its captured audio away. The gate carries that decision (and why); OBS
// events can close it at once, only a poll of the input opens it again, and
// the watcher polls on every event, every 5 seconds while connected and every
// 2 seconds while reconnecting.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/blocking.hpp"
#include "core/obs_settings.hpp"
#include "obs/client.hpp"
#include "obs/shared.hpp"

namespace captions::mute {

// Inputs events and the opt-in InputActiveStateChanged.
inline constexpr std::uint32_t follow_event_subscriptions = (1u << 3) | (1u << 17);

class InputGate {
 public:
  // Replaces the reason; muted exactly while there is one.
  void set_reason(std::optional<std::string> reason);
  std::optional<std::string> reason() const;
  // Read by the audio threads at every pass, without the lock.
  bool muted() const { return muted_.load(std::memory_order_relaxed); }

  std::uint64_t generation() const;
  // Sets the reason when the event gave one, counts the event and wakes the watcher.
  void record_event(std::optional<std::string> reason);
  // Waits up to `limit` while the generation equals `seen`; the generation found.
  std::uint64_t wait_change(std::uint64_t seen, std::chrono::milliseconds limit);
  // Stores a poll's decision unless it is an all-clear and an event came in since `seen`.
  void store_poll(std::optional<std::string> reason, std::uint64_t seen);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> reason_;
  std::uint64_t generation_ = 0;
  std::atomic<bool> muted_{false};
};

// The gate's reasons.
std::string reading_reason(std::string_view name);
std::string lost_connection_reason(std::string_view name);

// The reason an OBS event gives about `name`, or none; every handled event
// counts on the gate.
void on_obs_event(InputGate& gate, std::string_view name, std::string_view event_type, const obs::Json& data);

// Follows one input: its name, a connection slot of its own whose event
// handler feeds the gate, the gate, and the generation of its last poll.
struct InputFollow {
  std::string name;
  std::shared_ptr<obs::SharedClient> slot;
  std::shared_ptr<InputGate> gate;
  std::shared_ptr<const core::obs_settings::ObsUse> use;
  std::uint64_t seen = 0;
  std::shared_ptr<obs::Client> client;  // the connection of the last poll, when it connected
};

// A follow record with its own slot registered for the input's events.
InputFollow make_follow(std::string name, std::shared_ptr<InputGate> gate, obs::SettingsLoader settings,
                        std::shared_ptr<const core::obs_settings::ObsUse> use);

// One request's field (null when missing), or the reason for the gate.
std::expected<obs::Json, std::string> read_input_field(const obs::Client& client, std::string_view name,
                                                       std::string_view request_type, const obs::Json& data,
                                                       const char* field);

// Reads mute, volume and visibility and updates the gate; a connection
// failure is returned as the reason for the caller to set.
std::optional<std::string> poll_input(InputFollow& follow);

// The watcher thread's body; ends once `stop` is set.
void watch_input(InputFollow follow, core::blocking::CancelToken stop);

}  // namespace captions::mute
