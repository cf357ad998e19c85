#include "obs/ws.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/text.hpp"
#include "platform/system.hpp"

namespace obs::ws {

namespace {

constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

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

Error io_failure(int error_number) { return map_io_error(Error::from_errno(error_number)); }

void set_timeout(int fd, int option, std::chrono::nanoseconds timeout) {
  timeval tv{};
  if (timeout.count() > 0) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    tv.tv_sec = static_cast<time_t>(micros / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(micros % 1000000);
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
  }
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

Result<void> write_all(const Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_failure(errno));
    }
    if (n == 0) return std::unexpected(Error::io(IoKind::write_zero, "failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// One TCP connect bounded by `timeout`; the socket is blocking afterwards.
Result<Socket> connect_one(const addrinfo& address, std::chrono::nanoseconds timeout) {
  Socket socket(::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol));
  if (!socket.valid()) return std::unexpected(Error::from_errno(errno));
  const int flags = ::fcntl(socket.fd(), F_GETFL);
  ::fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK);
  if (::connect(socket.fd(), address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(Error::from_errno(errno));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::unexpected(Error::from_errno(ETIMEDOUT));
      pollfd p{socket.fd(), POLLOUT, 0};
      const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return std::unexpected(Error::from_errno(errno));
      if (r == 0) continue;
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length);
      if (error != 0) return std::unexpected(Error::from_errno(error));
      break;
    }
  }
  ::fcntl(socket.fd(), F_SETFL, flags & ~O_NONBLOCK);
  return socket;
}

}  // namespace

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Socket::shutdown_both() const {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void Socket::set_receive_timeout(std::chrono::nanoseconds timeout) const { set_timeout(fd_, SO_RCVTIMEO, timeout); }

Error map_io_error(const Error& io_error) {
  if (io_error.kind() == Error::Kind::Io && io_error.io_kind() == IoKind::timed_out) return Error::timeout();
  return io_error;
}

Result<Endpoint> parse_url(std::string_view address) {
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

std::string host_value(const Endpoint& endpoint) {
  if (endpoint.host.find(':') != std::string::npos) return fmt::format("[{}]:{}", endpoint.host, endpoint.port);
  return fmt::format("{}:{}", endpoint.host, endpoint.port);
}

std::string accept_value(std::string_view key) {
  std::string text(key);
  text += kGuid;
  return core::digest::base64(core::digest::sha1(text));
}

Result<void> Reader::fill() {
  if (start_ == end_) start_ = end_ = 0;
  for (;;) {
    if (deadline_) {
      const auto left = *deadline_ - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return std::unexpected(Error::timeout());
      set_timeout(socket_.fd(), SO_RCVTIMEO, left);
    }
    const ssize_t n = ::recv(socket_.fd(), buffer_.data() + end_, buffer_.size() - end_, 0);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      return {};
    }
    if (n == 0) return std::unexpected(Error::io(IoKind::unexpected_eof, "unexpected end of file"));
    if (errno == EINTR) continue;
    return std::unexpected(io_failure(errno));
  }
}

Result<void> Reader::read_exact(char* out, std::size_t n) {
  while (n > 0) {
    if (start_ == end_) {
      if (auto r = fill(); !r) return r;
    }
    const std::size_t take = std::min(n, end_ - start_);
    std::memcpy(out, buffer_.data() + start_, take);
    start_ += take;
    out += take;
    n -= take;
  }
  return {};
}

Result<std::string> Reader::read_line(std::size_t budget) {
  std::string line;
  for (;;) {
    if (start_ == end_) {
      auto r = fill();
      if (!r) {
        if (r.error().kind() == Error::Kind::Io && r.error().io_kind() == IoKind::unexpected_eof) break;
        return std::unexpected(r.error());
      }
    }
    const char* begin = buffer_.data() + start_;
    const char* stop = buffer_.data() + end_;
    const char* lf = static_cast<const char*>(std::memchr(begin, '\n', static_cast<std::size_t>(stop - begin)));
    const char* until = lf != nullptr ? lf + 1 : stop;
    line.append(begin, until);
    start_ += static_cast<std::size_t>(until - begin);
    if (lf != nullptr || line.size() > budget) break;
  }
  if (!core::text::is_valid_utf8(line)) {
    return std::unexpected(Error::io(IoKind::invalid_data, "stream did not contain valid UTF-8"));
  }
  return line;
}

Result<Message> Reader::read_message() {
  for (;;) {
    unsigned char head[2];
    if (auto r = read_exact(reinterpret_cast<char*>(head), 2); !r) return std::unexpected(r.error());
    if ((head[0] & 0x70) != 0) return std::unexpected(Error::protocol("reserved bits set without a negotiated extension"));
    const bool final = (head[0] & 0x80) != 0;
    const std::uint8_t opcode = head[0] & 0x0F;
    const bool masked = (head[1] & 0x80) != 0;
    std::uint64_t length = head[1] & 0x7F;
    if (length == 126) {
      unsigned char ext[2];
      if (auto r = read_exact(reinterpret_cast<char*>(ext), 2); !r) return std::unexpected(r.error());
      length = (std::uint64_t{ext[0]} << 8) | ext[1];
    } else if (length == 127) {
      unsigned char ext[8];
      if (auto r = read_exact(reinterpret_cast<char*>(ext), 8); !r) return std::unexpected(r.error());
      length = 0;
      for (unsigned char b : ext) length = (length << 8) | b;
    }
    if (opcode >= 8 && (!final || length >= 126)) return std::unexpected(Error::protocol("invalid control frame"));
    if (length > max_message_bytes) return std::unexpected(Error::protocol("message too large"));
    if (opcode == 0 && partial_ && partial_->second.size() + length > max_message_bytes) {
      return std::unexpected(Error::protocol("message too large"));
    }
    unsigned char mask[4] = {0, 0, 0, 0};
    if (masked) {
      if (auto r = read_exact(reinterpret_cast<char*>(mask), 4); !r) return std::unexpected(r.error());
    }
    // Grow with what arrives, so a frame that only claims a huge length
    // costs nothing until its bytes come.
    std::string payload;
    while (payload.size() < length) {
      const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length - payload.size(), 1 << 20));
      const std::size_t old = payload.size();
      payload.resize(old + chunk);
      if (auto r = read_exact(payload.data() + old, chunk); !r) return std::unexpected(r.error());
    }
    if (masked) {
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    }
    std::optional<std::pair<std::uint8_t, std::string>> finished;
    switch (opcode) {
      case 0:
        if (!partial_) return std::unexpected(Error::protocol("continuation frame without a message"));
        partial_->second += payload;
        if (final) finished = std::exchange(partial_, std::nullopt);
        break;
      case 1:
      case 2:
        if (partial_) return std::unexpected(Error::protocol("new data frame inside a fragmented message"));
        if (final) {
          finished.emplace(opcode, std::move(payload));
        } else {
          partial_.emplace(opcode, std::move(payload));
        }
        break;
      case 8: {
        Close close;
        if (payload.size() >= 2) {
          close.code = static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                                  static_cast<unsigned char>(payload[1]));
          close.reason = core::text::lossy_utf8(std::string_view(payload).substr(2));
        }
        return Message(std::move(close));
      }
      case 9: return Message(Ping{std::move(payload)});
      case 10: continue;
      default: return std::unexpected(Error::protocol(fmt::format("unknown opcode 0x{:x}", opcode)));
    }
    if (!finished) continue;
    if (finished->first == 2) return Message(Binary{});
    if (!core::text::is_valid_utf8(finished->second)) return std::unexpected(Error::protocol("text frame is not UTF-8"));
    return Message(Text{std::move(finished->second)});
  }
}

