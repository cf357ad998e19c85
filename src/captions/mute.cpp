#include "captions/mute.hpp"

namespace captions::mute {

namespace {

std::string in_quotes(std::string_view name) { return "\"" + std::string(name) + "\""; }

std::string muted_reason(std::string_view name) { return in_quotes(name) + " is muted in OBS."; }
std::string zero_reason(std::string_view name) { return in_quotes(name) + " volume is at zero in OBS."; }
std::string hidden_reason(std::string_view name) {
  return in_quotes(name) + " is hidden or not in the OBS program scene.";
}
std::string missing_reason(std::string_view name) { return "OBS has no input named " + in_quotes(name) + "."; }

bool positive_number(const obs::Json& value) { return value.is_number() && value.get<double>() > 0; }
bool is_false(const obs::Json& value) { return value.is_boolean() && !value.get<bool>(); }
bool is_true(const obs::Json& value) { return value.is_boolean() && value.get<bool>(); }

}  // namespace

std::string reading_reason(std::string_view name) { return "Reading " + in_quotes(name) + " from OBS."; }
std::string lost_connection_reason(std::string_view name) {
  return "Lost the OBS connection. Reconnecting to read " + in_quotes(name) + ".";
}

void InputGate::set_reason(std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  muted_.store(reason.has_value(), std::memory_order_relaxed);
  reason_ = std::move(reason);
}

std::optional<std::string> InputGate::reason() const {
  std::lock_guard lock(mutex_);
  return reason_;
}

std::uint64_t InputGate::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void InputGate::record_event(std::optional<std::string> reason) {
  {
    std::lock_guard lock(mutex_);
    if (reason) {
      reason_ = std::move(reason);
      muted_.store(true, std::memory_order_relaxed);
    }
    ++generation_;
  }
  changed_.notify_all();
}

std::uint64_t InputGate::wait_change(std::uint64_t seen, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [&] { return generation_ != seen; });
  return generation_;
}

void InputGate::store_poll(std::optional<std::string> reason, std::uint64_t seen) {
  std::lock_guard lock(mutex_);
  if (!reason && generation_ != seen) return;
  muted_.store(reason.has_value(), std::memory_order_relaxed);
  reason_ = std::move(reason);
}

void on_obs_event(InputGate& gate, std::string_view name, std::string_view type, const obs::Json& data) {
  if (type != "InputCreated" && type != "InputRemoved" && type != "InputNameChanged" &&
      type != "InputVolumeChanged" && type != "InputMuteStateChanged" && type != "InputActiveStateChanged")
    return;
  const auto field = [&](const char* key) -> obs::Json {
    if (!data.is_object()) return nullptr;
    const auto it = data.find(key);
    return it == data.end() ? obs::Json(nullptr) : *it;
  };
  const auto names = [&](const char* key) {
    const obs::Json value = field(key);
    return value.is_string() && value.get<std::string>() == name;
  };
  std::optional<std::string> reason;
  if (type == "InputNameChanged") {
    if (names("oldInputName")) reason = missing_reason(name);
  } else if (names("inputName")) {
    if (type == "InputRemoved") {
      reason = missing_reason(name);
    } else if (type == "InputVolumeChanged") {
      if (!positive_number(field("inputVolumeMul"))) reason = zero_reason(name);
    } else if (type == "InputMuteStateChanged") {
      if (!is_false(field("inputMuted"))) reason = muted_reason(name);
    } else if (type == "InputActiveStateChanged") {
      if (!is_true(field("videoActive"))) reason = hidden_reason(name);
    }
  }
  gate.record_event(std::move(reason));
}

