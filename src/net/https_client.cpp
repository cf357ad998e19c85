#include "net/https_client.hpp"

#include <mutex>

#include <curl/curl.h>

#include "net/test_hosts.hpp"
#include "net/url.hpp"

namespace net {

const std::string* HttpsResponse::header(std::string_view name) const {
  const std::string* found = nullptr;
  for (const auto& [key, value] : headers) {
    if (key == name) found = &value;
  }
  return found;
}

namespace {

struct Sink {
  std::string body;
  std::size_t limit = 0;
  bool over = false;
  std::vector<std::pair<std::string, std::string>> headers;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (sink->body.size() + n > sink->limit) {
    sink->over = true;
    return 0;  // ends the transfer
  }
  sink->body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    sink->headers.clear();  // a new answer (after 100 Continue)
    return n;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name;
  for (char c : line.substr(0, colon)) name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t')) {
    value.remove_suffix(1);
  }
  sink->headers.emplace_back(std::move(name), std::string(value));
  return n;
}

struct Easy {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  curl_slist* connect_to = nullptr;
  ~Easy() {
    curl_slist_free_all(headers);
    curl_slist_free_all(connect_to);
    if (handle) curl_easy_cleanup(handle);
  }
};

}  // namespace

std::expected<HttpsResponse, HttpsFailure> https_request(const HttpsRequest& request) {
  using Kind = HttpsFailure::Kind;
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  auto url = parse_url(request.url);
  if (!url || (url->scheme != "https" && url->scheme != "http") || !url->has_host) {
    return std::unexpected(HttpsFailure{Kind::invalid_request, "not an http(s) URL"});
  }
  const std::string& method = request.method;
  if (method != "GET" && method != "POST" && method != "DELETE" && method != "PUT" && method != "PATCH") {
    return std::unexpected(HttpsFailure{Kind::invalid_request, "unsupported method"});
  }
  Easy easy;
  if (!easy.handle) return std::unexpected(HttpsFailure{Kind::transport, "cannot make a request"});
  CURL* h = easy.handle;
  Sink sink;
  sink.limit = request.max_body_bytes;
  const std::string href = url->href();
  curl_easy_setopt(h, CURLOPT_URL, href.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "kivo-tools");
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);
  const std::uint16_t port = url->port.value_or(url->scheme == "https" ? 443 : 80);
  std::string host = url->host;
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  std::string ca_file;
  if (auto mapped = test_hosts::lookup(host, port)) {
    easy.connect_to = curl_slist_append(nullptr, mapped->entry.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, easy.connect_to);
    if (mapped->ca_file) {
      ca_file = mapped->ca_file->string();
      curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    }
  }
  if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method != "DELETE") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
  }
  // No "Expect: 100-continue" wait; the caller's headers as given.
  easy.headers = curl_slist_append(easy.headers, "Expect:");
  for (const auto& [name, value] : request.headers) {
    if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
      return std::unexpected(HttpsFailure{Kind::invalid_request, "bad header"});
    }
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    easy.headers = curl_slist_append(easy.headers, line.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    if (sink.over) return std::unexpected(HttpsFailure{Kind::too_large, "answer too large"});
    const std::string detail = curl_easy_strerror(code);
    if (code == CURLE_OPERATION_TIMEDOUT) {
      return std::unexpected(HttpsFailure{status > 0 ? Kind::interrupted : Kind::timeout, detail});
    }
    if (status > 0) return std::unexpected(HttpsFailure{Kind::interrupted, detail});
    return std::unexpected(HttpsFailure{Kind::transport, detail});
  }
  HttpsResponse response;
  response.status = static_cast<int>(status);
  response.headers = std::move(sink.headers);
  response.body = std::move(sink.body);
  return response;
}

}  // namespace net
