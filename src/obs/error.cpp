#include "obs/error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace obs {

Error Error::invalid_url(std::string detail) { return of(Kind::InvalidUrl, std::move(detail)); }

Error Error::io(IoKind kind, std::string message) {
  Error e;
  e.kind_ = Kind::Io;
  e.io_kind_ = kind;
  e.text_ = std::move(message);
  return e;
}

Error Error::from_errno(int error_number) {
  IoKind kind = IoKind::other;
  switch (error_number) {
    case ECONNREFUSED: kind = IoKind::connection_refused; break;
    case ECONNRESET: kind = IoKind::connection_reset; break;
    case EADDRNOTAVAIL: kind = IoKind::address_not_available; break;
    case ETIMEDOUT:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
      kind = IoKind::timed_out;
      break;
    default: break;
  }
  char buffer[256];
  const char* text = ::strerror_r(error_number, buffer, sizeof buffer);
  return io(kind, fmt::format("{} (os error {})", text, error_number));
}

Error Error::of(Kind kind, std::string text) {
  Error e;
  e.kind_ = kind;
  e.text_ = std::move(text);
  return e;
}

Error Error::handshake(std::string detail) { return of(Kind::Handshake, std::move(detail)); }

Error Error::auth(std::string text) { return of(Kind::Auth, std::move(text)); }

Error Error::closed(std::optional<std::uint16_t> code, std::string reason) {
  Error e;
  e.kind_ = Kind::Closed;
  e.close_code_ = code;
  e.text_ = std::move(reason);
  return e;
}

Error Error::timeout() {
  Error e;
  e.kind_ = Kind::Timeout;
  return e;
}

Error Error::cancelled() {
  Error e;
  e.kind_ = Kind::Cancelled;
  return e;
}

Error Error::request(std::string request_type, std::int64_t code, std::optional<std::string> comment) {
  Error e;
  e.kind_ = Kind::Request;
  e.text_ = std::move(request_type);
  e.code_ = code;
  e.comment_ = std::move(comment);
  return e;
}

Error Error::protocol(std::string detail) { return of(Kind::Protocol, std::move(detail)); }

std::string Error::display() const {
  switch (kind_) {
    case Kind::InvalidUrl: return "invalid OBS URL: " + text_;
    case Kind::Io: return text_;
    case Kind::Handshake: return "handshake failed: " + text_;
    case Kind::Auth: return text_;
    case Kind::Closed: {
      std::string out = "connection closed";
      if (close_code_) out += fmt::format(" ({} {})", *close_code_, close_code_name(*close_code_));
      if (!text_.empty()) out += ": " + text_;
      return out;
    }
    case Kind::Timeout: return "timed out waiting for OBS";
    case Kind::Request: {
      std::string out = fmt::format("{} failed ({} {})", text_, code_, status_name(code_));
      if (comment_) out += ": " + *comment_;
      return out;
    }
    case Kind::Protocol: return "protocol error: " + text_;
    case Kind::Cancelled: return "cancelled";
  }
  return text_;
}

std::string Error::user_text(std::string_view url) const {
  if (kind_ == Kind::Io && (io_kind_ == IoKind::connection_refused || io_kind_ == IoKind::connection_reset ||
                            io_kind_ == IoKind::address_not_available)) {
    return fmt::format(
        "OBS is not reachable at {} ({}). Start OBS and turn on Tools > WebSocket Server Settings > Enable WebSocket "
        "server.",
        url, text_);
  }
  if (kind_ == Kind::Auth) {
    return text_ +
           ". Set it in kivo-tools (Settings tab) or KIVO_OBS_PASSWORD; OBS shows it under Tools > WebSocket Server "
           "Settings > Show Connect Info.";
  }
  if (kind_ == Kind::Timeout) return fmt::format("OBS at {} did not answer in time.", url);
  return fmt::format("Cannot connect to OBS at {}: {}", url, display());
}

std::string_view status_name(std::int64_t code) {
  switch (code) {
    case 10: return "NoError";
    case 100: return "Success";
    case 203: return "MissingRequestType";
    case 204: return "UnknownRequestType";
    case 205: return "GenericError";
    case 206: return "UnsupportedRequestBatchExecutionType";
    case 207: return "NotReady";
    case 300: return "MissingRequestField";
    case 301: return "MissingRequestData";
    case 400: return "InvalidRequestField";
    case 401: return "InvalidRequestFieldType";
    case 402: return "RequestFieldOutOfRange";
    case 403: return "RequestFieldEmpty";
    case 404: return "TooManyRequestFields";
    case 500: return "OutputRunning";
    case 501: return "OutputNotRunning";
    case 502: return "OutputPaused";
    case 503: return "OutputNotPaused";
    case 504: return "OutputDisabled";
    case 505: return "StudioModeActive";
    case 506: return "StudioModeNotActive";
    case 600: return "ResourceNotFound";
    case 601: return "ResourceAlreadyExists";
    case 602: return "InvalidResourceType";
    case 603: return "NotEnoughResources";
    case 604: return "InvalidResourceState";
    case 605: return "InvalidInputKind";
    case 606: return "ResourceNotConfigurable";
    case 607: return "InvalidFilterKind";
    case 700: return "ResourceCreationFailed";
    case 701: return "ResourceActionFailed";
    case 702: return "RequestProcessingFailed";
    case 703: return "CannotAct";
    default: return "Unknown";
  }
}

std::string_view close_code_name(std::uint16_t code) {
  switch (code) {
    case 1000: return "Normal";
    case 1001: return "GoingAway";
    case 4000: return "UnknownReason";
    case 4002: return "MessageDecodeError";
    case 4003: return "MissingDataField";
    case 4004: return "InvalidDataFieldType";
    case 4005: return "InvalidDataFieldValue";
    case 4006: return "UnknownOpCode";
    case 4007: return "NotIdentified";
    case 4008: return "AlreadyIdentified";
    case 4009: return "AuthenticationFailed";
    case 4010: return "UnsupportedRpcVersion";
    case 4011: return "SessionInvalidated";
    case 4012: return "UnsupportedFeature";
    default: return "Unknown";
  }
}

}  // namespace obs
