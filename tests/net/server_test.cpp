// The HTTP + WebSocket server on loopback: routes, the token, the limits,
// WebSocket upgrade and broadcast, and a stop that ends every connection.
#include "net/server.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "net/ws_client.hpp"
#include "support/eventually.hpp"
#include "support/raw_http.hpp"

namespace net {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::http_request;
using test_support::RawConnection;


Response echo(const Request& r) {
  std::string text = r.method + " " + r.path;
  for (const auto& [k, v] : r.query) text += " [" + k + "=" + v + "]";
  if (const std::string* h = r.header("x-test")) text += " x-test=" + *h;
  if (!r.body.empty()) text += " body=" + r.body;
  return Response::text(200, text);
}

TEST(Server, RoutesByMethodAndPath) {
  Server server;
  server.route("GET", "/status", echo);
  server.route("POST", "/status", [](const Request& r) { return Response::json("{\"posted\":\"" + r.body + "\"}", 201); });
  server.route("GET", "/files/", echo, Match::prefix);
  server.route("GET", "/files/special/", [](const Request&) { return Response::text(200, "special"); }, Match::prefix);
  server.route("GET", "/boom", [](const Request&) -> Response { throw std::runtime_error("no"); });
  server.route("GET", "/headers", [](const Request&) {
    Response r = Response::text(200, "h");
    r.headers = {{"X-Good", "yes"}, {"X-Bad", "a\r\nSet-Cookie: evil=1"}};
    return r;
  });
  ASSERT_TRUE(server.start());
  ASSERT_NE(server.port(), 0);
  EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(server.port()));
  const auto port = server.port();

  struct Case {
    std::string method, target, headers, body;
    int status;
    std::string reply;
  };
  const Case cases[] = {
      {"GET", "/status", "X-Test: 7\r\n", "", 200, "GET /status x-test=7"},
      {"POST", "/status", "", "hi", 201, "{\"posted\":\"hi\"}"},
      {"GET", "/files/a%20b/c?x=1&y=%26&flag", "", "", 200, "GET /files/a b/c [x=1] [y=&] [flag=]"},
      {"GET", "/files/special/x", "", "", 200, "special"},
      {"GET", "/files", "", "", 404, "Not Found\n"},
      {"GET", "/nothing", "", "", 404, "Not Found\n"},
      {"DELETE", "/status", "", "", 405, "Method Not Allowed\n"},
      {"GET", "/boom", "", "", 500, "Internal Server Error\n"},
      {"GET", "http://elsewhere/status", "", "", 400, "Bad Request\n"},
  };
  for (const Case& c : cases) {
    auto reply = http_request(port, c.method, c.target, c.headers, c.body);
    ASSERT_TRUE(reply) << c.method << " " << c.target;
    EXPECT_EQ(reply->status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply->body, c.reply) << c.method << " " << c.target;
  }
  auto headers = http_request(port, "GET", "/headers");
  ASSERT_TRUE(headers);
  EXPECT_EQ(headers->headers["x-good"], "yes");
  EXPECT_EQ(headers->headers.count("x-bad"), 0u);
  EXPECT_EQ(headers->headers.count("set-cookie"), 0u);
  EXPECT_EQ(headers->headers["content-type"], "text/plain; charset=utf-8");