Result<void> write_frame(const Socket& writer, std::uint8_t opcode, std::string_view payload) {
  std::string frame;
  frame.reserve(payload.size() + 14);
  frame.push_back(static_cast<char>(0x80 | opcode));
  const std::uint64_t length = payload.size();
  if (length <= 125) {
    frame.push_back(static_cast<char>(0x80 | length));
  } else if (length <= 65535) {
    frame.push_back(static_cast<char>(0xFE));
    frame.push_back(static_cast<char>((length >> 8) & 0xFF));
    frame.push_back(static_cast<char>(length & 0xFF));
  } else {
    frame.push_back(static_cast<char>(0xFF));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xFF));
  }
  unsigned char mask[4];
  platform::system::random_bytes(mask);
  frame.append(reinterpret_cast<const char*>(mask), 4);
  const std::size_t at = frame.size();
  frame.append(payload);
  for (std::size_t i = 0; i < payload.size(); ++i) frame[at + i] = static_cast<char>(frame[at + i] ^ mask[i % 4]);
  return write_all(writer, frame);
}

Result<Connection> connect(const Endpoint& endpoint, std::chrono::nanoseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(endpoint.port);
  const int resolved = ::getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found);
  if (resolved != 0) {
    if (resolved == EAI_SYSTEM) return std::unexpected(io_failure(errno));
    return std::unexpected(Error::io(IoKind::other, ::gai_strerror(resolved)));
  }
  std::optional<Error> last;
  Socket socket;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    auto attempt = connect_one(*a, timeout);
    if (attempt) {
      socket = std::move(*attempt);
      break;
    }
    last = attempt.error();
  }
  ::freeaddrinfo(found);
  if (!socket.valid()) {
    if (!last) return std::unexpected(Error::invalid_url(fmt::format("{} did not resolve", endpoint.host)));
    return std::unexpected(*last);
  }
  const int one = 1;
  if (::setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    return std::unexpected(io_failure(errno));
  }
  set_timeout(socket.fd(), SO_RCVTIMEO, timeout);
  set_timeout(socket.fd(), SO_SNDTIMEO, timeout);

  unsigned char raw[16];
  platform::system::random_bytes(raw);
  const std::string key = core::digest::base64(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));

  Socket writer(::fcntl(socket.fd(), F_DUPFD_CLOEXEC, 0));
  if (!writer.valid()) return std::unexpected(io_failure(errno));
  const std::string request = fmt::format(
      "GET {} HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {}\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: {}\r\n\r\n",
      endpoint.path, host_value(endpoint), key, subprotocol);
  if (auto sent = write_all(writer, request); !sent) return std::unexpected(sent.error());

  Reader reader(std::move(socket));
  reader.set_deadline(std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
  std::size_t total = 0;
  std::optional<std::string> status;
  std::vector<std::pair<std::string, std::string>> headers;
  for (;;) {
    auto line = reader.read_line(max_head_bytes - std::min(total, max_head_bytes));
    if (!line) return std::unexpected(map_io_error(line.error()));
    if (line->empty()) return std::unexpected(Error::handshake("connection closed during upgrade"));
    total += line->size();
    if (total > max_head_bytes) return std::unexpected(Error::handshake("upgrade response headers too large"));
    std::string_view text(*line);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    if (text.empty()) {
      if (status) break;
      continue;
    }
    if (!status) {
      status = std::string(text);
      continue;
    }
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) continue;
    headers.emplace_back(ascii_lower(trim(text.substr(0, colon))), std::string(trim(text.substr(colon + 1))));
  }
  auto header = [&](std::string_view name) -> const std::string* {
    for (const auto& [key_name, value] : headers) {
      if (key_name == name) return &value;
    }
    return nullptr;
  };
  {
    std::string_view s(*status);
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    const auto first_end = s.find_first_of(" \t");
    std::string_view second;
    if (first_end != std::string_view::npos) {
      std::string_view after = s.substr(first_end);
      while (!after.empty() && is_space(after.front())) after.remove_prefix(1);
      second = after.substr(0, after.find_first_of(" \t"));
    }
    if (second != "101") {
      return std::unexpected(Error::handshake(fmt::format("server answered \"{}\" instead of 101", *status)));
    }
  }
  if (const std::string* accept = header("sec-websocket-accept"); accept == nullptr || *accept != accept_value(key)) {
    return std::unexpected(Error::handshake("bad Sec-WebSocket-Accept"));
  }
  if (const std::string* upgrade = header("upgrade"); upgrade == nullptr || ascii_lower(*upgrade) != "websocket") {
    return std::unexpected(Error::handshake("missing Upgrade: websocket"));
  }
  if (const std::string* chosen = header("sec-websocket-protocol"); chosen != nullptr && *chosen != subprotocol) {
    return std::unexpected(Error::handshake(fmt::format("server selected subprotocol {}", *chosen)));
  }
  return Connection{std::move(reader), std::move(writer)};
}

}  // namespace obs::ws
