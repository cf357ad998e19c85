#include "net/error.hpp"

namespace net {

Error Error::io(std::error_code code) { return {Kind::io, code.message(), code}; }

std::string Error::display() const {
  switch (kind_) {
    case Kind::invalid_url: return "invalid URL: " + text_;
    case Kind::tls: return "TLS: " + text_;
    case Kind::handshake: return "handshake failed: " + text_;
    case Kind::protocol: return "protocol error: " + text_;
    case Kind::io:
    case Kind::timeout:
    case Kind::cancelled:
    case Kind::closed: return text_;
  }
  return text_;
}

}  // namespace net
