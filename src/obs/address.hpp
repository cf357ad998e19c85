// Where the OBS WebSocket server is, read from the address as users type it:
// "127.0.0.1:4455", "localhost", "ws://host:port/path". obs-websocket
// serves plain ws:// only, so wss:// and other schemes are refused.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "obs/error.hpp"

namespace obs::address {

// The WebSocket subprotocol obs-websocket speaks with us.
inline constexpr std::string_view subprotocol = "obswebsocket.json";
// The largest message accepted from OBS (screenshots come as base64).
inline constexpr std::uint64_t max_message_bytes = 134217728;

struct Endpoint {
  std::string host;  // IPv6 literals without brackets
  std::uint16_t port = 4455;
  std::string path = "/";
  bool operator==(const Endpoint&) const = default;
};

std::expected<Endpoint, Error> parse_url(std::string_view address);

}  // namespace obs::address
