#include "net/tls_socket.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

#include "net/test_hosts.hpp"

namespace net {

namespace {

using Step = TlsConnectError::Step;

std::unexpected<TlsConnectError> failed(Step step, std::string detail = {}) {
  return std::unexpected(TlsConnectError{step, std::move(detail)});
}

// Socket reads and writes for OpenSSL that never raise SIGPIPE.
int bio_write(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::send(static_cast<int>(BIO_get_fd(bio, nullptr)), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

BIO_METHOD* quiet_socket_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "kivo socket");
    const BIO_METHOD* base = BIO_s_socket();
    BIO_meth_set_write(m, bio_write);
    BIO_meth_set_read(m, BIO_meth_get_read(base));
    BIO_meth_set_puts(m, BIO_meth_get_puts(base));
    BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
    BIO_meth_set_create(m, BIO_meth_get_create(base));
    BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
    return m;
  }();
  return method;
}

bool set_timeout(int fd, int option, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

// TCP connect within `limit`; the socket is blocking again afterwards.
bool connect_within(int fd, const sockaddr* address, socklen_t length, std::chrono::milliseconds limit) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  int rc = ::connect(fd, address, length);
  if (rc != 0 && errno != EINPROGRESS) return false;
  if (rc != 0) {
    pollfd p{fd, POLLOUT, 0};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      rc = ::poll(&p, 1, static_cast<int>(left.count()));
      if (rc > 0) break;
      if (rc < 0 && errno != EINTR) return false;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return false;
  }
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

bool valid_server_name(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  if (!ec) return false;  // an address is no server name
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string openssl_error() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return {};
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

struct TlsSocket::Impl {
  int fd = -1;
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  ~Impl() {
    if (ssl) SSL_free(ssl);
    if (context) SSL_CTX_free(context);
    if (fd >= 0) ::close(fd);
  }
};

TlsSocket::TlsSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsSocket::~TlsSocket() = default;

std::expected<std::unique_ptr<TlsSocket>, TlsConnectError> TlsSocket::connect(const std::string& host,
                                                                             std::uint16_t port,
                                                                             const TlsSocketOptions& options) {
  const auto mapped = test_hosts::lookup(host, port);
  const std::string lookup_host = mapped ? mapped->address : host;
  const std::string lookup_port = std::to_string(mapped ? mapped->port : port);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(lookup_host.c_str(), lookup_port.c_str(), &hints, &found); rc != 0) {
    return failed(Step::resolve, ::gai_strerror(rc));
  }
  if (found == nullptr) return failed(Step::no_address);
  auto impl = std::make_unique<Impl>();
  impl->fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool connected = impl->fd >= 0 && connect_within(impl->fd, found->ai_addr, found->ai_addrlen, options.connect_timeout);
  ::freeaddrinfo(found);
  if (!connected) return failed(Step::connect, std::strerror(errno));
  if (!set_timeout(impl->fd, SO_RCVTIMEO, options.read_timeout)) return failed(Step::read_timeout);
  if (!set_timeout(impl->fd, SO_SNDTIMEO, options.write_timeout)) return failed(Step::write_timeout);
  if (!valid_server_name(host)) return failed(Step::server_name);

  impl->context = SSL_CTX_new(TLS_client_method());
  if (!impl->context) return failed(Step::setup, openssl_error());
  SSL_CTX_set_min_proto_version(impl->context, TLS1_2_VERSION);
  if (SSL_CTX_set_default_verify_paths(impl->context) != 1) return failed(Step::setup, openssl_error());
  if (mapped && mapped->ca_file) {
    if (SSL_CTX_load_verify_locations(impl->context, mapped->ca_file->c_str(), nullptr) != 1) {
      return failed(Step::setup, openssl_error());
    }
  }
  SSL_CTX_set_verify(impl->context, SSL_VERIFY_PEER, nullptr);
  impl->ssl = SSL_new(impl->context);
  if (!impl->ssl) return failed(Step::setup, openssl_error());
  BIO* bio = BIO_new(quiet_socket_method());
  if (!bio) return failed(Step::setup, openssl_error());
  BIO_set_fd(bio, impl->fd, BIO_NOCLOSE);
  SSL_set_bio(impl->ssl, bio, bio);
  if (SSL_set_tlsext_host_name(impl->ssl, host.c_str()) != 1) return failed(Step::server_name);
  X509_VERIFY_PARAM* param = SSL_get0_param(impl->ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) return failed(Step::server_name);
  // The handshake waits at most the connect time-out in all.
  const auto deadline = std::chrono::steady_clock::now() + options.connect_timeout;
  while (true) {
    ERR_clear_error();
    const int rc = SSL_connect(impl->ssl);
    if (rc == 1) break;
    const int why = SSL_get_error(impl->ssl, rc);
    if ((why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) && std::chrono::steady_clock::now() < deadline) {
      continue;
    }
    const long verify = SSL_get_verify_result(impl->ssl);
    if (verify != X509_V_OK) return failed(Step::handshake, X509_verify_cert_error_string(verify));
    return failed(Step::handshake, openssl_error());
  }
  return std::unique_ptr<TlsSocket>(new TlsSocket(std::move(impl)));
}

TlsSocket::Read TlsSocket::read(std::span<char> buffer) {
  if (!impl_->ssl) return {ReadStatus::closed, 0};
  ERR_clear_error();
  std::size_t got = 0;
  const int rc = SSL_read_ex(impl_->ssl, buffer.data(), buffer.size(), &got);
  if (rc == 1) return {ReadStatus::data, got};
  switch (SSL_get_error(impl_->ssl, rc)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE: return {ReadStatus::timeout, 0};
    case SSL_ERROR_ZERO_RETURN: return {ReadStatus::closed, 0};
    case SSL_ERROR_SYSCALL:
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {ReadStatus::timeout, 0};
      // A peer that closes without close_notify ends the stream too.
      if (ERR_peek_error() == 0) return {ReadStatus::closed, 0};
      return {ReadStatus::error, 0};
    case SSL_ERROR_SSL: {
      const unsigned long code = ERR_peek_error();
      ERR_clear_error();
      if (ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) return {ReadStatus::closed, 0};
      return {ReadStatus::error, 0};
    }
    default: return {ReadStatus::error, 0};
  }
}

bool TlsSocket::write_all(std::string_view bytes) {
  if (!impl_->ssl) return false;
  while (!bytes.empty()) {
    ERR_clear_error();
    std::size_t written = 0;
    const int rc = SSL_write_ex(impl_->ssl, bytes.data(), bytes.size(), &written);
    if (rc != 1) return false;  // a write time-out leaves the stream unusable
    bytes.remove_prefix(written);
  }
  return true;
}

void TlsSocket::close() {
  if (impl_->ssl) {
    SSL_shutdown(impl_->ssl);
    SSL_free(impl_->ssl);
    impl_->ssl = nullptr;
  }
  if (impl_->fd >= 0) {
    ::close(impl_->fd);
    impl_->fd = -1;
  }
}

}  // namespace net
