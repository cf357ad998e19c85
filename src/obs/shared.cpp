#include "obs/shared.hpp"

namespace obs {

ConnectOptions ConnectOptions::from_settings(const core::obs_settings::ObsSettings& settings) {
  ConnectOptions options;
  options.url = settings.url;
  options.password = settings.password;
  options.timeout = std::chrono::seconds(5);
  options.event_subscriptions = 4095;
  return options;
}

core::Result<ConnectOptions> ConnectOptions::load(const std::filesystem::path& data_dir) {
  auto settings = core::obs_settings::ObsSettings::for_connection(data_dir);
  if (!settings) return core::fail(settings.error());
  return from_settings(*settings);
}

core::Result<ConnectOptions> ConnectOptions::load_quick(const std::filesystem::path& data_dir) {
  auto options = load(data_dir);
  if (options) options->timeout = std::chrono::seconds(1);
  return options;
}

SharedClient::SharedClient(SettingsLoader loader, std::shared_ptr<const core::obs_settings::ObsUse> use,
                           std::optional<EventListener> listener)
    : loader_(std::move(loader)), use_(std::move(use)), listener_(std::move(listener)) {}

core::Result<std::shared_ptr<Client>> SharedClient::get() {
  std::shared_ptr<Client> dropped;  // closed after the lock is let go
  std::lock_guard lock(mutex_);
  if (!core::obs_settings::obs_in_use(use_.get())) {
    dropped = std::move(cached_);
    return core::fail(std::string(obs_off_text));
  }
  if (cached_ && cached_->alive()) return cached_;
  dropped = std::move(cached_);
  auto options = loader_();
  if (!options) return core::fail(options.error());
  options->event_subscriptions = listener_ ? listener_->event_subscriptions : 0;
  auto connected = client::connect(*options, listener_ ? listener_->callback : nullptr);
  if (!connected) return core::fail(connected.error().user_text(options->url));
  cached_ = *connected;
  return cached_;
}

void SharedClient::reset() {
  std::shared_ptr<Client> dropped;
  std::lock_guard lock(mutex_);
  dropped = std::move(cached_);
}

}  // namespace obs
