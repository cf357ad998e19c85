#include "relay/socket.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace relay {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

timeval to_timeval(std::chrono::nanoseconds d) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  if (ms > 4294967295LL) ms = 4294967295LL;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return tv;
}

}  // namespace

Socket& Socket::operator=(Socket&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void Socket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<std::size_t, std::error_code> Socket::receive(char* buffer, std::size_t size) {
  if (size > 2147483647u) size = 2147483647u;
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return std::unexpected(last_error());
  }
}

std::error_code Socket::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code Socket::set_blocking(bool blocking) {
  const int flags = ::fcntl(fd_, F_GETFL, 0);
  if (flags < 0) return last_error();
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (wanted != flags && ::fcntl(fd_, F_SETFL, wanted) < 0) return last_error();
  return {};
}

std::error_code Socket::set_timeouts(std::chrono::nanoseconds write, std::chrono::nanoseconds read) {
  if (write.count() <= 0 || read.count() <= 0) return std::make_error_code(std::errc::invalid_argument);
  const timeval r = to_timeval(read);
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) != 0) return last_error();
  const timeval w = to_timeval(write);
  if (::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &w, sizeof w) != 0) return last_error();
  return {};
}

void Socket::set_nodelay() {
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void Socket::shutdown_both() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool is_timeout(std::error_code ec) {
  return ec.category() == std::system_category() &&
         (ec.value() == EAGAIN || ec.value() == EWOULDBLOCK || ec.value() == ETIMEDOUT);
}

std::string error_text(std::error_code ec) {
  if (ec == std::errc::invalid_argument) return "cannot set a 0 duration timeout";
  if (is_timeout(ec)) return "timed out";
  return std::strerror(ec.value());
}

std::expected<Socket, std::error_code> bind_listener(const SocketAddress& address) {
  Socket s(::socket(address.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.is_open()) return std::unexpected(last_error());
  int one = 1;
  ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (address.v6) ::setsockopt(s.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  socklen_t length = 0;
  const sockaddr_storage storage = address.to_sockaddr(length);
  if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&storage), length) != 0) return std::unexpected(last_error());
  if (::listen(s.fd(), 128) != 0) return std::unexpected(last_error());
  return s;
}

std::expected<SocketAddress, std::error_code> local_address(const Socket& socket) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
    return std::unexpected(last_error());
  auto address = SocketAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&storage), length);
  if (!address) return std::unexpected(std::make_error_code(std::errc::address_family_not_supported));
  return *address;
}

std::expected<std::pair<Socket, SocketAddress>, std::error_code> accept_one(const Socket& listener) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  const int fd = ::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&storage), &length, SOCK_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  Socket s(fd);
  auto address = SocketAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&storage), length);
  return std::pair<Socket, SocketAddress>(std::move(s), address.value_or(SocketAddress{}));
}

void name_this_thread(std::string_view name) {
  const std::string cut(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace relay
