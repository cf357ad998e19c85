// Twitch sign-ins: stored per credential name in the credential store (never
// in a settings file), kept in a process-wide cache and refreshed shortly
// before they expire; the device-code sign-in, validation, the permission
// status line, the activation page and revocation.
//
// Loading and refreshing any sign-in is serialised by one process-wide
// sign-in lock, taken before the cache lock; neither is held by callers.
// Every operation blocks its (worker) thread; any thread may call.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/blocking.hpp"
#include "twitch/client.hpp"

namespace twitch {

// One stored sign-in.
struct Tokens {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_at = 0;  // Unix seconds
  std::string client_id;
  std::string platform = "twitch";
  bool operator==(const Tokens&) const = default;
};

struct DeviceCode {
  std::string user_code;
  std::string verification_uri;
  std::string device_code;
  std::string scopes;  // joined by single spaces
  std::chrono::steady_clock::time_point deadline;
  unsigned interval = 5;  // seconds
};

struct TokenInfo {
  std::string user_id;
  std::string login;
  std::vector<std::string> scopes;
  std::uint64_t expires_in = 0;
};

namespace auth {

// Seconds since 1970; 0 before it.
std::uint64_t unix_now();

// The stored form: compact JSON with the five keys in order.
std::string encode(const Tokens& tokens);
// Reading the stored form; none when unreadable.
std::optional<Tokens> decode(std::string_view text);

// The access token to use now: the cached or stored sign-in, checked and
// refreshed when it expires within 60 seconds; a bare stored token as it is.
Result<std::string> load_tokens(const Client& client);
Result<void> save_tokens(const Client& client, const Tokens& tokens);
Result<Tokens> read_token_answer(const Json& body, const std::string& client_id, const std::string& fallback_refresh);
void delete_sign_in(const Client& client);
// The cache is per data folder and credential name.
void forget_cached_tokens(const std::filesystem::path& data_dir, std::string_view credential);
void expire_cached_tokens(const Client& client);
bool has_sign_in(const Client& client);

Result<DeviceCode> start_device_sign_in(const Client& client, const std::vector<std::string>& scopes);
// Polls until signed in (stored under the client's credential), declined,
// expired or cancelled ("cancelled", within 200 ms).
Result<TokenInfo> finish_device_sign_in(const Client& client, const DeviceCode& code,
                                        const core::blocking::CancelToken& cancel);
Result<TokenInfo> validate(const Client& client, const std::string& access_token);
Result<TokenInfo> valid_tokens(const Client& client);
std::string permission_status(const TokenInfo& info, const std::vector<std::string>& required);
// https on Twitch's site only, no user name or password; then the browser.
Result<void> open_consent_page(const std::string& address);
void revoke(const Client& client);

}  // namespace auth
}  // namespace twitch
