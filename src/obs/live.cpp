#include "obs/live.hpp"

#include <thread>

namespace obs::live {

std::vector<std::string> LiveActivity::snapshot() const {
  std::lock_guard lock(mutex_);
  return texts_;
}

void LiveActivity::replace(std::vector<std::string> texts) {
  std::lock_guard lock(mutex_);
  texts_ = std::move(texts);
}

Watcher::Watcher(SettingsLoader loader, std::shared_ptr<const core::obs_settings::ObsUse> use)
    : use_(use), slot_(std::move(loader), std::move(use)) {}

namespace {

// The `outputActive` flag of one status answer; none when it is not there.
std::optional<bool> output_active(const std::vector<Response>& responses, std::size_t index) {
  if (responses.size() <= index) return std::nullopt;
  const Response& r = responses[index];
  if (!r.result || !r.response_data.is_object()) return std::nullopt;
  const auto it = r.response_data.find("outputActive");
  if (it == r.response_data.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

struct Poll {
  bool streaming = false;
  bool recording = false;
};

core::Result<Poll> poll(SharedClient& slot) {
  auto client = slot.get();
  if (!client) return core::fail(client.error());
  auto answers = (*client)->request_batch({{"GetStreamStatus", std::nullopt}, {"GetRecordStatus", std::nullopt}}, 0,
                                          false, std::chrono::seconds(1));
  if (!answers) return core::fail(answers.error().display());
  const auto stream = output_active(*answers, 0);
  if (!stream) return core::fail("Missing stream status");
  const auto record = output_active(*answers, 1);
  if (!record) return core::fail("Missing record status");
  return Poll{*stream, *record};
}

}  // namespace

bool Watcher::step(const std::weak_ptr<LiveActivity>& list) {
  if (list.expired()) return false;
  std::vector<std::string> texts;
  if (!core::obs_settings::obs_in_use(use_.get())) {
    slot_.reset();
    was_live_ = false;
    delay_ = std::chrono::seconds(1);
  } else if (auto state = poll(slot_)) {
    if (state->streaming) texts.emplace_back(streaming_text);
    if (state->recording) texts.emplace_back(recording_text);
    was_live_ = state->streaming || state->recording;
    delay_ = std::chrono::seconds(1);
  } else if (was_live_) {
    texts.emplace_back(lost_text);
    delay_ = std::chrono::seconds(1);
  } else {
    delay_ = std::min(delay_ * 2, std::chrono::seconds(5));
  }
  auto strong = list.lock();
  if (!strong) return false;
  strong->replace(std::move(texts));
  return true;
}

void watch(std::weak_ptr<LiveActivity> list, SettingsLoader loader,
           std::shared_ptr<const core::obs_settings::ObsUse> use) {
  Watcher watcher(std::move(loader), std::move(use));
  while (watcher.step(list)) std::this_thread::sleep_for(watcher.delay());
}

std::vector<std::string> LiveProvider::live_work() {
  if (!core::obs_settings::obs_in_use(use_.get())) return {};
  return list_->snapshot();
}

core::Status LiveProvider::run_control(std::string_view) { return core::fail("OBS status is read-only"); }

}  // namespace obs::live
