// One chat line in one shape for every platform, and the snapshot of the
// chat state that leaves the service as the body of `/api/state` (and comes
// back from a hosted broker). Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/config.hpp"
#include "core/result.hpp"

namespace chat {

struct Message {
  std::uint64_t sequence = 0;  // given by the chat state
  Platform platform = Platform::twitch;
  std::string channel_id;    // 1-512 bytes
  std::string channel_name;  // at most 2048 bytes
  std::string message_id;    // 1-512 bytes
  std::string user_id;       // 1-256 bytes
  std::string name;          // at most 128 bytes
  std::string text;          // at most 4096 bytes
  bool moderator = false;
  bool owner = false;

  bool operator==(const Message&) const = default;
};

struct Snapshot {
  std::vector<Message> messages;                              // oldest first, at most 500
  std::vector<std::string> events;                            // oldest first, at most 100
  std::vector<std::pair<std::string, std::string>> statuses;  // (label, text)
  std::vector<std::string> chatters;                          // at most 200
  std::uint64_t sequence = 0;
  std::uint64_t revision = 0;

  bool operator==(const Snapshot&) const = default;
};

nlohmann::json to_json(const Message& message);
nlohmann::json to_json(const Snapshot& snapshot);

// The body of `/api/state`: the snapshot with `revision` replaced by the
// combined revision, `style` and `groupUser` added; compact, keys in byte order.
std::string served_state(const Snapshot& snapshot, std::uint64_t combined_revision, std::uint64_t style,
                         bool group_user);

// A broker's `/api/state` body: every key of the snapshot and of each
// message present, no key twice, the right types; other keys skipped; the
// array forms accepted too. Failure: the reader's description.
core::Result<Snapshot> parse_snapshot(std::string_view text);

}  // namespace chat