  // Two requests on one kept-alive connection.
  RawConnection keep(port);
  ASSERT_TRUE(keep.send("GET /status HTTP/1.1\r\nHost: x\r\n\r\nGET /files/q HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto first = keep.read_reply();
  auto second = keep.read_reply();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, "GET /status");
  EXPECT_EQ(second->body, "GET /files/q");
}

TEST(Server, TheTokenIsRequiredWhereverItIsAsked) {
  ServerOptions options;
  options.token = "s3cret-token";
  Server server(options);
  server.route("GET", "/private", echo);
  server.route("GET", "/public", echo, Match::exact, Access::open);
  ASSERT_TRUE(server.start());
  struct Case {
    std::string target, headers;
    int status;
  };
  const Case cases[] = {
      {"/private", "", 401},
      {"/private", "Authorization: Bearer s3cret-token\r\n", 200},
      {"/private", "Authorization: bearer  s3cret-token\r\n", 200},
      {"/private", "Authorization: Bearer s3cret-toke\r\n", 401},
      {"/private", "Authorization: Bearer s3cret-token2\r\n", 401},
      {"/private", "Authorization: s3cret-token\r\n", 401},
      {"/private", "Authorization: Basic s3cret-token\r\n", 401},
      {"/private?token=s3cret-token", "", 200},
      {"/private?token=s3cret%2Dtoken", "", 200},
      {"/private?token=", "", 401},
      {"/private?Token=s3cret-token", "", 401},
      {"/public", "", 200},
  };
  for (const Case& c : cases) {
    auto reply = http_request(server.port(), "GET", c.target, c.headers);
    ASSERT_TRUE(reply) << c.target << " " << c.headers;
    EXPECT_EQ(reply->status, c.status) << c.target << " " << c.headers;
  }

  // Another server takes its token from its own header only.
  ServerOptions custom;
  custom.token = "t";
  custom.token_lookup = {.header = "X-Kivo-Token", .header_scheme = "", .query_param = ""};
  Server other(custom);
  other.route("GET", "/", echo);
  ASSERT_TRUE(other.start());
  EXPECT_EQ(http_request(other.port(), "GET", "/", "X-Kivo-Token: t\r\n")->status, 200);
  EXPECT_EQ(http_request(other.port(), "GET", "/?token=t")->status, 401);
  EXPECT_EQ(http_request(other.port(), "GET", "/", "Authorization: Bearer t\r\n")->status, 401);

  EXPECT_TRUE(equal_secrets("abc", "abc"));
  EXPECT_FALSE(equal_secrets("abc", "abd"));
  EXPECT_FALSE(equal_secrets("abc", "abcd"));
  EXPECT_TRUE(equal_secrets("", ""));
}

TEST(Server, OversizedHeadsAndBodiesAreRefused) {
  ServerOptions options;
  options.max_header_bytes = 1024;
  options.max_body_bytes = 100;
  Server server(options);
  server.route("POST", "/upload", [](const Request& r) { return Response::text(200, std::to_string(r.body.size())); });
  ASSERT_TRUE(server.start());
  const auto port = server.port();

  auto big_head = http_request(port, "POST", "/upload", "X-Pad: " + std::string(2000, 'p') + "\r\n", "x");
  ASSERT_TRUE(big_head);
  EXPECT_EQ(big_head->status, 431);
  EXPECT_EQ(big_head->headers["connection"], "close");

  auto at_limit = http_request(port, "POST", "/upload", "", std::string(100, 'b'));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->status, 200);
  EXPECT_EQ(at_limit->body, "100");

