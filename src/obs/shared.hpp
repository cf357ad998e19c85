// A lazily connected slot holding at most one OBS session for its owner.
//
// Each owner (a tool, a tab, one background job) has its own slot and so its
// own session. `get` connects on first use, hands out the cached session while
// it is alive, connects again once it died, and refuses while the user has
// turned OBS off (the switch it was given). The settings are loaded afresh on
// every connect.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/obs_settings.hpp"
#include "core/result.hpp"
#include "obs/client.hpp"

namespace obs {

inline constexpr std::string_view obs_off_text =
    "OBS is turned off in kivo-tools. Turn on Use OBS in Settings to use it.";

struct EventListener {
  std::uint32_t event_subscriptions = 0;
  EventCallback callback;
};

using SettingsLoader = std::function<core::Result<ConnectOptions>()>;

class SharedClient {
 public:
  // A slot following `use` (none: a console program without the switch);
  // `loader` runs on every connect.
  explicit SharedClient(SettingsLoader loader, std::shared_ptr<const core::obs_settings::ObsUse> use = nullptr,
                        std::optional<EventListener> listener = std::nullopt);
  SharedClient(const SharedClient&) = delete;
  SharedClient& operator=(const SharedClient&) = delete;

  // An identified session, or one sentence for the user.
  core::Result<std::shared_ptr<Client>> get();
  // Forgets the cached session; handles already given out stay usable.
  void reset();

 private:
  SettingsLoader loader_;
  std::shared_ptr<const core::obs_settings::ObsUse> use_;
  std::optional<EventListener> listener_;
  std::mutex mutex_;
  std::shared_ptr<Client> cached_;
};

}  // namespace obs
