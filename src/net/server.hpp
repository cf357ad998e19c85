// An HTTP/1.1 + WebSocket server, on loopback unless told otherwise.
//
//   net::Server server({.token = secret});
//   server.route("GET", "/status", [](const net::Request&) { return net::Response::json(R"({"ok":true})"); });
//   server.websocket("/ws", {.on_message = [](auto& socket, net::WsMessage m) { socket->send(std::move(m)); }});
//   if (auto started = server.start(); !started) ...;   // server.port() now set
//   server.broadcast("/ws", {.data = "hello everyone"});
//   server.stop();
//
// Threads: register routes, then `start`, from one thread; after that
// `broadcast`, `port`, `connection_count` and `stop` may be called from any
// thread but the server's own (stop waits for them). The server runs on a
// small fixed pool (`threads`, one by default), never a thread per
// connection; handlers run there, so a slow handler delays other
// connections of the same pool: keep them short. A connection's handlers
// run one at a time.
//
// Limits: a request head over `max_header_bytes` gets 431, a body over
// `max_body_bytes` (or its route's own limit) gets 413 or the route's own
// refusal, both closing the connection; the head is read and routed first,
// so a body declared too large is refused before any of it is read. Past
// `max_connections` new connections get 503 and are closed; a connection
// silent for `idle_timeout` is closed (WebSocket peers are pinged first).
// With a token set, every route but the `Access::open` ones needs it (401
// otherwise), compared in constant time; the upgrade of a WebSocket route is
// checked the same way, and its Origin, before it happens. The server logs
// nothing: no header or body of a request ever leaves it but to its handler.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/error.hpp"
#include "net/ws_message.hpp"

namespace net {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;          // "GET", as sent
  std::string target;          // "/a%20b?x=1", as sent
  std::string path;            // "/a b": decoded
  Fields query;                // decoded, in order
  Fields headers;              // names as sent, in order
  std::string body;
  std::string remote_address;  // "127.0.0.1"

  // The first header of that name (letter case ignored); null when none.
  const std::string* header(std::string_view name) const;
  // The first query parameter of that name; null when none.
  const std::string* query_param(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  // Added as they are, in order, after Content-Type; Content-Length is set
  // by the server. The server adds "X-Content-Type-Options: nosniff" itself
  // unless these carry it.
  Fields headers;
  std::string body;

  static Response text(int status, std::string body);
  static Response json(std::string body, int status = 200);
};

using HttpHandler = std::function<Response(const Request&)>;

// One open WebSocket of a route. Shared: the server holds it while it is
// open, handlers may keep it longer (sending then does nothing).
class WsConnection {
 public:
  virtual ~WsConnection() = default;
  // Unique within the server for its lifetime.
  virtual std::uint64_t id() const = 0;
  // The upgrade request.
  virtual const Request& request() const = 0;
  // Queues a message; any thread. A peer that lets more than
  // `max_ws_send_queue_bytes` pile up is disconnected.
  virtual void send(WsMessage message) = 0;
  virtual void close(std::uint16_t code = 1000, std::string reason = {}) = 0;
  virtual bool is_open() const = 0;
};

using WsHandle = std::shared_ptr<WsConnection>;

// Which pages may open a WebSocket of a route. Browsers always send the
// page's origin; other clients usually send none.
struct OriginCheck {
  // Any origin, and none: the default.
  bool any = true;
  // The origin of the server itself ("http://" and the request's Host).
  bool same_origin = true;
  // Further origins allowed, exactly as browsers write them ("http://127.0.0.1:8080").
  std::vector<std::string> allowed;
  // A request without an Origin header (not a browser).
  bool allow_missing = true;
};

struct WsRoute {
  // Offered subprotocols the route speaks; the first of the client's
  // offers found here is chosen.
  std::vector<std::string> subprotocols;
  // Checked with the token, before the upgrade; a refused origin gets 403.
  OriginCheck origins;
  // Decides on an upgrade (after the token check): none accepts, a response
  // refuses with it. May be empty.
  std::function<std::optional<Response>(const Request&)> on_upgrade;
  std::function<void(const WsHandle&)> on_open;
  std::function<void(const WsHandle&, WsMessage)> on_message;
  // Once, however it ended.
  std::function<void(const WsHandle&)> on_close;
};

enum class Access {
  token,  // the server's token is required (when it has one)
  open,   // anyone who can reach the server
};

enum class Match {
  exact,   // the path as given
  prefix,  // the path and everything below it: "/files/" takes "/files/a/b"
};

// What one route accepts of a request body.
struct BodyLimit {
  // Largest body; none: the server's `max_body_bytes`.
  std::optional<std::size_t> max_bytes;
  // The answer to a larger body (declared or sent); none: 413.
  std::optional<Response> refusal;
};

// Where a request carries the token. Empty names switch a source off.
struct TokenLookup {
  std::string header = "Authorization";
  std::string header_scheme = "Bearer";  // "Bearer <token>"; empty: the whole value is the token
  std::string query_param = "token";
};

struct ServerOptions {
  std::string bind_address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port, see `port()`
  std::optional<std::string> token;
  TokenLookup token_lookup;
  std::size_t max_header_bytes = 8 * 1024;
  std::size_t max_body_bytes = 1024 * 1024;
  std::size_t max_connections = 64;
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(30);
  std::size_t max_ws_message_bytes = 1024 * 1024;
  std::size_t max_ws_send_queue_bytes = 8 * 1024 * 1024;
  unsigned threads = 1;
  std::string thread_name = "net-server";
  std::chrono::milliseconds stop_grace = std::chrono::seconds(3);
};

class Server {
 public:
  explicit Server(ServerOptions options = {});
  // Stops first.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Before `start` only. The most specific route wins: an exact match, then
  // the longest prefix. A path that has routes, none for the method, gets 405.
  void route(std::string method, std::string path, HttpHandler handler, Match match = Match::exact,
             Access access = Access::token, BodyLimit body = {});
  // Before `start` only. Answers every request no route takes, whatever its
  // method (instead of 404 and 405); WebSocket upgrades excepted.
  void fallback(HttpHandler handler, Access access = Access::open, BodyLimit body = {});
  // A WebSocket route at exactly `path` (GET with an upgrade).
  void websocket(std::string path, WsRoute route, Access access = Access::token);

  // Binds and listens without serving yet (connections wait in the
  // backlog), so the caller learns of a taken port before it starts
  // anything else. Fails with the system's reason ("Address already in
  // use"); a second call fails.
  Result<void> bind();
  // Binds (unless `bind` did) and starts the pool; a second call fails.
  Result<void> start();
  // The bound port; 0 before `start`.
  std::uint16_t port() const;
  // "http://<bind address>:<port>".
  std::string url() const;

  // Sends to every open socket of the WebSocket route at `path`. A socket
  // whose queue is over `max_ws_send_queue_bytes` is dropped, so a slow
  // reader never holds the others back.
  void broadcast(std::string_view path, WsMessage message);
  // TCP connections now open, WebSockets included.
  std::size_t connection_count() const;

  // Stops accepting, ends every connection (WebSockets get 1001 "going
  // away"), and returns once the pool's threads have ended: peers get at
  // most `stop_grace` to finish, then whatever is left is cut. A handler
  // still running is waited for. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True when `a` and `b` are equal, in time that depends on neither's content.
bool equal_secrets(std::string_view a, std::string_view b);

}  // namespace net
