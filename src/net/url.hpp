// Addresses the network layer reads: ws:// and wss:// URLs for the client,
// and the request target ("/path?query") the server routes on. Pure
// functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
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

// An absolute URL as a browser reads it (the WHATWG URL Standard's parts
// that matter here): spaces and control characters around it and tabs and
// line breaks inside it are dropped, the scheme and the host are lower
// case, a backslash counts as a slash in http(s) and ws(s) URLs, and their
// default port is dropped.
struct Url {
  std::string scheme;                   // "https"
  std::string user;                     // percent-encoded, as written
  std::string password;
  bool has_host = false;
  std::string host;                     // "example.com", "127.0.0.1", "[::1]"
  std::optional<std::uint16_t> port;    // none: absent or the scheme's default
  std::string path;                     // percent-encoded; "/" at least for http(s)
  std::optional<std::string> query;     // without "?"; "" for a bare "?"
  std::optional<std::string> fragment;  // without "#"; "" for a bare "#"

  // The URL written out again.
  std::string href() const;
  bool operator==(const Url&) const = default;
};

// Fails (invalid_url) for a text that is no absolute URL.
Result<Url> parse_url(std::string_view text);

// application/x-www-form-urlencoded: "a=1&b=x+y" into its pairs, "+" as a
// space, percent escapes decoded (a bad escape stays as written). Empty
// pieces are skipped; a piece without "=" is a name with an empty value.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text);

// The same form written out: letters, digits and "*-._" stay, a space
// becomes "+", every other byte "%XX".
std::string form_encode(std::string_view text);
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace net
