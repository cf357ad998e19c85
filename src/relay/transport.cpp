#include "relay/transport.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "relay/rtmp_wire.hpp"

namespace relay::net {
namespace {

struct CtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

std::mutex g_tls_mutex;
std::shared_ptr<SSL_CTX> g_tls;
std::filesystem::path g_test_ca;

core::Result<std::shared_ptr<SSL_CTX>> tls_config() {
  std::lock_guard lock(g_tls_mutex);
  if (g_tls) return g_tls;
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()), CtxFree{});
  if (!ctx) return core::fail("TLS: cannot create the TLS configuration");
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION);
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_default_verify_paths(ctx.get());
  if (!g_test_ca.empty() && SSL_CTX_load_verify_locations(ctx.get(), g_test_ca.c_str(), nullptr) != 1)
    return core::fail("TLS: cannot read " + g_test_ca.string());
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  g_tls = ctx;
  return ctx;
}

std::string openssl_error_text() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "the connection failed";
  char buffer[256] = {};
  ERR_error_string_n(e, buffer, sizeof buffer);
  // "error:0A000086:SSL routines::certificate verify failed" -> the reason alone
  std::string text(buffer);
  if (auto colon = text.rfind(':'); colon != std::string::npos) text = text.substr(colon + 1);
  return text;
}

bool is_dns_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok || ++label > 63) return false;
  }
  return label > 0;
}

std::chrono::nanoseconds left_until(Clock::time_point deadline) {
  return std::max<std::chrono::nanoseconds>(deadline - Clock::now(), std::chrono::nanoseconds(0));
}

}  // namespace

core::Status trust_test_ca(const std::filesystem::path& pem_file) {
  std::lock_guard lock(g_tls_mutex);
  g_test_ca = pem_file;
  g_tls.reset();
  return {};
}

Transport::~Transport() = default;

std::expected<std::size_t, IoError> Transport::read(char* buffer, std::size_t size) {
  if (!ssl_) {
    auto n = socket_.receive(buffer, size);
    if (n) return *n;
    if (n.error() == std::errc::not_connected) return 0;
    return std::unexpected(IoError{is_timeout(n.error()), error_text(n.error())});
  }
  const int want = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
  errno = 0;
  const int r = SSL_read(ssl_.get(), buffer, want);
  if (r > 0) return static_cast<std::size_t>(r);
  const int e = SSL_get_error(ssl_.get(), r);
  if (e == SSL_ERROR_ZERO_RETURN) return 0;
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
    ERR_clear_error();
    return std::unexpected(IoError{true, "timed out"});
  }
  if (e == SSL_ERROR_SYSCALL) {
    const int err = errno;
    ERR_clear_error();
    if (err == 0) return 0;
    if (err == EAGAIN || err == ETIMEDOUT) return std::unexpected(IoError{true, "timed out"});
    return std::unexpected(IoError{false, std::strerror(err)});
  }
  return std::unexpected(IoError{false, openssl_error_text()});
}

std::optional<IoError> Transport::write_all(std::string_view bytes) {
  if (!ssl_) {
    if (auto ec = socket_.send_all(bytes); ec) return IoError{is_timeout(ec), error_text(ec)};
    return std::nullopt;
  }
  while (!bytes.empty()) {
    const int n = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30));
    errno = 0;
    const int r = SSL_write(ssl_.get(), bytes.data(), n);
    if (r > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(r));
      continue;
    }
    const int e = SSL_get_error(ssl_.get(), r);
    const int err = errno;
    if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ || err == EAGAIN) {
      ERR_clear_error();
      return IoError{true, "timed out"};
    }
    if (e == SSL_ERROR_SYSCALL) {
      ERR_clear_error();
      return IoError{false, err ? std::strerror(err) : "the connection was closed"};
    }
    return IoError{false, openssl_error_text()};
  }
  return std::nullopt;
}

void Transport::close_gracefully() {
  if (ssl_) {
    SSL_shutdown(ssl_.get());
    ERR_clear_error();
  }
  socket_.shutdown_both();
}

