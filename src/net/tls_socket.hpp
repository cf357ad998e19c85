// A blocking TLS connection over TCP for line protocols (chat over IRC):
// connect with a deadline, then reads that wait at most the read time-out and
// writes bounded by the write time-out, on the caller's thread. The server's
// certificate is checked against the system's store and the host name (for
// connections tests map to loopback also against their test CA; see
// net/test_hosts.hpp); there is no way to switch that off. Writes never raise
// SIGPIPE. One thread at a time per socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace net {

struct TlsSocketOptions {
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  std::chrono::milliseconds read_timeout = std::chrono::seconds(1);
  std::chrono::milliseconds write_timeout = std::chrono::seconds(5);
};

// Which step of `TlsSocket::connect` failed; callers word it.
struct TlsConnectError {
  enum class Step {
    resolve,            // the name lookup failed
    no_address,         // it gave no address
    connect,            // TCP connect failed or timed out
    read_timeout,       // the read time-out could not be set
    write_timeout,      // the write time-out could not be set
    server_name,        // the host is no valid TLS server name
    setup,              // the TLS client could not be made
    handshake,          // the handshake failed, the certificate check included
  };
  Step step = Step::connect;
  std::string detail;
};

class TlsSocket {
 public:
  // Resolves `host` (only the first address is used), connects, sets the
  // time-outs and runs the TLS handshake with `host` as server name.
  static std::expected<std::unique_ptr<TlsSocket>, TlsConnectError> connect(const std::string& host,
                                                                            std::uint16_t port,
                                                                            const TlsSocketOptions& options = {});
  ~TlsSocket();
  TlsSocket(const TlsSocket&) = delete;
  TlsSocket& operator=(const TlsSocket&) = delete;

  enum class ReadStatus { data, timeout, closed, error };
  struct Read {
    ReadStatus status = ReadStatus::error;
    std::size_t bytes = 0;
  };
  // Waits at most the read time-out for bytes; `closed` at the end of the
  // stream.
  Read read(std::span<char> buffer);
  // All bytes, or false.
  bool write_all(std::string_view bytes);
  void close();

  struct Impl;

 private:
  explicit TlsSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace net
