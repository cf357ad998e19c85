// Where tests send connections to internet services instead: the
// environment's KIVO_TEST_CONNECT_TO ("host:port:127.0.0.1:port", several
// joined by commas, curl's connect-to form) maps a service's host and port
// to a loopback address, and KIVO_TEST_CA names a PEM file of certificates
// trusted on those mapped connections only. Addresses, server names,
// certificate names and allow-lists stay as shipped; a mapping to anything
// but a loopback address is ignored, and verification is never switched off.
// Read afresh at every call; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace net::test_hosts {

struct Mapped {
  std::string address;  // "127.0.0.1" or "::1"
  std::uint16_t port = 0;
  std::optional<std::filesystem::path> ca_file;  // KIVO_TEST_CA when set
  std::string entry;  // the matching entry as written, for curl
};

// The mapping of `host`:`port`, or none (the real service).
std::optional<Mapped> lookup(std::string_view host, std::uint16_t port);

}  // namespace net::test_hosts
