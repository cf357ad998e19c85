// Addresses the network layer reads: ws:// and wss:// URLs for the client,
// and the request target ("/path?query") the server routes on. Pure
// functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/error.hpp"

namespace net {

// Where a WebSocket client connects.
struct WsTarget {
  bool secure = false;     // wss://
  std::string host;        // a name or an address; IPv6 without brackets
  std::uint16_t port = 0;  // 80 for ws://, 443 for wss:// when the URL has none
  std::string resource = "/";  // path and query, as sent in the request line
  bool operator==(const WsTarget&) const = default;
};

// "ws://host[:port][/path][?query]" or "wss://…". A fragment is dropped;
// user information, other schemes and port 0 are refused.
Result<WsTarget> parse_ws_url(std::string_view url);

// The Host header for `target`: brackets around an IPv6 address, the port
// left out when it is the scheme's default.
std::string host_header(const WsTarget& target);

// A request target in origin form, percent-decoded.
struct RequestTarget {
  std::string path;                                         // "/a b" for "/a%20b"
  std::vector<std::pair<std::string, std::string>> query;  // in order; "k" alone gives {"k", ""}
};

// Fails (invalid_url) for anything but "/path[?query]".
Result<RequestTarget> parse_request_target(std::string_view target);

}  // namespace net