core::Result<Transport> connect(const Target& target, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(target.port);
  if (const int rc = ::getaddrinfo(target.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return core::fail("cannot resolve " + target.host + ": " + (rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
  Socket connected;
  std::optional<std::string> last_error;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const auto left = left_until(deadline);
    if (left.count() == 0) break;
    Socket s(::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.is_open()) {
      last_error = std::strerror(errno);
      continue;
    }
    if (::connect(s.fd(), a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      last_error = std::strerror(errno);
      continue;
    }
    pollfd p{s.fd(), POLLOUT, 0};
    const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    int rc = 0;
    do {
      rc = ::poll(&p, 1, ms);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
      last_error = std::strerror(ETIMEDOUT);
      continue;
    }
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (rc < 0 || err != 0) {
      last_error = std::strerror(rc < 0 ? errno : err);
      continue;
    }
    connected = std::move(s);
    break;
  }
  if (!connected.is_open()) {
    if (!last_error) return core::fail("no address found for " + target.host);
    return core::fail("cannot connect to " + target.host + ":" + port + ": " + *last_error);
  }
  connected.set_nodelay();
  if (auto ec = connected.set_blocking(true); ec) return core::fail(error_text(ec));
  Transport t;
  if (!target.secure) {
    if (auto ec = connected.set_timeouts(std::chrono::seconds(10), std::chrono::milliseconds(250)); ec)
      return core::fail(error_text(ec));
    t.socket_ = std::move(connected);
    return t;
  }
  const auto read_limit = std::max<std::chrono::nanoseconds>(left_until(deadline), std::chrono::milliseconds(250));
  if (auto ec = connected.set_timeouts(std::chrono::seconds(10), read_limit); ec) return core::fail(error_text(ec));
  const bool dns = is_dns_name(target.host);
  const bool ip = !dns && (is_ipv4_literal(target.host) || is_ipv6_literal(target.host));
  if (!dns && !ip) return core::fail("invalid TLS server name " + target.host);
  auto ctx = tls_config();
  if (!ctx) return core::fail(ctx.error());
  t.ssl_.reset(SSL_new(ctx->get()));
  if (!t.ssl_) return core::fail("TLS: " + openssl_error_text());
  X509_VERIFY_PARAM* param = SSL_get0_param(t.ssl_.get());
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (dns) {
    if (SSL_set_tlsext_host_name(t.ssl_.get(), target.host.c_str()) != 1 ||
        X509_VERIFY_PARAM_set1_host(param, target.host.c_str(), target.host.size()) != 1)
      return core::fail("TLS: " + openssl_error_text());
  } else if (X509_VERIFY_PARAM_set1_ip_asc(param, target.host.c_str()) != 1) {
    return core::fail("TLS: " + openssl_error_text());
  }
  SSL_set_fd(t.ssl_.get(), connected.fd());
  t.socket_ = std::move(connected);
  for (;;) {
    errno = 0;
    const int r = SSL_connect(t.ssl_.get());
    if (r == 1) break;
    const int e = SSL_get_error(t.ssl_.get(), r);
    std::string why;
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE || (e == SSL_ERROR_SYSCALL && errno == EAGAIN)) {
      why = "timed out";
      ERR_clear_error();
    } else if (SSL_get_verify_result(t.ssl_.get()) != X509_V_OK) {
      why = std::string("certificate verify failed: ") +
            X509_verify_cert_error_string(SSL_get_verify_result(t.ssl_.get()));
      ERR_clear_error();
    } else if (e == SSL_ERROR_SYSCALL) {
      why = errno ? std::strerror(errno) : "the server closed the connection";
      ERR_clear_error();
    } else {
      why = openssl_error_text();
    }
    return core::fail("TLS handshake with " + target.host + " failed: " + why);
  }
  if (auto ec = t.socket_.set_timeouts(std::chrono::seconds(10), std::chrono::milliseconds(250)); ec)
    return core::fail(error_text(ec));
  return t;
}

core::Result<std::string> rtmp_handshake(Transport& transport, const std::atomic<bool>& stop,
                                         Clock::time_point deadline) {
  rtmp::Handshake handshake(rtmp::Handshake::Side::client);
  const std::string opening = handshake.opening();
  if (auto e = transport.write_all(opening)) return core::fail(e->text);
  char buffer[4096];
  for (;;) {
    auto n = transport.read(buffer, sizeof buffer);
    if (!n) {
      if (n.error().timeout) {
        if (stop.load()) return core::fail("relay stopped");
        if (Clock::now() > deadline) return core::fail("the server did not accept the stream within 10 s");
        continue;
      }
      return core::fail(n.error().text);
    }
    if (*n == 0) return core::fail("connection closed during the RTMP handshake");
    std::string reply;
    auto state = handshake.feed(std::string_view(buffer, *n), reply);
    if (!state) return core::fail("invalid RTMP handshake: " + state.error());
    if (!reply.empty()) {
      if (auto e = transport.write_all(reply)) return core::fail(e->text);
    }
    if (*state == rtmp::Handshake::State::done) return handshake.rest();
  }
}

}  // namespace relay::net
