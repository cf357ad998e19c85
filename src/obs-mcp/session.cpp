#include "obs-mcp/session.hpp"

#include <algorithm>

#include "core/time.hpp"

namespace obs_mcp::session {

void EventBuffer::append(std::string type, Json data, std::uint64_t time_ms) {
  {
    std::lock_guard lock(mutex);
    ++newest;
    if (records.size() >= kEventBufferSize) records.pop_front();
    records.push_back({std::move(type), std::move(data), newest, time_ms});
  }
  changed.notify_all();
}

core::Result<std::uint64_t> MeterStore::start(const obs::Client& client) {
  bool first = false;
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    first = measurements_.empty();
    ticket = ++counter_;
    measurements_[ticket];
  }
  if (first) {
    std::lock_guard order(subscription_mutex_);
    if (auto sent = client.reidentify(kEventSubscriptionsWithMeters); !sent) {
      std::lock_guard lock(mutex_);
      measurements_.erase(ticket);
      return core::fail(sent.error().display());
    }
  }
  return ticket;
}

MeterReadings MeterStore::finish(const obs::Client& client, std::uint64_t ticket) {
  MeterReadings readings;
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    if (auto it = measurements_.find(ticket); it != measurements_.end()) {
      readings = std::move(it->second);
      measurements_.erase(it);
    }
    last = measurements_.empty();
  }
  if (last) {
    std::lock_guard order(subscription_mutex_);
    // A measurement that started meanwhile keeps the meters on.
    bool none_running = false;
    {
      std::lock_guard lock(mutex_);
      none_running = measurements_.empty();
    }
    if (none_running) (void)client.reidentify(kEventSubscriptions);
  }
  return readings;
}

bool MeterStore::running() {
  std::lock_guard lock(mutex_);
  return !measurements_.empty();
}

namespace {

double entry_number(const Json& channel, std::size_t index) {
  if (!channel.is_array() || index >= channel.size() || !channel[index].is_number()) return 0;
  return channel[index].get<double>();
}

}  // namespace

void MeterStore::accumulate(const Json& data) {
  std::lock_guard lock(mutex_);
  if (measurements_.empty()) return;
  if (!data.is_object()) return;
  const auto inputs = data.find("inputs");
  if (inputs == data.end() || !inputs->is_array()) return;
  for (const Json& input : *inputs) {
    if (!input.is_object()) continue;
    const auto name = input.find("inputName");
    if (name == input.end() || !name->is_string()) continue;
    double m = 0;
    double p = 0;
    double q = 0;
    if (const auto levels = input.find("inputLevelsMul"); levels != input.end() && levels->is_array()) {
      for (const Json& channel : *levels) {
        m = std::max(m, entry_number(channel, 0));
        p = std::max(p, entry_number(channel, 1));
        q = std::max(q, entry_number(channel, 2));
      }
    }
    for (auto& [ticket, readings] : measurements_) {
      MeterStats& stats = readings[name->get<std::string>()];
      stats.peak = std::max(stats.peak, p);
      stats.input_peak = std::max(stats.input_peak, q);
      stats.magnitude_sum += m;
      stats.samples += 1;
    }
  }
}

void record_event(EventBuffer& events, MeterStore& meters, std::string type, Json data) {
  if (type == "InputVolumeMeters") return meters.accumulate(data);
  events.append(std::move(type), std::move(data), core::time::now_unix());
}

std::filesystem::path folder_of(const std::filesystem::path& settings_path) {
  return settings_path.has_parent_path() ? settings_path.parent_path() : std::filesystem::path(".");
}

Session::Session(std::filesystem::path settings_path, docs::Source reference_source)
    : settings_path_(std::move(settings_path)),
      references_(folder_of(settings_path_) / "cache", std::move(reference_source)),
      call_log_(folder_of(settings_path_) / "obs-mcp.log") {}

std::filesystem::path Session::settings_folder() const { return folder_of(settings_path_); }

core::Result<Config> Session::permissions() {
  std::lock_guard lock(settings_mutex_);
  if (auto loaded = config::load(settings_path_, state_); !loaded) return core::fail(loaded.error());
  return state_.permissions;
}

namespace {

std::vector<std::string> texts_of(const Json& answer, const char* key) {
  std::vector<std::string> out;
  if (!answer.is_object()) return out;
  const auto it = answer.find(key);
  if (it == answer.end() || !it->is_array()) return out;
  for (const Json& element : *it) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

std::string text_of(const Json& answer, const char* key) {
  if (!answer.is_object()) return {};
  const auto it = answer.find(key);
  return it != answer.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

core::Result<std::shared_ptr<const Connection>> Session::client() {
  std::shared_ptr<const Connection> dropped;  // a closed connection goes after the lock
  std::lock_guard lock(settings_mutex_);
  if (auto loaded = config::load(settings_path_, state_); !loaded) return core::fail(loaded.error());
  if (state_.obs && state_.obs->client->alive()) return state_.obs;
  dropped = std::move(state_.obs);
  state_.obs.reset();
  if (state_.connection_error) return core::fail(*state_.connection_error);

  obs::ConnectOptions options;
  options.url = state_.connection.url;
  options.password = state_.connection.password;
  options.timeout = kConnectTimeout;
  options.event_subscriptions = meters_->running() ? kEventSubscriptionsWithMeters : kEventSubscriptions;
  std::shared_ptr<EventBuffer> events = events_;
  std::shared_ptr<MeterStore> meters = meters_;
  auto handler = std::make_shared<const std::function<void(obs::Event)>>([events, meters](obs::Event event) {
    record_event(*events, *meters, std::move(event.event_type), std::move(event.event_data));
  });
  auto connected = obs::client::connect(options, handler);
  if (!connected) return core::fail(connected.error().user_text(options.url));
  // A hung OBS must not hold every other call behind this lock for the full
  // request time: GetVersion gets the connect time-out.
  auto version = (*connected)->request("GetVersion", std::nullopt,
                                       static_cast<std::uint64_t>(kConnectTimeout.count()));
  if (!version) return core::fail(version.error().display());
  auto made = std::make_shared<Connection>();
  made->client = *connected;
  for (std::string& name : texts_of(*version, "availableRequests")) made->available_requests.insert(std::move(name));
  made->image_formats = texts_of(*version, "supportedImageFormats");
  made->platform = text_of(*version, "platformDescription");
  // obs-websocket 5.1 leaves the OBS version out of its Hello.
  made->obs_version = made->client->obs_studio_version.empty() ? text_of(*version, "obsVersion")
                                                                : made->client->obs_studio_version;
  made->websocket_version = made->client->obs_websocket_version.empty() ? text_of(*version, "obsWebSocketVersion")
                                                                         : made->client->obs_websocket_version;
  state_.obs = made;
  return state_.obs;
}

}  // namespace obs_mcp::session
