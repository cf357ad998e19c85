// The chat state: what the overlay and dock pages show, behind one lock
// (the chat state lock). Every operation holds it only for its own update
// and calls nothing outside while holding it; the revision grows by one
// with every change a page can see and never goes back. Any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat/message.hpp"

namespace chat::runtime {

inline constexpr std::size_t max_messages = 500;
inline constexpr std::size_t max_events = 100;
inline constexpr std::size_t max_seen = 2000;
inline constexpr std::size_t max_chatters = 200;

// "Twitch: channel".
std::string status_label(const Source& source);

class ChatState {
 public:
  // Keeps and numbers a new message (shown when `visible`); false for a
  // message outside the bounds or a repeat of a kept key.
  bool add_message(Message message, bool visible);
  void push_event(std::string text);
  void set_status(const Source& source, std::string text);
  void set_chatters(std::vector<std::string> names);
  // Removes the kept messages of (platform, channel id) with that message
  // id, else with that user id, else all of them.
  void delete_messages(Platform platform, std::string_view channel_id, std::optional<std::string_view> message_id,
                       std::optional<std::string_view> user_id);
  // The broker merge: removes the Kick messages of `channel_name` whose ids
  // are not in `keep`.
  void keep_kick_messages(std::string_view channel_name, const std::vector<std::string>& keep);
  void reset();
  Snapshot snapshot() const;
  std::uint64_t revision() const;
  std::vector<std::pair<std::string, std::string>> statuses() const;

 private:
  struct Key {
    std::string channel_id;
    Platform platform;
    std::string message_id;
    bool operator==(const Key&) const = default;
  };
  mutable std::mutex mutex_;
  std::deque<Message> messages_;
  std::deque<std::string> events_;
  std::deque<Key> seen_;
  std::vector<std::pair<std::string, std::string>> statuses_;
  std::vector<std::string> chatters_;
  std::uint64_t sequence_ = 0;
  std::uint64_t revision_ = 0;
};

}  // namespace chat::runtime
