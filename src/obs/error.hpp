// The one error type of the OBS client: transport, session and request
// failures, each with the text that tools show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace obs {

// What kind of I/O failure happened; the user sentence depends on it.
enum class IoKind {
  connection_refused,
  connection_reset,
  address_not_available,
  timed_out,
  unexpected_eof,
  invalid_data,
  write_zero,
  other,
};

class Error {
 public:
  enum class Kind { InvalidUrl, Io, Handshake, Auth, Closed, Timeout, Request, Protocol, Cancelled };

  static Error invalid_url(std::string detail);
  static Error io(IoKind kind, std::string message);
  // From an errno value; the text is the system's.
  static Error from_errno(int error_number);
  static Error handshake(std::string detail);
  static Error auth(std::string text);
  static Error closed(std::optional<std::uint16_t> code, std::string reason);
  static Error timeout();
  // The caller asked to stop waiting.
  static Error cancelled();
  static Error request(std::string request_type, std::int64_t code, std::optional<std::string> comment);
  static Error protocol(std::string detail);

  Kind kind() const { return kind_; }
  IoKind io_kind() const { return io_kind_; }
  // The detail (InvalidUrl, Handshake, Protocol), the text (Auth), the I/O
  // message (Io), the reason (Closed) or the request type (Request).
  const std::string& text() const { return text_; }
  std::optional<std::uint16_t> close_code() const { return close_code_; }
  std::int64_t code() const { return code_; }
  const std::optional<std::string>& comment() const { return comment_; }

  // The display text of the error.
  std::string display() const;
  // The sentence shown when connecting to `url` failed.
  std::string user_text(std::string_view url) const;

  bool operator==(const Error&) const = default;

 private:
  static Error of(Kind kind, std::string text);
  Kind kind_ = Kind::Timeout;
  IoKind io_kind_ = IoKind::other;
  std::string text_;
  std::optional<std::uint16_t> close_code_;
  std::int64_t code_ = 0;
  std::optional<std::string> comment_;
};

// obs-websocket RequestStatus name, "Unknown" for codes not in the protocol.
std::string_view status_name(std::int64_t code);
// WebSocket / obs-websocket close code name, "Unknown" for others.
std::string_view close_code_name(std::uint16_t code);

}  // namespace obs
