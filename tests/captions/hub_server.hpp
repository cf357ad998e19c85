// A scripted model hub on loopback speaking HTTPS with a certificate of the
// test's own authority: each request (one per connection) gets the answer
// the test's handler makes, possibly cut short or left stalled.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_ca.hpp"

namespace captions_test {

struct HubRequest {
  std::string method;
  std::string target;
  std::optional<std::string> range;  // the Range header's value
};

struct HubAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::uint64_t> content_length;  // default: the body's size
  std::optional<std::size_t> cut_after;         // body bytes sent before the connection closes
  bool stall = false;                           // after what was sent, hold the connection open
  std::function<void()> after_send;             // called once the bytes went out
};

class HubServer {
 public:
  using Handler = std::function<HubAnswer(const HubRequest&)>;

  // Serves with a certificate `ca` issued for the names the tests use.
  HubServer(const test_support::TestCa& ca, Handler handler);
  ~HubServer();
  HubServer(const HubServer&) = delete;
  HubServer& operator=(const HubServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::vector<HubRequest> requests() const;

 private:
  void accept_loop();
  void serve(int fd);
  Handler handler_;
  struct Tls;
  std::unique_ptr<Tls> tls_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<HubRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// The host names the hub certificate covers, all routed to the server.
inline const std::vector<std::string> kHubNames = {"hub.test", "cdn.hub.test", "hf.test", "evil.test"};

}  // namespace captions_test
