// The record every thread of one chat run shares: the start settings, the
// lowered phrases, the chat state, the stop flag, the channels' access
// records, the live look and the moderation queue; and the entry through
// which every incoming chat line passes (phrase filter, then the state,
// then, for a hidden line, the moderation queue).
//
// Locks are each held for one short operation and never while waiting for
// the network: the access-list lock, the live-settings lock and the
// moderation queue's lock are taken alone; the chat state has its own.
// Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chat/config.hpp"
#include "chat/message.hpp"
#include "chat/state.hpp"

namespace chat::runtime {

// What a reader records once connected, so messages can be sent and deleted.
struct ChannelAccess {
  std::string channel;       // the source's channel as configured
  std::string target_id;     // Twitch room id, YouTube live chat id, Kick broadcaster user id
  std::string user_id;       // the signed-in account (empty for YouTube)
  std::string access_token;
  std::string client_id;     // empty for YouTube and Kick
  Platform platform = Platform::twitch;
  bool operator==(const ChannelAccess&) const = default;
};

struct ModerationRequest {
  Message message;
  ChannelAccess access;
};

// Lower-cases with the full Unicode rules.
std::string lower_case(std::string_view text);

class Shared {
 public:
  static constexpr std::size_t moderation_capacity = 32;

  Shared(std::filesystem::path data_dir, Config settings, std::shared_ptr<ChatState> state);

  const std::filesystem::path data_dir;
  const Config settings;                    // the start settings, client ids filled in
  const std::vector<std::string> phrases;   // lowered
  const std::shared_ptr<ChatState> state;
  std::atomic<bool> stop{false};

  // The phrase filter, then the state; a hidden new line is queued for deletion.
  void accept_message(Message message, const ChannelAccess& access);

  void register_access(ChannelAccess access);
  std::optional<ChannelAccess> find_access(Platform platform, std::string_view channel) const;
  // The first Kick record with this broadcaster id.
  std::optional<ChannelAccess> find_kick_access(std::string_view target_id) const;

  // (state revision + style counter, style counter).
  std::pair<std::uint64_t, std::uint64_t> combined_revision() const;
  // A changed value raises the style counter and becomes the live copy.
  void replace_live_settings(const Config& settings);
  Config live_settings() const;

  // The moderation queue: offering never waits; false when full or closed.
  bool offer_moderation(ModerationRequest request);
  // The next request, waiting at most until `deadline`.
  std::optional<ModerationRequest> next_moderation(std::chrono::steady_clock::time_point deadline);
  void close_moderation();

  // Sleeps `duration` in slices of at most 200 ms, reading the stop flag
  // before each; false when it was set.
  bool wait(std::chrono::milliseconds duration) const;

 private:
  mutable std::mutex access_mutex_;
  std::vector<ChannelAccess> access_;
  mutable std::mutex live_mutex_;
  std::uint64_t style_ = 0;
  Config live_;
  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<ModerationRequest> queue_;
  bool queue_closed_ = false;
};

// The threads' bodies.
void run_reader(Source source, std::shared_ptr<Shared> shared);
void run_moderation(std::shared_ptr<Shared> shared);

// A usable token for a connected channel, refused when the channel is no
// longer configured or the sign-in changed hands.
core::Result<std::string> channel_token(const std::shared_ptr<Shared>& shared, const std::vector<Source>& sources,
                                        const ChannelAccess& access);

}  // namespace chat::runtime
