#include "chat/state.hpp"

#include <algorithm>
#include <unordered_set>

namespace chat::runtime {

std::string status_label(const Source& source) {
  return std::string(display_name(source.platform)) + ": " + source.channel;
}

bool ChatState::add_message(Message message, bool visible) {
  const auto within = [](const std::string& s, std::size_t low, std::size_t high) {
    return s.size() >= low && s.size() <= high;
  };
  if (!within(message.message_id, 1, 512) || !within(message.channel_id, 1, 512) || !within(message.user_id, 1, 256) ||
      message.channel_name.size() > 2048 || message.text.size() > 4096 || message.name.size() > 128) {
    return false;
  }
  Key key{message.channel_id, message.platform, message.message_id};
  std::lock_guard lock(mutex_);
  if (std::find(seen_.begin(), seen_.end(), key) != seen_.end()) return false;
  seen_.push_back(std::move(key));
  while (seen_.size() > max_seen) seen_.pop_front();
  message.sequence = ++sequence_;
  if (visible) {
    messages_.push_back(std::move(message));
    while (messages_.size() > max_messages) messages_.pop_front();
    ++revision_;
  }
  return true;
}

void ChatState::push_event(std::string text) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(text));
  while (events_.size() > max_events) events_.pop_front();
  ++revision_;
}

void ChatState::set_status(const Source& source, std::string text) {
  std::string label = status_label(source);
  std::lock_guard lock(mutex_);
  for (auto& [l, t] : statuses_) {
    if (l != label) continue;
    if (t == text) return;
    t = std::move(text);
    ++revision_;
    return;
  }
  statuses_.emplace_back(std::move(label), std::move(text));
  ++revision_;
}

void ChatState::set_chatters(std::vector<std::string> names) {
  if (names.size() > max_chatters) names.resize(max_chatters);
  std::lock_guard lock(mutex_);
  if (names == chatters_) return;
  chatters_ = std::move(names);
  ++revision_;
}

void ChatState::delete_messages(Platform platform, std::string_view channel_id,
                                std::optional<std::string_view> message_id, std::optional<std::string_view> user_id) {
  std::lock_guard lock(mutex_);
  const auto before = messages_.size();
  std::erase_if(messages_, [&](const Message& m) {
    if (m.platform != platform || m.channel_id != channel_id) return false;
    if (message_id) return m.message_id == *message_id;
    if (user_id) return m.user_id == *user_id;
    return true;
  });
  if (messages_.size() != before) ++revision_;
}

void ChatState::keep_kick_messages(std::string_view channel_name, const std::vector<std::string>& keep) {
  const std::unordered_set<std::string> ids(keep.begin(), keep.end());
  std::lock_guard lock(mutex_);
  const auto before = messages_.size();
  std::erase_if(messages_, [&](const Message& m) {
    return m.platform == Platform::kick && m.channel_name == channel_name && !ids.contains(m.message_id);
  });
  if (messages_.size() != before) ++revision_;
}

void ChatState::reset() {
  std::lock_guard lock(mutex_);
  messages_.clear();
  events_.clear();
  seen_.clear();
  statuses_.clear();
  chatters_.clear();
  sequence_ = 0;
  ++revision_;
}

Snapshot ChatState::snapshot() const {
  std::lock_guard lock(mutex_);
  Snapshot out;
  out.messages.assign(messages_.begin(), messages_.end());
  out.events.assign(events_.begin(), events_.end());
  out.statuses = statuses_;
  out.chatters = chatters_;
  out.sequence = sequence_;
  out.revision = revision_;
  return out;
}

std::uint64_t ChatState::revision() const {
  std::lock_guard lock(mutex_);
  return revision_;
}

std::vector<std::pair<std::string, std::string>> ChatState::statuses() const {
  std::lock_guard lock(mutex_);
  return statuses_;
}

}  // namespace chat::runtime
