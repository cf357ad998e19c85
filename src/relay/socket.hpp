// The few POSIX socket operations the relay needs, with errors as the
// system's sentence. A `Socket` owns one descriptor; any thread may shut a
// registered duplicate down to end a blocked call (the relay stop).
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "relay/address.hpp"

namespace relay {

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void close();

  // Receives what is there (0 at the end of the stream); a time-out or
  // would-block is an error with that code.
  std::expected<std::size_t, std::error_code> receive(char* buffer, std::size_t size);
  // Sends every byte (never raising SIGPIPE).
  std::error_code send_all(std::string_view bytes);

  std::error_code set_blocking(bool blocking);
  // Whole milliseconds, a part of one counting as one; zero is refused.
  std::error_code set_timeouts(std::chrono::nanoseconds write, std::chrono::nanoseconds read);
  void set_nodelay();
  void shutdown_both();

 private:
  int fd_ = -1;
};

// True for would-block and timed-out errors.
bool is_timeout(std::error_code ec);
// The system's sentence for an error.
std::string error_text(std::error_code ec);

// A listening TCP socket (backlog 128, address reuse, non-blocking after
// `bind_listener`); the error is the system's.
std::expected<Socket, std::error_code> bind_listener(const SocketAddress& address);
std::expected<SocketAddress, std::error_code> local_address(const Socket& socket);
// One waiting connection, or would_block.
std::expected<std::pair<Socket, SocketAddress>, std::error_code> accept_one(const Socket& listener);

// Names the calling thread (15 bytes at most are kept).
void name_this_thread(std::string_view name);

}  // namespace relay
