#include "obs/address.hpp"

#include <optional>

#include <fmt/format.h>

#include "core/text.hpp"

namespace obs::address {

namespace {

using core::text::ascii_lower;
using core::text::trim;

std::optional<std::uint16_t> read_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::expected<Endpoint, Error> parse_url(std::string_view address) {
  std::string_view rest = trim(address);
  if (const auto at = rest.find("://"); at != std::string_view::npos) {
    const std::string_view scheme = rest.substr(0, at);
    const std::string lower = ascii_lower(scheme);
    if (lower == "wss") return std::unexpected(Error::invalid_url("wss:// is not supported; obs-websocket serves plain ws://"));
    if (lower != "ws") return std::unexpected(Error::invalid_url(fmt::format("unsupported scheme {}://", scheme)));
    rest.remove_prefix(at + 3);
  }
  Endpoint endpoint;
  std::string_view authority = rest;
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
    authority = rest.substr(0, slash);
    endpoint.path = std::string(rest.substr(slash));
  }
  if (authority.find('@') != std::string_view::npos) {
    return std::unexpected(Error::invalid_url("credentials in the URL are not supported"));
  }
  std::optional<std::string_view> port_text;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(Error::invalid_url("unterminated IPv6 address"));
    endpoint.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected(Error::invalid_url("bad port"));
      port_text = after.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    endpoint.host = std::string(authority.substr(0, colon));
    port_text = authority.substr(colon + 1);
  } else {
    endpoint.host = std::string(authority);
  }
  if (endpoint.host.empty()) return std::unexpected(Error::invalid_url("missing host"));
  if (port_text) {
    const auto port = read_port(*port_text);
    if (!port) return std::unexpected(Error::invalid_url(fmt::format("bad port {}", *port_text)));
    endpoint.port = *port;
  }
  return endpoint;
}

}  // namespace obs::address
