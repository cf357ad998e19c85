// OBS's share of the live work that holds offline file work back: a
// background thread asks OBS once a second whether it streams or records and
// publishes one text per active output, or a warning when OBS went away
// after it had been live.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/controls.hpp"
#include "obs/shared.hpp"

namespace obs::live {

inline constexpr std::string_view streaming_text = "OBS is streaming";
inline constexpr std::string_view recording_text = "OBS is recording";
inline constexpr std::string_view lost_text =
    "OBS connection lost after live activity; refresh OBS or override this step";

// The published texts; owned by the provider, watched weakly by the thread.
class LiveActivity {
 public:
  std::vector<std::string> snapshot() const;
  void replace(std::vector<std::string> texts);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

// The watch thread's state; one `step` is one cycle without its sleep.
class Watcher {
 public:
  // Polls through `loader` while `use` says OBS is on.
  Watcher(SettingsLoader loader, std::shared_ptr<const core::obs_settings::ObsUse> use);

  // Polls (or clears while OBS use is off) and publishes into `list`.
  // False when the list is gone.
  bool step(const std::weak_ptr<LiveActivity>& list);
  std::chrono::seconds delay() const { return delay_; }
  bool was_live() const { return was_live_; }
  SharedClient& slot() { return slot_; }

 private:
  std::shared_ptr<const core::obs_settings::ObsUse> use_;
  SharedClient slot_;
  bool was_live_ = false;
  std::chrono::seconds delay_{1};
};

// The body of the watch thread; returns once the list no longer exists.
void watch(std::weak_ptr<LiveActivity> list, SettingsLoader loader,
           std::shared_ptr<const core::obs_settings::ObsUse> use);

// The "obs-live/" control provider: reports the texts as live work.
class LiveProvider : public core::controls::ControlProvider {
 public:
  LiveProvider(std::shared_ptr<LiveActivity> list, std::shared_ptr<const core::obs_settings::ObsUse> use)
      : list_(std::move(list)), use_(std::move(use)) {}
  std::vector<std::string> live_work() override;
  std::string prefix() override { return "obs-live/"; }
  core::Status run_control(std::string_view id) override;
  const std::shared_ptr<LiveActivity>& list() const { return list_; }

 private:
  std::shared_ptr<LiveActivity> list_;
  std::shared_ptr<const core::obs_settings::ObsUse> use_;
};

using ObsLiveProvider = LiveProvider;

}  // namespace obs::live
