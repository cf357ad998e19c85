#include "net/test_hosts.hpp"

#include <cstdlib>

#include <boost/asio/ip/address.hpp>

namespace net::test_hosts {
namespace {

std::optional<std::uint16_t> port_of(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

bool is_loopback(const std::string& text) {
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(text, ec);
  return !ec && address.is_loopback();
}

}  // namespace

std::optional<Mapped> lookup(std::string_view host, std::uint16_t port) {
  const char* list = std::getenv("KIVO_TEST_CONNECT_TO");
  if (list == nullptr) return std::nullopt;
  std::string_view rest = list;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view entry = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // host:port:address:port, the address possibly in brackets.
    const std::size_t first = entry.find(':');
    if (first == std::string_view::npos) continue;
    const std::size_t second = entry.find(':', first + 1);
    const std::size_t last = entry.rfind(':');
    if (second == std::string_view::npos || last <= second) continue;
    if (entry.substr(0, first) != host || port_of(entry.substr(first + 1, second - first - 1)) != port) continue;
    std::string address(entry.substr(second + 1, last - second - 1));
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
    const auto target_port = port_of(entry.substr(last + 1));
    if (!target_port || !is_loopback(address)) continue;
    Mapped mapped{address, *target_port, std::nullopt, std::string(entry)};
    if (const char* ca = std::getenv("KIVO_TEST_CA"); ca != nullptr && *ca != '\0') mapped.ca_file = ca;
    return mapped;
  }
  return std::nullopt;
}

}  // namespace net::test_hosts
