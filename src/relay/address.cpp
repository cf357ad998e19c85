#include "relay/address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace relay {
namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

bool is_ipv4_literal(std::string_view text) {
  if (text.empty() || text.size() > 15) return false;
  in_addr out{};
  const std::string copy(text);
  return ::inet_pton(AF_INET, copy.c_str(), &out) == 1;
}

bool is_ipv6_literal(std::string_view text) {
  if (text.empty() || text.size() > 45) return false;
  in6_addr out{};
  const std::string copy(text);
  return ::inet_pton(AF_INET6, copy.c_str(), &out) == 1;
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  SocketAddress out;
  if (text.starts_with("[")) {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    const std::string host(text.substr(1, close - 1));
    in6_addr a{};
    if (host.empty() || host.size() > 45 || ::inet_pton(AF_INET6, host.c_str(), &a) != 1) return std::nullopt;
    auto port = parse_port(text.substr(close + 2));
    if (!port) return std::nullopt;
    out.v6 = true;
    std::memcpy(out.ip.data(), &a, 16);
    out.port = *port;
    return out;
  }
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string host(text.substr(0, colon));
  in_addr a{};
  if (host.empty() || host.size() > 15 || ::inet_pton(AF_INET, host.c_str(), &a) != 1) return std::nullopt;
  auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  std::memcpy(out.ip.data(), &a, 4);
  out.port = *port;
  return out;
}

std::string SocketAddress::ip_text() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, ip.data(), buffer, sizeof buffer);
  return buffer;
}

std::string SocketAddress::to_string() const {
  return (v6 ? "[" + ip_text() + "]" : ip_text()) + ":" + std::to_string(port);
}

bool SocketAddress::is_loopback() const {
  if (!v6) return ip[0] == 127;
  for (int i = 0; i < 15; ++i)
    if (ip[i] != 0) return false;
  return ip[15] == 1;
}

bool SocketAddress::is_unspecified() const {
  const int n = v6 ? 16 : 4;
  for (int i = 0; i < n; ++i)
    if (ip[i] != 0) return false;
  return true;
}

sockaddr_storage SocketAddress::to_sockaddr(socklen_t& length) const {
  sockaddr_storage storage{};
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    std::memcpy(&a->sin6_addr, ip.data(), 16);
    length = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    std::memcpy(&a->sin_addr, ip.data(), 4);
    length = sizeof(sockaddr_in);
  }
  return storage;
}

std::optional<SocketAddress> SocketAddress::from_sockaddr(const sockaddr* address, socklen_t length) {
  SocketAddress out;
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(address);
    std::memcpy(out.ip.data(), &a->sin_addr, 4);
    out.port = ntohs(a->sin_port);
    return out;
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(address);
    out.v6 = true;
    std::memcpy(out.ip.data(), &a->sin6_addr, 16);
    out.port = ntohs(a->sin6_port);
    return out;
  }
  return std::nullopt;
}

}  // namespace relay
