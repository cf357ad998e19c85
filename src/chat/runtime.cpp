#include "chat/runtime.hpp"

#include <thread>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace chat::runtime {

std::string lower_case(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

namespace {

std::vector<std::string> lowered(const std::vector<std::string>& phrases) {
  std::vector<std::string> out;
  for (const std::string& phrase : phrases) out.push_back(lower_case(phrase));
  return out;
}

}  // namespace

Shared::Shared(std::filesystem::path data_dir_in, Config settings_in, std::shared_ptr<ChatState> state_in)
    : data_dir(std::move(data_dir_in)),
      settings(std::move(settings_in)),
      phrases(lowered(settings.phrases)),
      state(std::move(state_in)),
      live_(settings) {}

void Shared::accept_message(Message message, const ChannelAccess& access) {
  bool hidden = false;
  if (settings.auto_mod && !message.owner && !message.moderator && !phrases.empty()) {
    const std::string text = lower_case(message.text);
    for (const std::string& phrase : phrases) {
      if (text.find(phrase) != std::string::npos) {
        hidden = true;
        break;
      }
    }
  }
  Message kept = message;
  const bool fresh = state->add_message(std::move(kept), !hidden);
  if (!fresh || !hidden) return;
  if (!offer_moderation(ModerationRequest{std::move(message), access})) {
    state->push_event("Moderation queue full; platform moderation may be delayed");
  }
}

void Shared::register_access(ChannelAccess access) {
  std::lock_guard lock(access_mutex_);
  std::erase_if(access_, [&](const ChannelAccess& a) { return a.platform == access.platform && a.channel == access.channel; });
  access_.push_back(std::move(access));
}

std::optional<ChannelAccess> Shared::find_access(Platform platform, std::string_view channel) const {
  std::lock_guard lock(access_mutex_);
  for (const ChannelAccess& a : access_) {
    if (a.platform == platform && a.channel == channel) return a;
  }
  return std::nullopt;
}

std::optional<ChannelAccess> Shared::find_kick_access(std::string_view target_id) const {
  std::lock_guard lock(access_mutex_);
  for (const ChannelAccess& a : access_) {
    if (a.platform == Platform::kick && a.target_id == target_id) return a;
  }
  return std::nullopt;
}

std::pair<std::uint64_t, std::uint64_t> Shared::combined_revision() const {
  std::uint64_t style = 0;
  {
    std::lock_guard lock(live_mutex_);
    style = style_;
  }
  return {state->revision() + style, style};
}

void Shared::replace_live_settings(const Config& next) {
  std::lock_guard lock(live_mutex_);
  if (next == live_) return;
  ++style_;
  live_ = next;
}

Config Shared::live_settings() const {
  std::lock_guard lock(live_mutex_);
  return live_;
}

bool Shared::offer_moderation(ModerationRequest request) {
  std::lock_guard lock(queue_mutex_);
  if (queue_closed_ || queue_.size() >= moderation_capacity) return false;
  queue_.push_back(std::move(request));
  queue_changed_.notify_one();
  return true;
}

std::optional<ModerationRequest> Shared::next_moderation(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(queue_mutex_);
  queue_changed_.wait_until(lock, deadline, [&] { return !queue_.empty(); });
  if (queue_.empty()) return std::nullopt;
  ModerationRequest request = std::move(queue_.front());
  queue_.pop_front();
  return request;
}

void Shared::close_moderation() {
  std::lock_guard lock(queue_mutex_);
  queue_closed_ = true;
  queue_.clear();
}

bool Shared::wait(std::chrono::milliseconds duration) const {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (true) {
    if (stop.load()) return false;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(200)));
  }
}

}  // namespace chat::runtime