  // A declared length over the limit is refused before the body comes.
  RawConnection declared(port);
  ASSERT_TRUE(declared.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n"));
  auto refused = declared.read_reply();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  EXPECT_TRUE(declared.closed_within(3s));

  // A chunked body is counted as it arrives.
  RawConnection chunked(port);
  ASSERT_TRUE(chunked.send("POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
  ASSERT_TRUE(chunked.send("40\r\n" + std::string(64, 'c') + "\r\n40\r\n" + std::string(64, 'c') + "\r\n0\r\n\r\n"));
  auto chunked_reply = chunked.read_reply();
  ASSERT_TRUE(chunked_reply);
  EXPECT_EQ(chunked_reply->status, 413);
}

TEST(Server, ConnectionCapAndIdleTimeout) {
  ServerOptions options;
  options.max_connections = 2;
  options.idle_timeout = 300ms;
  Server server(options);
  server.route("GET", "/", echo);
  ASSERT_TRUE(server.start());
  const auto port = server.port();

  RawConnection first(port), second(port);
  ASSERT_TRUE(first.connected() && second.connected());
  ASSERT_TRUE(eventually([&] { return server.connection_count() == 2; }));
  RawConnection third(port);
  auto busy = third.read_reply();
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  EXPECT_TRUE(third.closed_within(2s));

  // Silent connections are closed after the idle time; then there is room again.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(first.closed_within(3s));
  EXPECT_TRUE(second.closed_within(3s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  ASSERT_TRUE(eventually([&] { return server.connection_count() == 0; }));
  auto again = http_request(port, "GET", "/");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);

  // A head that trickles in is bounded by the same time.
  RawConnection trickle(port);
  ASSERT_TRUE(trickle.send("GET / HTTP/1.1\r\n"));
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(150ms);
    trickle.send("X-A: b\r\n");
  }
  EXPECT_TRUE(trickle.closed_within(3s));
}

// Collects what one WebSocket client saw.
struct Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  WsHandlers handlers() {
    return WsHandlers{.on_message = [this](WsMessage m) { add(m.data); },
                      .on_end = [this](const WsEnd& end) {
                        add("end " + (end.close_code ? std::to_string(*end.close_code) : std::string("none")) + " " +
                            end.close_reason);
                      }};
  }
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
    changed.notify_all();
  }
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return lines.size() >= count; });
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

Result<std::unique_ptr<WsClient>> connect_ws(const Server& server, const std::string& resource, Inbox& inbox,
                                             std::vector<std::string> protocols = {}) {
  WsClientOptions options;
  options.subprotocols = std::move(protocols);
  return WsClient::connect({false, "127.0.0.1", server.port(), resource}, options, inbox.handlers());
}

TEST(ServerWebSocket, UpgradeEchoAndBroadcast) {
  ServerOptions options;
  options.token = "tok";
  Server server(options);
  std::atomic<int> opened{0}, closed{0};
  WsRoute route;
  route.subprotocols = {"kivo.v1"};
  route.on_upgrade = [](const Request& r) -> std::optional<Response> {
    if (r.query_param("room") && *r.query_param("room") == "closed") return Response::text(403, "no");
    return std::nullopt;
  };
  route.on_open = [&](const WsHandle& socket) {
    ++opened;
    socket->send({false, "welcome " + std::to_string(socket->id())});
  };
  route.on_message = [](const WsHandle& socket, WsMessage m) { socket->send({m.binary, "echo " + m.data}); };
  route.on_close = [&](const WsHandle&) { ++closed; };
  server.websocket("/ws", route);
  ASSERT_TRUE(server.start());

  // Without the token, or refused by the route: no upgrade.
  Inbox refused;
  auto no_token = connect_ws(server, "/ws", refused);
  ASSERT_FALSE(no_token);
  EXPECT_EQ(no_token.error().text(), "server answered \"HTTP/1.1 401 Unauthorized\" instead of 101");
  auto forbidden = connect_ws(server, "/ws?token=tok&room=closed", refused);
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error().text(), "server answered \"HTTP/1.1 403 Forbidden\" instead of 101");
  auto nowhere = connect_ws(server, "/other?token=tok", refused);
  ASSERT_FALSE(nowhere);

  Inbox a, b;
  auto first = connect_ws(server, "/ws?token=tok", a, {"other", "kivo.v1"});
  auto second = connect_ws(server, "/ws?token=tok", b);
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)->subprotocol(), "kivo.v1");
  EXPECT_EQ((*second)->subprotocol(), "");
  ASSERT_TRUE(a.wait_for(1) && b.wait_for(1));
  EXPECT_EQ(a.snapshot()[0].rfind("welcome ", 0), 0u);
  EXPECT_NE(a.snapshot()[0], b.snapshot()[0]);  // ids differ

  (*first)->send_text("ping me");
  ASSERT_TRUE(a.wait_for(2));
  EXPECT_EQ(a.snapshot()[1], "echo ping me");

  server.broadcast("/ws", {false, "to everyone"});
  server.broadcast("/elsewhere", {false, "to no one"});
  ASSERT_TRUE(a.wait_for(3) && b.wait_for(2));
  EXPECT_EQ(a.snapshot()[2], "to everyone");
  EXPECT_EQ(b.snapshot()[1], "to everyone");
  EXPECT_EQ(opened.load(), 2);

  (*second)->close();
  ASSERT_TRUE(eventually([&] { return closed.load() == 1; }));
  ASSERT_TRUE(eventually([&] { return server.connection_count() == 1; }));
  server.broadcast("/ws", {false, "after"});
  ASSERT_TRUE(a.wait_for(4));
  EXPECT_EQ(a.snapshot()[3], "after");
}

