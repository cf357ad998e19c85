// Outgoing connections of the destination outputs: resolving, connecting
// within a deadline, TLS for rtmps (OpenSSL, TLS 1.2 and 1.3, the server's
// certificate always checked against the system's CA store and the host name
// or address), the client side of the RTMP handshake, and reads and writes
// under the socket's time-outs. Messages are plain sentences.
//
// A `Transport` belongs to one output thread. The TLS configuration is one
// shared, read-only value.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "relay/shared.hpp"
#include "relay/socket.hpp"
#include "relay/target.hpp"

namespace relay::net {

struct IoError {
  bool timeout = false;  // would-block or timed out
  std::string text;
};

class Transport {
 public:
  Transport() = default;
  Transport(Transport&&) noexcept = default;
  Transport& operator=(Transport&&) noexcept = default;
  ~Transport();

  // Bytes read (0 at the end of the stream), or the error.
  std::expected<std::size_t, IoError> read(char* buffer, std::size_t size);
  std::optional<IoError> write_all(std::string_view bytes);
  // TLS close-notify (errors ignored), then shut the socket down.
  void close_gracefully();

  Socket& socket() { return socket_; }
  bool secure() const { return ssl_ != nullptr; }

 private:
  friend core::Result<Transport> connect(const Target& target, Clock::time_point deadline);
  struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };
  Socket socket_;
  std::unique_ptr<SSL, SslFree> ssl_;
};

// Resolves and connects before `deadline`, then runs TLS for a secure target.
core::Result<Transport> connect(const Target& target, Clock::time_point deadline);

// The client side of the RTMP handshake; the bytes the server sent after it.
core::Result<std::string> rtmp_handshake(Transport& transport, const std::atomic<bool>& stop,
                                         Clock::time_point deadline);

// For tests only: CA certificates (PEM) trusted besides the system's store
// by every later TLS connection; an empty path trusts the system's alone.
core::Status trust_test_ca(const std::filesystem::path& pem_file);

}  // namespace relay::net
