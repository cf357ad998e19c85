// The Twitch API client's request core: the client value for one stored
// sign-in, and the one request operation every Twitch conversation goes
// through (sign-in requests, token validation, Helix). It never waits,
// retries or refreshes by itself. Requests run on the caller's thread,
// bounded to 10 seconds and 1 MiB of answer, never following a redirect.
// Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace twitch {

using Json = nlohmann::json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// A failure: one sentence, and the HTTP status when it came from an answer.
struct Error {
  std::string message;
  std::optional<std::uint16_t> status;
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

struct Answer {
  std::optional<std::uint64_t> ratelimit_reset;
  Json body;  // null when empty, white space or not JSON
  std::uint16_t status = 0;
};

struct NoBody {};
using Body = std::variant<NoBody, Pairs, Json>;  // none, a form, JSON

struct Client {
  std::filesystem::path data_dir;  // where the credential store lives
  std::string credential;          // e.g. "twitch_token"
  std::string client_id;
  std::string oauth_base = "https://id.twitch.tv";
  std::string helix_base = "https://api.twitch.tv/helix";

  // The client id: `configured` trimmed when not empty, else the Twitch
  // identifier of the clients file, else empty. Never fails.
  static Client make(const std::filesystem::path& data_dir, std::string credential, std::string_view configured);

  // One GET or POST to an address under `oauth_base` or `helix_base`
  // (followed by "/" or "?"); the caller's headers as given.
  Result<Answer> send_request(std::string_view method, const std::string& address, const Pairs& headers,
                              const Body& body) const;
  // A form POST to `oauth_base` + `path`.
  Result<Answer> post_form(std::string_view path, const Pairs& pairs) const;
};

// The failure for an answer that is not a success: Twitch's `message`
// (control characters as spaces, at most 300 characters, trimmed), else
// "Twitch answered HTTP <status>.".
Error api_error(const Answer& answer);

// A JSON string member of 1 to `limit` bytes of clean text, or none.
std::optional<std::string> string_field(const Json& body, std::string_view key, std::size_t limit);

// No character below U+0020 and none from U+007F to U+009F.
bool is_clean(std::string_view text);

}  // namespace twitch
