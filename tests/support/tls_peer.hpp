// A TLS server on loopback for fakes of internet services: it presents a
// certificate of the test's own CA and hands every accepted connection to a
// handler on a thread of its own. Every read waits at most a deadline, and
// stopping (or dropping the peer) closes the listener and every connection
// and joins the threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/test_ca.hpp"

namespace test_support {

class TlsConnection {
 public:
  virtual ~TlsConnection() = default;
  // One line without its CR LF; none when the peer closed, failed or
  // `limit` passed first.
  virtual std::optional<std::string> read_line(std::chrono::milliseconds limit) = 0;
  // `n` bytes (or fewer when the peer ended); none on failure or time-out.
  virtual std::optional<std::string> read_exact(std::size_t n, std::chrono::milliseconds limit) = 0;
  virtual bool write(std::string_view bytes) = 0;
  virtual void close() = 0;
};

class TlsPeer {
 public:
  using Handler = std::function<void(TlsConnection&)>;
  // Listens on 127.0.0.1 on a free port with `certificate`.
  TlsPeer(const IssuedCertificate& certificate, Handler handler);
  ~TlsPeer();
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  std::uint16_t port() const { return port_; }
  std::size_t accepted() const { return accepted_.load(); }
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> accepted_{0};
};

// One HTTP/1.1 request as a fake service sees it.
struct FakeRequest {
  std::string method;
  std::string target;  // path and query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};
struct FakeResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers = {};  // further headers, in order
};

// An HTTPS service: one request per connection, answered by `answer` and
// closed.
class HttpsFake {
 public:
  using Answer = std::function<FakeResponse(const FakeRequest&)>;
  HttpsFake(const IssuedCertificate& certificate, Answer answer);
  std::uint16_t port() const { return peer_.port(); }
  // Every request so far, in arrival order.
  std::vector<FakeRequest> requests() const;

 private:
  struct Log {
    mutable std::mutex mutex;
    std::vector<FakeRequest> requests;
  };
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
  TlsPeer peer_;
};

}  // namespace test_support
