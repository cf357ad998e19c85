#include "support/tls_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

class Connection final : public TlsConnection {
 public:
  Connection(int fd, SSL* ssl, const std::atomic<bool>& stopping) : fd_(fd), ssl_(ssl), stopping_(stopping) {}
  ~Connection() override {
    SSL_free(ssl_);
    ::close(fd_);
  }

  // Waits for the handshake until `limit`.
  bool handshake(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline && !stopping_.load()) {
      ERR_clear_error();
      const int done = SSL_accept(ssl_);
      if (done == 1) return true;
      const int error = SSL_get_error(ssl_, done);
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE &&
          !(error == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK))) {
        return false;
      }
    }
    return false;
  }

  std::optional<std::string> read_line(std::chrono::milliseconds limit) override {
    const auto deadline = Clock::now() + limit;
    while (true) {
      if (const auto lf = pending_.find('\n'); lf != std::string::npos) {
        std::string line = pending_.substr(0, lf);
        pending_.erase(0, lf + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (!fill(deadline)) return std::nullopt;
    }
  }

  std::optional<std::string> read_exact(std::size_t n, std::chrono::milliseconds limit) override {
    const auto deadline = Clock::now() + limit;
    while (pending_.size() < n) {
      if (!fill(deadline)) return std::nullopt;
    }
    std::string out = pending_.substr(0, n);
    pending_.erase(0, n);
    return out;
  }

  bool write(std::string_view bytes) override {
    std::lock_guard lock(write_mutex_);
    while (!bytes.empty()) {
      const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void close() override {
    std::lock_guard lock(write_mutex_);
    if (closed_) return;
    closed_ = true;
    SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  // Reads more into `pending_`; false at the end, on failure or at the deadline.
  bool fill(Clock::time_point deadline) {
    char buffer[4096];
    while (Clock::now() < deadline && !stopping_.load()) {
      ERR_clear_error();
      const int n = SSL_read(ssl_, buffer, sizeof buffer);
      if (n > 0) {
        pending_.append(buffer, static_cast<std::size_t>(n));
        return true;
      }
      const int error = SSL_get_error(ssl_, n);
      const bool again = error == SSL_ERROR_WANT_READ ||
                         (error == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK));
      if (!again) return false;
    }
    return false;
  }

  int fd_;
  SSL* ssl_;
  const std::atomic<bool>& stopping_;
  std::string pending_;
  std::mutex write_mutex_;
  bool closed_ = false;
};

}  // namespace

struct TlsPeer::Impl {
  SSL_CTX* context = nullptr;
  int listener = -1;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex mutex;
  std::vector<std::thread> threads;
  std::vector<int> sockets;  // of open connections, shut down on stop
  TlsPeer::Handler handler;

  ~Impl() {
    if (context) SSL_CTX_free(context);
    if (listener >= 0) ::close(listener);
  }
};

TlsPeer::TlsPeer(const IssuedCertificate& certificate, Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->context = SSL_CTX_new(TLS_server_method());
  BIO* cert_bio = BIO_new_mem_buf(certificate.certificate_pem.data(), static_cast<int>(certificate.certificate_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(certificate.private_key_pem.data(), static_cast<int>(certificate.private_key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  const bool usable = cert && key && SSL_CTX_use_certificate(impl_->context, cert) == 1 &&
                      SSL_CTX_use_PrivateKey(impl_->context, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!usable) throw std::runtime_error("the fake's certificate or key is unusable");

  impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(impl_->listener, 64) != 0 ||
      ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the fake cannot listen on loopback");
  }
  port_ = ntohs(address.sin_port);

  impl_->handler = std::move(handler);
  impl_->acceptor = std::thread([this] {
    Impl& impl = *impl_;
    while (!impl.stopping.load()) {
      pollfd waiting{impl.listener, POLLIN, 0};
      if (::poll(&waiting, 1, 100) <= 0) continue;
      const int fd = ::accept4(impl.listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      timeval tick{0, 100 * 1000};  // reads wake up to look at their deadline and the stop flag
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
      timeval write_limit{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &write_limit, sizeof write_limit);
      SSL* ssl = SSL_new(impl.context);
      SSL_set_fd(ssl, fd);
      std::lock_guard lock(impl.mutex);
      impl.sockets.push_back(fd);
      impl.threads.emplace_back([&impl, fd, ssl] {
        // A client that hangs up makes our writes fail, never end the test.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        Connection connection(fd, ssl, impl.stopping);
        if (connection.handshake(std::chrono::seconds(10))) impl.handler(connection);
        connection.close();
        std::lock_guard lock(impl.mutex);
        std::erase(impl.sockets, fd);
      });
    }
  });
}

void TlsPeer::stop() {
  if (impl_->stopping.exchange(true)) return;
  impl_->acceptor.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mutex);
    for (int fd : impl_->sockets) ::shutdown(fd, SHUT_RDWR);
    threads.swap(impl_->threads);
  }
  for (std::thread& t : threads) t.join();
}

TlsPeer::~TlsPeer() { stop(); }

HttpsFake::HttpsFake(const IssuedCertificate& certificate, Answer answer)
    : peer_(certificate, [log = log_, answer = std::move(answer)](TlsConnection& connection) {
        using namespace std::chrono_literals;
        auto first = connection.read_line(10s);
        if (!first) return;
        FakeRequest request;
        const auto space = first->find(' ');
        const auto second = first->find(' ', space + 1);
        if (space == std::string::npos || second == std::string::npos) return;
        request.method = first->substr(0, space);
        request.target = first->substr(space + 1, second - space - 1);
        while (true) {
          auto line = connection.read_line(10s);
          if (!line) return;
          if (line->empty()) break;
          const auto colon = line->find(':');
          if (colon == std::string::npos) continue;
          std::string name = line->substr(0, colon);
          for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          std::string value = line->substr(colon + 1);
          while (!value.empty() && value.front() == ' ') value.erase(0, 1);
          request.headers[name] = value;
        }
        if (auto length = request.headers.find("content-length"); length != request.headers.end()) {
          auto body = connection.read_exact(std::stoul(length->second), 10s);
          if (!body) return;
          request.body = *body;
        }
        {
          std::lock_guard lock(log->mutex);
          log->requests.push_back(request);
        }
        const FakeResponse response = answer(request);
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Fake\r\nContent-Type: " +
                           response.content_type + "\r\nContent-Length: " + std::to_string(response.body.size()) +
                           "\r\nConnection: close\r\n";
        for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
        connection.write(head + "\r\n" + response.body);
      }) {}

std::vector<FakeRequest> HttpsFake::requests() const {
  std::lock_guard lock(log_->mutex);
  return log_->requests;
}

}  // namespace test_support