TEST(ServerWebSocket, TooLargeMessagesAndSlowReadersAreClosed) {
  ServerOptions options;
  options.max_ws_message_bytes = 1000;
  options.max_ws_send_queue_bytes = 4 * 1024 * 1024;
  Server server(options);
  std::atomic<int> closed{0};
  WsRoute route;
  route.on_close = [&](const WsHandle&) { ++closed; };
  server.websocket("/ws", route);
  ASSERT_TRUE(server.start());
  Inbox inbox;
  auto client = connect_ws(server, "/ws", inbox);
  ASSERT_TRUE(client);
  (*client)->send_text(std::string(1001, 'x'));
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.snapshot()[0], "end 1009 ");
  ASSERT_TRUE(eventually([&] { return closed.load() == 1; }));

  // A peer that upgrades and then reads nothing: once its socket is full and
  // the queue passes its limit, the server lets it go.
  RawConnection stalled(server.port());
  ASSERT_TRUE(stalled.send("GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
  ASSERT_TRUE(eventually([&] { return server.connection_count() == 1; }));
  const std::string megabyte(1024 * 1024, 'm');
  for (int i = 0; i < 40 && closed.load() < 2; ++i) {
    server.broadcast("/ws", {false, megabyte});
    eventually([&] { return closed.load() == 2; }, 50ms);
  }
  EXPECT_TRUE(eventually([&] { return closed.load() == 2; }));
  EXPECT_TRUE(eventually([&] { return server.connection_count() == 0; }));
}

TEST(ServerStop, EndsEveryConnectionAndReturns) {
  Server server;
  server.route("GET", "/", echo);
  std::atomic<int> closed{0};
  WsRoute route;
  route.on_close = [&](const WsHandle&) { ++closed; };
  server.websocket("/ws", route);
  ASSERT_TRUE(server.start());
  const auto port = server.port();

  RawConnection idle(port);
  ASSERT_TRUE(idle.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(idle.read_reply());  // kept alive, now waiting for its next request
  Inbox a, b;
  auto first = connect_ws(server, "/ws", a);
  auto second = connect_ws(server, "/ws", b);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(eventually([&] { return server.connection_count() == 3; }));

  const auto start = std::chrono::steady_clock::now();
  server.stop();
  // Bounded, not quick: the machine may be busy.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(server.connection_count(), 0u);
  EXPECT_TRUE(idle.closed_within(10s));
  ASSERT_TRUE(a.wait_for(1) && b.wait_for(1));
  EXPECT_EQ(a.snapshot()[0], "end 1001 going away");
  EXPECT_EQ(b.snapshot()[0], "end 1001 going away");
  EXPECT_EQ(closed.load(), 2);
  RawConnection late(port);
  EXPECT_FALSE(late.connected());
  server.stop();  // again: nothing happens
}

TEST(ServerStart, ABusyPortIsAnError) {
  Server first;
  ASSERT_TRUE(first.start());
  ServerOptions options;
  options.port = first.port();
  Server second(options);
  auto started = second.start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code(), std::errc::address_in_use);
}

}  // namespace
}  // namespace net
