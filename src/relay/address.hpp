// IP socket addresses as the relay reads and shows them: "127.0.0.1:1935" and
// "[::1]:1935". Pure functions, any thread.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace relay {

struct SocketAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> ip{};  // the first 4 bytes for IPv4
  std::uint16_t port = 0;

  // "IP:port", an IPv6 address in brackets, in its standard short form.
  std::string to_string() const;
  // The IP alone, IPv6 without brackets.
  std::string ip_text() const;
  // Any 127.x.x.x, or ::1.
  bool is_loopback() const;
  // 0.0.0.0 or ::.
  bool is_unspecified() const;

  // For bind and connect; the length is written to `length`.
  sockaddr_storage to_sockaddr(socklen_t& length) const;
  static std::optional<SocketAddress> from_sockaddr(const sockaddr* address, socklen_t length);

  bool operator==(const SocketAddress&) const = default;
};

// Reads "a.b.c.d:port" or "[v6]:port" (no white space, no host names, port
// 0 to 65535 in decimal digits); nullopt for anything else.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

// True when `text` is an IPv6 address without brackets.
bool is_ipv6_literal(std::string_view text);
// True when `text` is a dotted IPv4 address.
bool is_ipv4_literal(std::string_view text);

}  // namespace relay
