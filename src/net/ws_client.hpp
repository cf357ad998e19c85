// A WebSocket client connection, ws:// or wss://.
//
//   auto client = net::WsClient::connect(*net::parse_ws_url("wss://host/path"), options, handlers);
//   (*client)->send_text("hello");
//
// Each connection has one thread of its own (named by `thread_name`) that
// does all its reading and writing; no call needs a thread beyond it. The
// handlers run on that thread, one at a time and in the order things
// arrived; a handler that blocks holds up this connection (and only this
// one). `connect` blocks the caller until the connection is up or has failed;
// everything else may be called from any thread, the connection's own
// included, and never blocks.
//
// Framing follows RFC 6455 (Boost.Beast): fragments are joined, pings are
// answered with pongs, the peer's close frame is answered with its code,
// masked or otherwise broken frames from the server end the connection, and
// a message longer than `max_message_bytes` ends it before its bytes are
// read. TLS checks the certificate chain against the system's store and the
// name (or address) in the URL; there is no way to switch that off.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/error.hpp"
#include "net/url.hpp"
#include "net/ws_message.hpp"

namespace net {

// How a connection ended, as `on_end` reports it once.
struct WsEnd {
  // The peer's close frame, when it sent one: its code (none when the frame
  // had no payload) and reason.
  bool by_close_frame = false;
  std::optional<std::uint16_t> close_code;
  std::string close_reason;
  // Set when the connection ended by a failure instead (a broken frame, a
  // reset, the send time-out, end of stream).
  std::optional<Error> error;
  // True when this side ended it (`close` or dropping the client).
  bool by_us = false;
};

// Resolves a host name to addresses ("127.0.0.1", "::1"); may block.
using Resolver = std::function<Result<std::vector<std::string>>(const std::string& host, std::uint16_t port)>;

struct WsClientOptions {
  // Offered in Sec-WebSocket-Protocol, in order; the server may pick one of
  // them or none, anything else fails the handshake.
  std::vector<std::string> subprotocols;
  // One deadline for name resolution, TCP connect, TLS and the upgrade.
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(5);
  // Bounds the whole write of one message, from its first byte to its last.
  // A message that misses it may be cut mid-frame, so the connection ends.
  std::chrono::nanoseconds send_timeout = std::chrono::seconds(5);
  // Bounds the closing handshake once this side or the peer started it.
  std::chrono::nanoseconds close_timeout = std::chrono::seconds(2);
  // The largest message accepted, fragments together.
  std::uint64_t max_message_bytes = 16 * 1024 * 1024;
  std::string user_agent = "kivo-tools";
  // Asked every 20 ms while connecting; true ends the attempt with `cancelled`.
  std::function<bool()> should_stop;
  std::string thread_name = "net-ws";

  // For tests only: CA certificates (PEM) trusted besides the system store.
  std::optional<std::filesystem::path> test_ca_file;
  // For tests only: replaces the system's name resolution (addresses in the
  // URL are never resolved).
  Resolver test_resolver;
};

struct WsHandlers {
  // Every complete message, in order.
  std::function<void(WsMessage)> on_message;
  // Once, when the connection is over for this side: the peer's close frame
  // arrived (reported at once, before the closing handshake finishes), a
  // failure ended it, or this side closed it. Nothing is delivered after.
  std::function<void(const WsEnd&)> on_end;
};

// Called once on the connection's thread: success, or why the message did
// not go out whole.
using WsSendDone = std::function<void(Result<void>)>;

class WsClient {
 public:
  // Connects and upgrades within `options.connect_timeout`, then starts
  // reading. Fails with invalid_url, io (refused, unreachable, reset), tls,
  // handshake, timeout or cancelled.
  static Result<std::unique_ptr<WsClient>> connect(const WsTarget& target, WsClientOptions options,
                                                   WsHandlers handlers);

  // Starts a normal close (1000) when the connection is still open and lets
  // the connection's thread finish it on its own, within `close_timeout`;
  // never waits. No handler call starts after this, though one already
  // running on the connection's thread finishes: handlers should hold shared
  // state, not references to whoever owns the client. `send` callbacks still
  // learn their outcome.
  ~WsClient();
  WsClient(const WsClient&) = delete;

  // Waits up to `limit` until every connection thread of the process has
  // ended (their handles dropped and their closes finished); false when some
  // still run. For a program's exit: a thread still inside OpenSSL while the
  // process tears the library down can crash or leak.
  static bool wait_for_threads(std::chrono::milliseconds limit);

  WsClient& operator=(const WsClient&) = delete;

  // Queues one message; messages go out whole and in the order of the calls.
  // `done` (may be empty) learns the outcome; on a closed connection it gets
  // `closed` at once.
  void send(WsMessage message, WsSendDone done = {});
  void send_text(std::string text, WsSendDone done = {}) { send(WsMessage{false, std::move(text)}, std::move(done)); }

  // Starts the closing handshake with `code` and `reason`; `on_end` reports
  // it with `by_us`.
  void close(std::uint16_t code = 1000, std::string reason = {});

  // False once `on_end` has been (or is being) called.
  bool is_open() const;
  // The subprotocol the server picked; empty for none.
  const std::string& subprotocol() const;

  // Runs `task` on the connection's thread after what is already queued
  // (tasks posted before the client is dropped still run).
  void post(std::function<void()> task);
  // Runs `task` on the connection's thread at `when` (soon when it has
  // passed). Tasks not yet due when the client is dropped never run.
  void post_at(std::chrono::steady_clock::time_point when, std::function<void()> task);
  // True on the connection's own thread.
  bool on_connection_thread() const;

  struct Core;

 private:
  explicit WsClient(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace net
