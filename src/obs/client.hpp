// One identified OBS WebSocket session (protocol 5, RPC version 1) and the
// request API on it, over the network layer's WebSocket client.
//
// `client::connect` runs the handshake (Hello, authentication, Identify,
// Identified) within one time-out while the caller waits, and gives a shared
// `Client`. Each session has one thread of its own ("obs-websocket") that
// writes every request, reads every message, routes each response to the
// request waiting for it by id, ends requests whose time is up, and hands
// events to the optional listener, one at a time. Any number of threads may
// send requests at once; a request needs no thread beyond its caller's wait,
// and the `_async` forms need not even that (100 requests in flight from one
// thread cost one thread). Dropping the last `Client` handle closes the
// session. A request always ends, once: with its response, `Timeout`,
// `Cancelled` when its caller stopped waiting, or `Closed` when the session
// ended first.
//
// A message that could not be written whole within the connect time-out
// ends the session (half a frame may be on the wire), so `alive()` turns
// false and a shared slot connects afresh on its next use.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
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

// Called on the session's thread for every event; it must not wait for a
// request on the same session (the thread that would read its answer is
// the one waiting).
using EventCallback = std::shared_ptr<const std::function<void(Event)>>;

// What one connection needs.
struct ConnectOptions {
  std::string url;
  std::string password;  // empty: none
  std::chrono::nanoseconds timeout = std::chrono::seconds(5);
  std::uint32_t event_subscriptions = 4095;
  // Asked every 20 ms while connecting; true gives up at once with `Cancelled`.
  std::function<bool()> should_stop;

  // Address and password copied as they are; 5 seconds, every event category.
  static ConnectOptions from_settings(const core::obs_settings::ObsSettings& settings);
  // The settings stored in `data_dir` with the environment overrides; refuses
  // while OBS use is off.
  static core::Result<ConnectOptions> load(const std::filesystem::path& data_dir);
  // `load` with a 1-second time-out.
  static core::Result<ConnectOptions> load_quick(const std::filesystem::path& data_dir);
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

  // How a request ends; runs once, on the session's thread (or, for requests
  // still in flight when the last handle and state go, on that thread).
  using Completion = std::function<void(Result<Json>)>;
  // Asked every 20 ms by a waiting call; true ends the wait with `Cancelled`.
  using StopCheck = std::function<bool()>;

  // Sends one op-6 or op-8 message and waits for the response with its id.
  Result<Json> exchange(std::uint64_t op, Json d, std::chrono::nanoseconds timeout,
                        const StopCheck& should_stop = {}) const;
  // The same without waiting: `done` gets the response `d`, `Timeout` or
  // `Closed`.
  void exchange_async(std::uint64_t op, Json d, std::chrono::nanoseconds timeout, Completion done) const;

  // One request; `timeout_seconds` whole seconds. Gives the response data
  // (null when OBS sent none) or the error.
  Result<Json> request(std::string_view request_type, std::optional<Json> request_data, std::uint64_t timeout_seconds,
                       const StopCheck& should_stop = {}) const;
  // The same without waiting; `done` gets what `request` would return.
  void request_async(std::string_view request_type, std::optional<Json> request_data,
                     std::chrono::nanoseconds timeout, Completion done) const;

  // Several requests in one message; a failed request is an element of the
  // list, not an error.
  Result<std::vector<Response>> request_batch(const std::vector<BatchRequest>& requests, std::uint8_t execution_type,
                                              bool halt_on_failure, std::chrono::nanoseconds timeout) const;

  // Changes the session's event subscriptions: one Reidentify message
  // (op 3), sent without waiting for OBS's answer. Waits only for the write:
  // `Timeout` when it did not go out in time, else the transport's error
  // (`Closed` once the session ended). Never call it from the event listener
  // (the write goes through the thread that runs it).
  Result<void> reidentify(std::uint32_t event_subscriptions) const;

 private:
  std::shared_ptr<client::SessionState> state_;
};

namespace client {

// Connects and identifies. `listener` (may be null) gets every event.
Result<std::shared_ptr<Client>> connect(const ConnectOptions& options, EventCallback listener = nullptr);

// The OBS version of a session: Hello's, else (obs-websocket 5.1 and older
// leave it out) GetVersion's "obsVersion"; empty when neither gives one.
std::string studio_version(const Client& client, const Client::StopCheck& stop = {});

// base64(sha256(base64(sha256(password + salt)) + challenge))
std::string authentication_string(std::string_view password, std::string_view salt, std::string_view challenge);

// "+7" and "7" read as 7; anything else none.
std::optional<std::uint64_t> parse_request_id(const Json& value);

}  // namespace client

// True for the request types that start, stop or change an OBS output.
bool is_output_request(std::string_view request_type);

}  // namespace obs
