#include "captions/hub_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "core/text.hpp"

namespace captions_test {

struct HubServer::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() {
    if (ctx != nullptr) SSL_CTX_free(ctx);
  }
};

namespace {

template <typename T, typename F>
std::unique_ptr<T, F> owned(T* p, F free) {
  return std::unique_ptr<T, F>(p, free);
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    default: return "Answer";
  }
}

}  // namespace

HubServer::HubServer(const test_support::TestCa& ca, Handler handler)
    : handler_(std::move(handler)), tls_(std::make_unique<Tls>()) {
  const auto issued = ca.issue(kHubNames, {"127.0.0.1"});
  tls_->ctx = SSL_CTX_new(TLS_server_method());
  auto cert_bio = owned(BIO_new_mem_buf(issued.certificate_pem.data(), static_cast<int>(issued.certificate_pem.size())), BIO_free);
  auto key_bio = owned(BIO_new_mem_buf(issued.private_key_pem.data(), static_cast<int>(issued.private_key_pem.size())), BIO_free);
  auto cert = owned(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr), X509_free);
  auto key = owned(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (!cert || !key || SSL_CTX_use_certificate(tls_->ctx, cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(tls_->ctx, key.get()) != 1)
    throw std::runtime_error("the hub's certificate could not be loaded");

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("the hub could not listen on loopback");
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HubServer::~HubServer() {
  stop_ = true;
  acceptor_.join();
  for (auto& t : connections_) t.join();
  ::close(listener_);
}

std::vector<HubRequest> HubServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HubServer::accept_loop() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Every blocking step of a connection gives up after a while, so a
    // client that went away never holds the server.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void HubServer::serve(int fd) {
  SSL* ssl = SSL_new(tls_->ctx);
  SSL_set_fd(ssl, fd);
  const auto done = [&] {
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(fd);
  };
  if (SSL_accept(ssl) != 1) return done();
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) return done();
    head.append(buffer, static_cast<std::size_t>(n));
  }
  HubRequest request;
  const auto line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const auto s1 = first.find(' '), s2 = first.find(' ', s1 + 1);
  request.method = first.substr(0, s1);
  request.target = first.substr(s1 + 1, s2 - s1 - 1);
  for (std::size_t at = line_end + 2; at < head.size();) {
    const auto end = head.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    const std::string line = head.substr(at, end - at);
    const auto colon = line.find(':');
    if (colon != std::string::npos && core::text::ascii_lower(line.substr(0, colon)) == "range")
      request.range = std::string(core::text::trim(line.substr(colon + 1)));
    at = end + 2;
  }
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  HubAnswer answer = handler_(request);
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
  for (const auto& [k, v] : answer.headers) out += k + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(answer.content_length.value_or(answer.body.size())) + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (request.method != "HEAD")
    out += answer.cut_after ? answer.body.substr(0, *answer.cut_after) : answer.body;
  for (std::size_t sent = 0; sent < out.size();) {
    const int n = SSL_write(ssl, out.data() + sent, static_cast<int>(std::min<std::size_t>(out.size() - sent, 16384)));
    if (n <= 0) return done();
    sent += static_cast<std::size_t>(n);
  }
  if (answer.after_send) answer.after_send();
  if (answer.stall) {
    // Held open until the client leaves or the server stops (at most a minute).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        char b;
        if (::recv(fd, &b, 1, MSG_PEEK) <= 0) break;
        if (SSL_read(ssl, buffer, sizeof buffer) <= 0) break;
      }
    }
  }
  done();
}

}  // namespace captions_test
