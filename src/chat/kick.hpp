// Kick: the reader (polling a hosted broker, or keeping a webhook
// subscription so Kick's signed deliveries reach this server) and the
// webhook route with its signature check, key cache and replay cache.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/runtime.hpp"
#include "net/server.hpp"

namespace chat::kick {

// Kick's public key, cached for one run.
class KeyCache {
 public:
  // The DER of the RSAPublicKey: a cached key younger than 3600 s (60 s when
  // `refresh`), else a new one fetched from Kick; none when that fails.
  std::optional<std::string> public_key(bool refresh);
  // Parses the `public-key` answer; none when it is not usable.
  static std::optional<std::string> key_from_answer(std::string_view body);

 private:
  std::mutex mutex_;
  std::optional<std::string> key_;
  std::chrono::steady_clock::time_point fetched_;
};

// Deliveries seen in one run, oldest first, at most 2000.
class ReplayCache {
 public:
  enum class Seen { fresh, repeat, conflict };
  Seen record(const std::string& id, const std::string& digest);
  // Forgets a delivery whose processing failed, so Kick's retry is processed.
  void forget(const std::string& id);

 private:
  std::mutex mutex_;
  std::deque<std::pair<std::string, std::string>> entries_;
};

struct Der {
  unsigned char tag = 0;
  std::string_view content;
  std::string_view rest;
};
std::optional<Der> read_der(std::string_view bytes);
// RSASSA-PKCS1-v1_5 with SHA-256, keys of 2048 to 8192 bits.
bool verify_signature(std::string_view signed_bytes, std::string_view key_der, std::string_view signature);
// Standard base64 with canonical padding.
std::optional<std::string> decode_base64(std::string_view text);
// RFC 3339 date-time with offset, as Unix seconds.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

// The route POST /kick/webhook: 200 "Accepted" or 400 "Webhook rejected".
net::Response handle_webhook(const net::Request& request, runtime::Shared& shared, KeyCache& keys,
                             ReplayCache& replays);
// A "chat.message.sent" body into the chat; a failure text when unusable.
core::Status handle_chat_message(std::string_view body, runtime::Shared& shared);

// The reader of one Kick source.
void read_kick(const Source& source, const std::shared_ptr<runtime::Shared>& shared);

}  // namespace chat::kick