InputFollow make_follow(std::string name, std::shared_ptr<InputGate> gate, obs::SettingsLoader settings,
                        std::shared_ptr<const core::obs_settings::ObsUse> use) {
  InputFollow follow;
  follow.name = std::move(name);
  follow.gate = gate;
  follow.use = use;
  // The handler holds the gate weakly: the slot's client (and its handler)
  // may outlive the session's gate on the OBS client's own thread.
  std::weak_ptr<InputGate> weak = gate;
  auto handler = std::make_shared<const std::function<void(obs::Event)>>(
      [weak, input = follow.name](obs::Event event) {
        if (auto g = weak.lock()) on_obs_event(*g, input, event.event_type, event.event_data);
      });
  if (!settings) settings = [] { return core::Result<obs::ConnectOptions>(core::fail("OBS settings are not available")); };
  follow.slot = std::make_shared<obs::SharedClient>(std::move(settings), std::move(use),
                                                    obs::EventListener{follow_event_subscriptions, handler});
  return follow;
}

std::expected<obs::Json, std::string> read_input_field(const obs::Client& client, std::string_view name,
                                                       std::string_view request_type, const obs::Json& data,
                                                       const char* field) {
  auto reply = client.request(request_type, data, 5);
  if (!reply) {
    const obs::Error& error = reply.error();
    if (error.kind() == obs::Error::Kind::Request && error.code() == 600) return std::unexpected(missing_reason(name));
    if (error.kind() == obs::Error::Kind::Request && error.code() == 604)
      return std::unexpected(in_quotes(name) + " has no audio in OBS.");
    return std::unexpected("Cannot read " + in_quotes(name) + " from OBS: " + error.display() + ".");
  }
  if (!reply->is_object()) return obs::Json(nullptr);
  const auto it = reply->find(field);
  return it == reply->end() ? obs::Json(nullptr) : *it;
}

std::optional<std::string> poll_input(InputFollow& follow) {
  follow.seen = follow.gate->generation();
  auto client = follow.slot->get();
  follow.client = client ? *client : nullptr;
  if (!client) return "Cannot read " + in_quotes(follow.name) + " from OBS. " + client.error();
  const obs::Json by_input = {{"inputName", follow.name}};
  std::optional<std::string> reason;
  auto muted = read_input_field(**client, follow.name, "GetInputMute", by_input, "inputMuted");
  if (!muted) {
    reason = muted.error();
  } else if (!is_false(*muted)) {
    reason = muted_reason(follow.name);
  } else {
    auto volume = read_input_field(**client, follow.name, "GetInputVolume", by_input, "inputVolumeMul");
    if (!volume) {
      reason = volume.error();
    } else if (!positive_number(*volume)) {
      reason = zero_reason(follow.name);
    } else {
      auto active = read_input_field(**client, follow.name, "GetSourceActive", {{"sourceName", follow.name}},
                                     "videoActive");
      if (!active) {
        reason = active.error();
      } else if (!is_true(*active)) {
        reason = hidden_reason(follow.name);
      }
    }
  }
  follow.gate->store_poll(std::move(reason), follow.seen);
  return std::nullopt;
}

void watch_input(InputFollow follow, core::blocking::CancelToken stop) {
  using Clock = std::chrono::steady_clock;
  auto last_poll = Clock::now();
  auto retry_at = last_poll;
  while (!stop.is_cancelled()) {
    const std::uint64_t found = follow.gate->wait_change(follow.seen, std::chrono::milliseconds(200));
    if (stop.is_cancelled()) break;
    if (!core::obs_settings::obs_in_use(follow.use.get())) {
      follow.slot->reset();
      follow.client.reset();
      if (follow.gate->muted()) follow.gate->set_reason(std::nullopt);
      retry_at = Clock::now();
      continue;
    }
    const auto now = Clock::now();
    if (follow.client && follow.client->alive()) {
      if (found == follow.seen && now - last_poll < std::chrono::seconds(5)) continue;
    } else {
      if (!follow.gate->muted()) follow.gate->set_reason(lost_connection_reason(follow.name));
      if (now < retry_at) continue;
      retry_at = now + std::chrono::seconds(2);
    }
    last_poll = now;
    if (auto reason = poll_input(follow)) follow.gate->set_reason(std::move(reason));
  }
}

}  // namespace captions::mute
