// One identified OBS WebSocket session (protocol 5, RPC version 1) and the
// request API on it.
//
// `client::connect` runs the handshake (Hello, authentication, Identify,
// Identified) on the caller's thread and gives a shared `Client`. Any number
// of threads may send requests on it at once; one reader thread per session
// ("obs-websocket") routes each response to the request waiting for it and
// hands events to the optional listener, one at a time. Dropping the last
// `Client` handle closes the session. A pending request always ends: with its
// response, `Timeout`, or `Closed` when the session ends first.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/obs_settings.hpp"
#include "core/result.hpp"
#include "obs/error.hpp"

namespace obs {

using Json = nlohmann::json;

template <class T>
using Result = std::expected<T, Error>;

// One OBS event as the reader thread hands it to the listener.
struct Event {
  std::string event_type;
  std::uint64_t event_intent = 0;
  Json event_data;
};

// Called on the session's reader thread for every event.
using EventCallback = std::shared_ptr<const std::function<void(Event)>>;

// What one connection needs.
struct ConnectOptions {
  std::string url;
  std::string password;  // empty: none
  std::chrono::nanoseconds timeout = std::chrono::seconds(5);
  std::uint32_t event_subscriptions = 4095;

  // Address and password copied as they are; 5 seconds, every event category.
  static ConnectOptions from_settings(const core::obs_settings::ObsSettings& settings);
  // The stored settings with the environment overrides; refuses while OBS use is off.
  static core::Result<ConnectOptions> load();
  // `load` with a 1-second time-out.
  static core::Result<ConnectOptions> load_quick();
};

// One entry of a request batch.
struct BatchRequest {
  std::string request_type;
  std::optional<Json> request_data;
};

// One parsed RequestResponse.
struct Response {
  std::string request_type;
  bool result = false;
  std::int64_t code = 0;
  std::optional<std::string> comment;
  Json response_data;

  static Response parse(Json& d);
  // The response data, or the `Request` error of a failed request.
  Result<Json> into_result() &&;
};

namespace client {
struct SessionState;
}

class Client {
 public:
  // Made by `client::connect` only; the state type is private to it.
  explicit Client(std::shared_ptr<client::SessionState> state);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::string obs_studio_version;
  std::string obs_websocket_version;
  std::uint64_t rpc_version = 1;

  // Whether the session is still identified and its connection open.
  bool alive() const;

  // Sends one op-6 or op-8 message and waits for the response with its id.
  Result<Json> exchange(std::uint64_t op, Json d, std::chrono::nanoseconds timeout) const;

  // One request; `timeout_seconds` whole seconds. Gives the response data
  // (null when OBS sent none) or the error.
  Result<Json> request(std::string_view request_type, std::optional<Json> request_data,
                       std::uint64_t timeout_seconds) const;

  // Several requests in one message; a failed request is an element of the
  // list, not an error.
  Result<std::vector<Response>> request_batch(const std::vector<BatchRequest>& requests, std::uint8_t execution_type,
                                              bool halt_on_failure, std::chrono::nanoseconds timeout) const;

 private:
  std::shared_ptr<client::SessionState> state_;
};

namespace client {

// Connects and identifies. `listener` (may be null) gets every event.
Result<std::shared_ptr<Client>> connect(const ConnectOptions& options, EventCallback listener = nullptr);

// base64(sha256(base64(sha256(password + salt)) + challenge))
std::string authentication_string(std::string_view password, std::string_view salt, std::string_view challenge);

// "+7" and "7" read as 7; anything else none.
std::optional<std::uint64_t> parse_request_id(const Json& value);

}  // namespace client

// True for the request types that start, stop or change an OBS output.
bool is_output_request(std::string_view request_type);

}  // namespace obs
