// Redaction of OBS tool results: unless the user allows secrets, the value
// of every secret-looking member (keys, tokens, passwords) and the secret
// parts of URL strings (credentials before the host, token-like path
// segments, secret query and fragment parameters) become "[redacted]".
// Works in place on the JSON value; strings without "://" and members with
// ordinary names cost a scan only. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace obs_mcp::redact {

inline constexpr std::string_view kMarker = "[redacted]";

// Redacts the whole value in place.
void redact_value(nlohmann::json& value);

// True when a string anywhere in the value (member names aside) contains the
// marker.
bool contains_marker(const nlohmann::json& value);

// A secret member name ("key", "streamKey", "bearer_token", "Password"...).
bool is_secret_key(std::string_view name);
// The redacted text of a string that begins with a URL, or nullopt when it is
// no URL or nothing in it is secret (it then stays byte for byte).
std::optional<std::string> redact_url(std::string_view text);
// A query or fragment with secret parameter values replaced; whether it changed.
std::pair<std::string, bool> redact_query(std::string_view text);
// The segment, or the marker when it looks like a token.
std::string redact_segment(std::string_view segment);

}  // namespace obs_mcp::redact
