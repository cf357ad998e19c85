// Plain HTTP(S) requests to outside services (libcurl): one request per
// call, a deadline for the whole exchange, a cap on the answer body, no
// redirect ever followed (a 3xx is an answer like any other), HTTP error
// statuses returned as answers. Certificates are checked against the system's
// store (and, for connections tests map to loopback, their test CA; see
// net/test_hosts.hpp). Nothing is logged. Any thread; calls share nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "net/error.hpp"

namespace net {

struct HttpsRequest {
  std::string method = "GET";  // GET, POST, DELETE, PUT, PATCH
  std::string url;             // http:// or https://
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;            // sent with POST, PUT and PATCH
  std::chrono::milliseconds timeout = std::chrono::seconds(10);  // the whole exchange
  std::size_t max_body_bytes = 1024 * 1024;
};

struct HttpsResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  std::string body;

  // The last header of that (lower-case) name; null when none.
  const std::string* header(std::string_view name) const;
};

struct HttpsFailure {
  enum class Kind {
    invalid_request,  // the URL or method could not be used
    transport,        // name lookup, connection, TLS (certificate included)
    timeout,          // the deadline passed
    too_large,        // the answer body went over `max_body_bytes`
    interrupted,      // the answer broke off
  };
  Kind kind = Kind::transport;
  std::string detail;  // the library's words, for tests and support
};

std::expected<HttpsResponse, HttpsFailure> https_request(const HttpsRequest& request);

}  // namespace net
