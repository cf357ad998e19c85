// Provider sign-ins for chat: the stored form of a YouTube or Kick sign-in,
// the one call that yields a usable access token for a channel (refreshing
// it shortly before it expires), and the sign-in itself: the Twitch device
// code, or the authorization code with PKCE on a one-shot loopback listener
// at http://127.0.0.1:4481/oauth/callback for YouTube and Kick.
//
// Sign-ins live only in the credential store (never in chat.json), under
// `twitch_token`, `youtube_token` and `kick_token`; client secrets under
// `youtube_client_secret` and `kick_client_secret`. A process-wide cache per
// data folder holds what this process signed in or refreshed. YouTube and
// Kick token calls run one at a time in the process (the token lock), so a
// sign-in is never refreshed twice. Any thread; every call may block.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/config.hpp"
#include "core/blocking.hpp"
#include "core/result.hpp"

namespace chat {

// One stored sign-in.
struct Tokens {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_at = 0;  // Unix seconds
  std::string client_id;
  Platform platform = Platform::twitch;
  bool operator==(const Tokens&) const = default;
};

namespace oauth {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// "twitch_token", "youtube_token", "kick_token".
std::string_view credential_name(Platform platform);

// Compact JSON, the five keys in order.
std::string encode_tokens(const Tokens& tokens);
// The object (or five-element array) form; none when unreadable.
std::optional<Tokens> decode_tokens(std::string_view text);

// The client identifier in use for a source: its override trimmed, else the
// platform's public identifier, else empty.
std::string client_id_for(const std::filesystem::path& data_dir, const Source& source);

// A usable access token for the source's platform, or one sentence.
core::Result<std::string> provider_tokens(const std::filesystem::path& data_dir, const Source& source);

struct FormAnswer {
  std::uint16_t status = 0;
  nlohmann::json body;
};
// A form POST to a token endpoint (https on Twitch's, Kick's or Google's
// token host only): 10 seconds, 64 KiB of answer parsed as JSON whatever the status.
core::Result<FormAnswer> post_form(std::string_view endpoint, const Pairs& pairs);
core::Result<Tokens> parse_token_response(const std::string& client_id, Platform platform, const nlohmann::json& answer,
                                          const std::string& fallback_refresh);
// YouTube or Kick: stores the sign-in and caches it.
core::Status store_tokens(const std::filesystem::path& data_dir, Platform platform, const Tokens& tokens);
// YouTube: the stored secret or empty; Kick: the stored secret or the store's sentence.
core::Result<std::string> client_secret(const std::filesystem::path& data_dir, Platform platform);
// Drops the cached sign-in of a credential name.
void forget_cached(const std::filesystem::path& data_dir, std::string_view credential);

// Signs in to the source's platform (its `platform` and `clientId` are read)
// and stores the sign-in. Blocks until done, declined, 300 s passed
// (YouTube, Kick) or `cancel` is set. Progress goes to `job`.
core::Status authorize(const std::filesystem::path& data_dir, const Source& source,
                       const std::shared_ptr<core::blocking::JobState>& job,
                       const core::blocking::CancelToken& cancel);

// Checks the address (https on Twitch's site, Kick's sign-in host or
// Google's accounts host) and opens it in the default browser.
core::Status open_consent_page(const std::string& address);

// The PKCE challenge of a verifier: SHA-256, base64url without padding.
std::string code_challenge(std::string_view verifier);

}  // namespace oauth
}  // namespace chat
