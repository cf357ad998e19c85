// Destination addresses and key masking: a destination's server URL and
// stream key become a push target, and every stream key is kept out of what
// the relay writes. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "relay/config.hpp"

namespace relay {

struct Target {
  std::string host;  // ASCII lower-cased; IPv6 without brackets
  std::uint16_t port = 1935;
  bool secure = false;  // rtmps
  std::string app;

  bool operator==(const Target&) const = default;
};

struct ParsedTarget {
  Target target;
  std::string key;
};

// The example host of the missing-application sentence.
inline constexpr std::string_view kExampleIngestHost = "live.twitch.tv";

// The target and stream key of a destination's URL and key field (both as
// stored), or one sentence that shows the URL only through `mask_url`.
core::Result<ParsedTarget> parse_target(std::string_view url, std::string_view key);

// The URL up to its application followed by "/****" when more follows; "****"
// for a non-empty text without "://".
std::string mask_url(std::string_view url);

// Every ingest and stream key of the settings, longest first, no repeats.
std::vector<std::string> collect_secrets(const Config& config);

// Every occurrence of each non-empty key, in list order, becomes "****".
std::string mask_keys(std::string_view text, const std::vector<std::string>& keys);

// "rtmp://host/app", with ":port" when it is not the scheme's default and
// an IPv6 host in brackets.
std::string tc_url(const Target& target);

// Whether a server status code refuses the stream.
bool is_refusal_code(std::string_view code);

// Drops control characters and keeps at most 120 characters.
std::string clean_server_text(std::string_view text);

}  // namespace relay
