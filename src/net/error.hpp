// The one error type of the network layer: what failed and the sentence for
// it. Callers branch on `kind` (and on `code` for system errors); the text is
// for people.
#pragma once

#include <expected>
#include <string>
#include <system_error>

namespace net {

class Error {
 public:
  enum class Kind {
    invalid_url,  // the address could not be used
    io,           // the system refused or the connection broke (`code` says how)
    tls,          // the TLS handshake failed, certificate checks included
    handshake,    // the HTTP upgrade was answered wrongly
    timeout,      // the deadline passed
    cancelled,    // the caller asked to stop
    protocol,     // the peer broke the WebSocket framing rules
    closed,       // the connection was already over
  };

  static Error invalid_url(std::string detail) { return {Kind::invalid_url, std::move(detail), {}}; }
  // The text is the system's message for `code`.
  static Error io(std::error_code code);
  static Error tls(std::string detail, std::error_code code = {}) { return {Kind::tls, std::move(detail), code}; }
  static Error handshake(std::string detail) { return {Kind::handshake, std::move(detail), {}}; }
  static Error timeout() { return {Kind::timeout, "timed out", {}}; }
  static Error cancelled() { return {Kind::cancelled, "cancelled", {}}; }
  static Error protocol(std::string detail) { return {Kind::protocol, std::move(detail), {}}; }
  static Error closed(std::string detail = "connection closed") { return {Kind::closed, std::move(detail), {}}; }

  Kind kind() const { return kind_; }
  // The detail (or the system's message for `io`).
  const std::string& text() const { return text_; }
  // The system or library error behind `io` and `tls`; empty otherwise.
  std::error_code code() const { return code_; }
  // One line for logs and messages: "TLS: certificate verify failed".
  std::string display() const;

  bool operator==(const Error&) const = default;

 private:
  Error(Kind kind, std::string text, std::error_code code) : kind_(kind), text_(std::move(text)), code_(code) {}
  Kind kind_;
  std::string text_;
  std::error_code code_;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace net
