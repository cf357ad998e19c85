// A raw TCP client on loopback for server tests: sends exactly the bytes a
// test gives and reads what comes back, every read bounded by a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "support/ports.hpp"

namespace test_support {

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class RawConnection {
 public:
  // Connects to 127.0.0.1:`port`; `connected()` says whether it worked.
  explicit RawConnection(std::uint16_t port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // False when the peer stopped taking bytes (reset, closed).
  bool send(std::string_view bytes);
  // One HTTP response (head and Content-Length body); none when the
  // connection ended first or `limit` passed.
  std::optional<HttpReply> read_reply(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // True when the peer closed (end of stream or reset) within `limit`;
  // whatever arrives before is read and dropped.
  bool closed_within(std::chrono::milliseconds limit);
  void close();

 private:
  enum class Step { data, closed, timeout };
  // Reads what arrives into `pending_`, waiting until `deadline`.
  Step read_more(std::chrono::steady_clock::time_point deadline);
  bool fill(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  std::string pending_;
};

// One request on a fresh connection: "GET <target>" with the extra header
// lines (each ending in CR LF) and the body.
std::optional<HttpReply> http_request(std::uint16_t port, std::string_view method, std::string_view target,
                                      std::string_view extra_headers = "", std::string_view body = "");

}  // namespace test_support
