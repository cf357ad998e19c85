// The client side of a WebSocket connection to the OBS WebSocket server:
// plain ws:// over TCP, subprotocol "obswebsocket.json", no extensions.
//
// A connection is two handles of one TCP socket: the reader (owned by one
// thread at a time) and the writer (which the session guards with its own
// lock; nothing here locks).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "obs/error.hpp"

namespace obs::ws {

template <class T>
using Result = std::expected<T, Error>;

inline constexpr std::string_view subprotocol = "obswebsocket.json";
inline constexpr std::size_t max_head_bytes = 16384;
inline constexpr std::uint64_t max_message_bytes = 134217728;

struct Endpoint {
  std::string host;  // IPv6 literals without brackets
  std::uint16_t port = 4455;
  std::string path = "/";
  bool operator==(const Endpoint&) const = default;
};

Result<Endpoint> parse_url(std::string_view address);

// The Host header value: brackets around an IPv6 host, the port always written.
std::string host_value(const Endpoint& endpoint);

// The Sec-WebSocket-Accept value expected for `key`.
std::string accept_value(std::string_view key);

// One owned socket handle; closed when dropped.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Shuts the connection down both ways; blocked reads on any handle end.
  void shutdown_both() const;
  // Sets the receive time-out; zero waits without limit.
  void set_receive_timeout(std::chrono::nanoseconds timeout) const;

 private:
  int fd_ = -1;
};

struct Text {
  std::string text;
};
struct Binary {};
struct Ping {
  std::string payload;
};
struct Close {
  std::optional<std::uint16_t> code;
  std::string reason;
};
using Message = std::variant<Text, Binary, Ping, Close>;

class Reader {
 public:
  explicit Reader(Socket socket) : socket_(std::move(socket)) {}
  Result<Message> read_message();
  const Socket& socket() const { return socket_; }
  // While set, no read waits past this moment (the whole handshake shares
  // one time-out, so a server that trickles bytes cannot stretch it).
  void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) { deadline_ = deadline; }
  // Reads one line of the upgrade head, LF included; empty at end of stream.
  // `budget` bounds how many bytes may be taken.
  Result<std::string> read_line(std::size_t budget);

 private:
  Result<void> fill();
  Result<void> read_exact(char* out, std::size_t n);

  Socket socket_;
  std::vector<char> buffer_ = std::vector<char>(8192);
  std::size_t start_ = 0, end_ = 0;
  std::optional<std::pair<std::uint8_t, std::string>> partial_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

struct Connection {
  Reader reader;
  Socket writer;
};

// Resolves, connects (each attempt bounded by `timeout`, which is also the
// socket's receive and send time-out) and upgrades.
Result<Connection> connect(const Endpoint& endpoint, std::chrono::nanoseconds timeout);

// Sends one masked, final frame.
Result<void> write_frame(const Socket& writer, std::uint8_t opcode, std::string_view payload);

// Timeouts become `Timeout`, everything else `Io`.
Error map_io_error(const Error& io_error);

}  // namespace obs::ws
