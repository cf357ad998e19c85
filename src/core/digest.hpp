// Message digests and base64 for protocol handshakes and file checks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace core::digest {

std::array<std::uint8_t, 20> sha1(std::string_view bytes);
std::array<std::uint8_t, 32> sha256(std::string_view bytes);

// Standard base64 with padding.
std::string base64(std::string_view bytes);
template <std::size_t N>
std::string base64(const std::array<std::uint8_t, N>& bytes) {
  return base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), N));
}

}  // namespace core::digest
