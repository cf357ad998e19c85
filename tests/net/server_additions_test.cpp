// The server's per-route body limits, its fallback handler, binding before
// serving, and the Origin check of WebSocket upgrades.
#include <gtest/gtest.h>

#include "net/server.hpp"
#include "support/chromium.hpp"
#include "support/eventually.hpp"
#include "support/raw_http.hpp"

namespace net {
namespace {

using test_support::http_request;
using test_support::RawConnection;

TEST(ServerRoutes, ABodyOverItsRoutesLimitIsRefusedFromItsHead) {
  ServerOptions options;
  options.max_body_bytes = 1 << 20;
  Server server(options);
  std::atomic<int> handled{0};
  server.route(
      "POST", "/small",
      [&](const Request& r) {
        ++handled;
        return Response::text(200, "got " + std::to_string(r.body.size()));
      },
      Match::exact, Access::open, BodyLimit{16, Response::text(400, "Webhook rejected")});
  server.route("POST", "/big", [](const Request& r) { return Response::text(200, std::to_string(r.body.size())); },
               Match::exact, Access::open);
  ASSERT_TRUE(server.start());

  auto fits = http_request(server.port(), "POST", "/small", "Content-Length: 16\r\n", std::string(16, 'a'));
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->body, "got 16");
  auto over = http_request(server.port(), "POST", "/small", "Content-Length: 17\r\n", std::string(17, 'a'));
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 400);
  EXPECT_EQ(over->body, "Webhook rejected");
  // A declared length alone is refused before any body is sent.
  RawConnection raw(server.port());
  ASSERT_TRUE(raw.send("POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n"));
  auto early = raw.read_reply();
  ASSERT_TRUE(early);
  EXPECT_EQ(early->status, 400);
  EXPECT_TRUE(raw.closed_within(std::chrono::seconds(5)));
  EXPECT_EQ(handled.load(), 1);
  // Other routes keep the server's own limit.
  auto big = http_request(server.port(), "POST", "/big", "Content-Length: 1000\r\n", std::string(1000, 'b'));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->body, "1000");
}

TEST(ServerRoutes, TheFallbackTakesWhatNoRouteTakes) {
  Server server(ServerOptions{});
  server.route("GET", "/known", [](const Request&) { return Response::text(200, "known"); }, Match::exact, Access::open);
  server.fallback([](const Request& r) { return Response::text(404, "fallback " + r.method + " " + r.path); });
  ASSERT_TRUE(server.start());
  EXPECT_EQ(http_request(server.port(), "GET", "/known")->body, "known");
  EXPECT_EQ(http_request(server.port(), "GET", "/other")->body, "fallback GET /other");
  EXPECT_EQ(http_request(server.port(), "DELETE", "/known")->body, "fallback DELETE /known");
  const auto reply = http_request(server.port(), "GET", "/x");
  EXPECT_EQ(reply->headers.at("x-content-type-options"), "nosniff");
}

TEST(ServerStart, BindingFirstReportsATakenPortBeforeServing) {
  Server first(ServerOptions{});
  first.route("GET", "/", [](const Request&) { return Response::text(200, "first"); }, Match::exact, Access::open);
  ASSERT_TRUE(first.bind());
  ASSERT_NE(first.port(), 0);
  ServerOptions same;
  same.port = first.port();
  Server second(same);
  EXPECT_FALSE(second.bind());
  // Bound but not serving: a connection waits in the backlog until start.
  RawConnection waiting(first.port());
  ASSERT_TRUE(waiting.connected());
  ASSERT_TRUE(waiting.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_FALSE(waiting.read_reply(std::chrono::milliseconds(300)));
  ASSERT_TRUE(first.start());
  auto reply = waiting.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "first");
  EXPECT_FALSE(first.start());
}

TEST(ServerWebSocket, TheOriginIsCheckedBeforeTheUpgrade) {
  Server server(ServerOptions{});
  WsRoute route;
  route.origins.any = false;
  route.origins.allowed = {"http://127.0.0.1:9999"};
  route.origins.allow_missing = false;
  server.websocket("/ws", route, Access::open);
  ASSERT_TRUE(server.start());
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const auto upgrade = [&](const std::string& origin) {
    RawConnection raw(server.port());
    raw.send("GET /ws HTTP/1.1\r\nHost: " + host +
             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
             (origin.empty() ? std::string() : "Origin: " + origin + "\r\n") + "\r\n");
    auto reply = raw.read_reply();
    return reply ? reply->status : 0;
  };
  struct Case {
    std::string origin;
    int status;
  };
  const Case cases[] = {
      {"http://" + host, 101},               // the server's own pages
      {"http://127.0.0.1:9999", 101},        // listed
      {"http://evil.example", 403},          // any other page
      {"http://127.0.0.1:9999/path", 403},   // origins are compared exactly
      {"", 403},                             // none, when it is required
  };
  for (const Case& c : cases) EXPECT_EQ(upgrade(c.origin), c.status) << c.origin;
}

// A real browser: a page of the server opens its WebSocket; a page of
// another origin is refused before the upgrade. Each page reports to the
// server that served it, and the test waits there: WebSockets run in real
// time, which a loaded machine may stretch.
TEST(ServerWebSocket, ChromiumUpgradesFromTheServersOwnPagesOnly) {
  if (!test_support::chromium_installed()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
  Server server(ServerOptions{});
  std::atomic<int> answers{0};
  WsRoute route;
  route.origins.any = false;
  route.origins.allow_missing = false;
  route.on_open = [](const WsHandle& socket) { socket->send({false, "hello"}); };
  route.on_message = [&](const WsHandle&, WsMessage m) {
    if (m.data == "got hello") ++answers;
  };
  server.websocket("/ws", route, Access::open);
  const auto page = [](const std::string& socket_address) {
    return Response{200, "text/html; charset=utf-8", {},
                    "<!doctype html><html><body><script>"
                    "const ws = new WebSocket(" + socket_address + ");"
                    "ws.onmessage = (e) => ws.send('got ' + e.data);"
                    "ws.onerror = () => fetch('/refused');"
                    "</script></body></html>"};
  };
  server.route("GET", "/", [&](const Request&) { return page("'ws://' + location.host + '/ws'"); }, Match::exact,
               Access::open);
  ASSERT_TRUE(server.start());
  Server other(ServerOptions{});
  std::atomic<int> refused{0};
  const std::string target = "'ws://127.0.0.1:" + std::to_string(server.port()) + "/ws'";
  other.route("GET", "/", [&](const Request&) { return page(target); }, Match::exact, Access::open);
  other.route("GET", "/refused", [&](const Request&) {
    ++refused;
    return Response{204, "text/plain", {}, ""};
  }, Match::exact, Access::open);
  ASSERT_TRUE(other.start());

  {
    auto own = test_support::ChromiumPage::open("http://127.0.0.1:" + std::to_string(server.port()) + "/");
    ASSERT_TRUE(own) << own.error();
    EXPECT_TRUE(test_support::eventually([&] { return answers.load() >= 1; }, std::chrono::seconds(50)))
        << "waited 50 s for the server's own page to answer the greeting over its WebSocket";
  }
  auto foreign = test_support::ChromiumPage::open("http://127.0.0.1:" + std::to_string(other.port()) + "/");
  ASSERT_TRUE(foreign) << foreign.error();
  EXPECT_TRUE(test_support::eventually([&] { return refused.load() >= 1; }, std::chrono::seconds(50)))
      << "waited 50 s for the other origin's page to report its refused WebSocket";
  EXPECT_EQ(answers.load(), 1) << "the other origin's page must never reach the route";
}

}  // namespace
}  // namespace net
