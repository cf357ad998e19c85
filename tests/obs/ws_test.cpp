#include "obs/ws.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/ws_script.hpp"

namespace obs::ws {
namespace {

using namespace std::chrono_literals;
using test_support::WsPeer;
using test_support::WsScriptServer;

TEST(WsUrl, AcceptedAddresses) {
  struct Case {
    std::string address;
    Endpoint endpoint;
  };
  const Case cases[] = {
      {"ws://127.0.0.1:4455", {"127.0.0.1", 4455, "/"}},
      {"localhost", {"localhost", 4455, "/"}},
      {"  WS://127.0.0.1:4455/x?y=1 ", {"127.0.0.1", 4455, "/x?y=1"}},
      {"127.0.0.1:4456", {"127.0.0.1", 4456, "/"}},
      {"ws://[::1]:4455", {"::1", 4455, "/"}},
      {"ws://[::1]", {"::1", 4455, "/"}},
      {"ws://127.0.0.1:+80", {"127.0.0.1", 80, "/"}},
      {"ws://host:65535/a#b", {"host", 65535, "/a#b"}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_url(c.address);
    ASSERT_TRUE(parsed) << c.address << ": " << parsed.error().display();
    EXPECT_EQ(*parsed, c.endpoint) << c.address;
  }
  EXPECT_EQ(host_value({"::1", 4455, "/"}), "[::1]:4455");
  EXPECT_EQ(host_value({"127.0.0.1", 80, "/"}), "127.0.0.1:80");
}

TEST(WsUrl, RefusedAddresses) {
  struct Case {
    std::string address;
    std::string detail;
  };
  const Case cases[] = {
      {"wss://127.0.0.1:4455", "wss:// is not supported; obs-websocket serves plain ws://"},
      {"WSS://127.0.0.1", "wss:// is not supported; obs-websocket serves plain ws://"},
      {"tcp://127.0.0.1:4455", "unsupported scheme tcp://"},
      {"ws://user:pw@127.0.0.1:4455", "credentials in the URL are not supported"},
      {"ws://[::1]x", "bad port"},
      {"ws://[::1", "unterminated IPv6 address"},
      {"ws://127.0.0.1:0", "bad port 0"},
      {"ws://127.0.0.1:65536", "bad port 65536"},
      {"ws://127.0.0.1:", "bad port "},
      {"ws://127.0.0.1:80a", "bad port 80a"},
      {"ws://127.0.0.1:++80", "bad port ++80"},
      {"ws://:4455", "missing host"},
      {"ws://", "missing host"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_url(c.address);
    ASSERT_FALSE(parsed) << c.address;
    EXPECT_EQ(parsed.error().kind(), Error::Kind::InvalidUrl);
    EXPECT_EQ(parsed.error().text(), c.detail) << c.address;
  }
  EXPECT_EQ(parse_url("wss://x").error().display(),
            "invalid OBS URL: wss:// is not supported; obs-websocket serves plain ws://");
}

Result<Connection> connect_to(const WsScriptServer& server, std::chrono::nanoseconds timeout = 3s) {
  return connect(*parse_url(server.url()), timeout);
}

// Upgrade answers and what the client makes of them.
TEST(WsUpgrade, ResponseChecks) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string& accept)> head;  // empty optional: success expected
    std::optional<std::string> failure;
  };
  auto good = [](const std::string& accept, std::string extra) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nSec-WebSocket-Accept: " + accept + "\r\n" +
           extra + "\r\n";
  };
  const std::vector<Case> cases = {
      {"plain", [&](const std::string& a) { return good(a, "Sec-WebSocket-Protocol: obswebsocket.json\r\n"); },
       std::nullopt},
      {"no subprotocol header", [&](const std::string& a) { return good(a, ""); }, std::nullopt},
      {"Upgrade in other case",
       [&](const std::string& a) {
         return "\r\nHTTP/1.1 101 OK\r\nupgrade:  WebSocket \r\nSEC-WEBSOCKET-ACCEPT: " + a + "\r\n\r\n";
       },
       std::nullopt},
      {"200", [](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); },
       "server answered \"HTTP/1.1 200 OK\" instead of 101"},
      {"wrong accept", [&](const std::string&) { return good("abc=", ""); }, "bad Sec-WebSocket-Accept"},
      {"upgrade list",
       [&](const std::string& a) {
         return "HTTP/1.1 101 OK\r\nUpgrade: websocket, h2c\r\nSec-WebSocket-Accept: " + a + "\r\n\r\n";
       },
       "missing Upgrade: websocket"},
      {"other subprotocol",
       [&](const std::string& a) { return good(a, "Sec-WebSocket-Protocol: obswebsocket.msgpack\r\n"); },
       "server selected subprotocol obswebsocket.msgpack"},
      {"closed mid head", [](const std::string&) { return std::string("HTTP/1.1 101 OK\r\nUpgr"); },
       "connection closed during upgrade"},
      {"exactly the limit",
       [&](const std::string& a) {
         std::string head = good(a, "");
         head.insert(head.size() - 2, "X-Pad: " + std::string(16384 - head.size() - 9, 'p') + "\r\n");
         return head;
       },
       std::nullopt},
      {"over the limit",
       [&](const std::string& a) {
         std::string head = good(a, "");
         head.insert(head.size() - 2, "X-Pad: " + std::string(16384 - head.size() - 8, 'p') + "\r\n");
         return head;
       },
       "upgrade response headers too large"},
      {"endless head",
       [&](const std::string& a) {
         std::string head = "HTTP/1.1 101 OK\r\nSec-WebSocket-Accept: " + a + "\r\n";
         for (int i = 0; i < 5000; ++i) head += "X-Pad: 1\r\n";
         return head;
       },
       "upgrade response headers too large"},
  };
  for (const Case& c : cases) {
    std::promise<std::vector<std::string>> request;
    WsScriptServer server([&](WsPeer& peer) {
      auto lines = peer.read_request();
      request.set_value(lines);
      peer.send_raw(c.head(accept_value(peer.key())));
      peer.close_tcp();
    });
    auto connection = connect_to(server);
    const auto lines = request.get_future().get();
    if (c.failure) {
      ASSERT_FALSE(connection) << c.name;
      EXPECT_EQ(connection.error().kind(), Error::Kind::Handshake) << c.name;
      EXPECT_EQ(connection.error().text(), *c.failure) << c.name;
    } else {
      EXPECT_TRUE(connection) << c.name << ": " << connection.error().display();
    }
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "GET / HTTP/1.1");
    EXPECT_EQ(lines[1], "Host: 127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(lines[6], "Sec-WebSocket-Protocol: obswebsocket.json");
  }
}

TEST(WsUpgrade, RefusedAndSilentServers) {
  // A port nobody listens on.
  std::uint16_t closed_port;
  {
    WsScriptServer probe([](WsPeer&) {});
    closed_port = probe.port();
  }
  auto refused = connect(Endpoint{"127.0.0.1", closed_port, "/"}, 2s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::Kind::Io);
  EXPECT_EQ(refused.error().io_kind(), IoKind::connection_refused);

  // Accepts TCP and never answers the upgrade: the time-out ends the wait.
  WsScriptServer silent([](WsPeer& peer) {
    peer.read_request();
    peer.read_frame(3000);
  });
  const auto start = std::chrono::steady_clock::now();
  auto timed_out = connect_to(silent, 300ms);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind(), Error::Kind::Timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  // One header byte at a time, each well inside the time-out: the whole
  // upgrade still ends at the time-out.
  WsScriptServer trickle([](WsPeer& peer) {
    peer.read_request();
    for (char c : std::string("HTTP/1.1 101 OK\r\nX: 0123456789012345678901234567890123456789")) {
      peer.send_raw(std::string(1, c));
      std::this_thread::sleep_for(50ms);
    }
  });
  const auto trickle_start = std::chrono::steady_clock::now();
  auto slow = connect_to(trickle, 500ms);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind(), Error::Kind::Timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - trickle_start, 1500ms);
}

// Plays `frames` after a good upgrade and collects what the client reads.
std::vector<std::string> read_all(const std::function<void(WsPeer&)>& frames, std::size_t count) {
  WsScriptServer server([&](WsPeer& peer) {
    peer.read_request();
    peer.accept();
    frames(peer);
    peer.read_frame(2000);
  });
  auto connection = connect_to(server, 2s);
  EXPECT_TRUE(connection);
  std::vector<std::string> out;
  if (!connection) return out;
  for (std::size_t i = 0; i < count; ++i) {
    auto message = connection->reader.read_message();
    if (!message) {
      out.push_back("error: " + message.error().display());
      break;
    }
    std::visit(
        [&](auto& m) {
          using M = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<M, Text>) out.push_back("text: " + m.text);
          if constexpr (std::is_same_v<M, Binary>) out.push_back("binary");
          if constexpr (std::is_same_v<M, Ping>) out.push_back("ping: " + m.payload);
          if constexpr (std::is_same_v<M, Close>) {
            out.push_back("close: " + (m.code ? std::to_string(*m.code) : std::string("none")) + " " + m.reason);
          }
        },
        *message);
  }
  return out;
}

TEST(WsFrames, MessagesFromTheServer) {
  using V = std::vector<std::string>;
  EXPECT_EQ(read_all(
                [](WsPeer& p) {
                  p.send_frame(1, "ab", false);
                  p.send_frame(9, "x");
                  p.send_frame(0, "cd", false);
                  p.send_frame(10, "pong");
                  p.send_frame(0, "ef", true);
                },
                2),
            (V{"ping: x", "text: abcdef"}));
  EXPECT_EQ(read_all([](WsPeer& p) { p.send_frame(8, std::string("\x03\xE8" "bye", 5)); }, 1), V{"close: 1000 bye"});
  EXPECT_EQ(read_all([](WsPeer& p) { p.send_frame(8, "x"); }, 1), V{"close: none "});
  EXPECT_EQ(read_all([](WsPeer& p) { p.send_frame(8, ""); }, 1), V{"close: none "});
  EXPECT_EQ(read_all([](WsPeer& p) { p.send_frame(8, std::string("\x03\xE8\xff", 3)); }, 1),
            V{"close: 1000 \xEF\xBF\xBD"});
  EXPECT_EQ(read_all([](WsPeer& p) { p.send_frame(2, "\x01\x02"); }, 1), V{"binary"});
  EXPECT_EQ(read_all([](WsPeer& p) { p.send_frame(1, std::string(70000, 'a')); }, 1),
            V{"text: " + std::string(70000, 'a')});
  // A masked server frame is accepted.
  EXPECT_EQ(read_all(
                [](WsPeer& p) {
                  std::string frame = "\x81\x82";
                  frame += std::string("\x01\x02\x03\x04", 4);
                  frame += static_cast<char>('h' ^ 1);
                  frame += static_cast<char>('i' ^ 2);
                  p.send_raw(frame);
                },
                1),
            V{"text: hi"});
}

TEST(WsFrames, BrokenFrameRules) {
  struct Case {
    std::string name;
    std::function<void(WsPeer&)> frames;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"reserved bit", [](WsPeer& p) { p.send_frame(1, "a", true, 0x40); },
       "protocol error: reserved bits set without a negotiated extension"},
      {"long ping", [](WsPeer& p) { p.send_frame(9, std::string(126, 'a')); }, "protocol error: invalid control frame"},
      {"fragmented ping", [](WsPeer& p) { p.send_frame(9, "a", false); }, "protocol error: invalid control frame"},
      {"opcode 3", [](WsPeer& p) { p.send_frame(3, "a"); }, "protocol error: unknown opcode 0x3"},
      {"opcode 11", [](WsPeer& p) { p.send_frame(11, "a"); }, "protocol error: unknown opcode 0xb"},
      {"lone continuation", [](WsPeer& p) { p.send_frame(0, "a"); },
       "protocol error: continuation frame without a message"},
      {"new message inside", [](WsPeer& p) {
         p.send_frame(1, "a", false);
         p.send_frame(1, "b");
       },
       "protocol error: new data frame inside a fragmented message"},
      {"bad UTF-8", [](WsPeer& p) { p.send_frame(1, "\xC3\x28"); }, "protocol error: text frame is not UTF-8"},
      {"huge claim",
       [](WsPeer& p) { p.send_raw(std::string("\x81\x7F\x00\x00\x00\x00\x08\x00\x00\x01", 10)); },
       "protocol error: message too large"},
      {"huge by pieces",
       [](WsPeer& p) {
         p.send_frame(1, "a", false);
         p.send_raw(std::string("\x00\x7F\x00\x00\x00\x00\x08\x00\x00\x00", 10));
       },
       "protocol error: message too large"},
      {"cut inside a frame", [](WsPeer& p) {
         p.send_raw(std::string("\x81\x05" "ab", 4));
         p.close_tcp();
       },
       "unexpected end of file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_all(c.frames, 1), std::vector<std::string>{"error: " + c.error}) << c.name;
  }
}

TEST(WsFrames, ClientFramesAreMaskedWithTheRightLengthForm) {
  std::promise<std::vector<test_support::ClientFrame>> got;
  WsScriptServer server([&](WsPeer& peer) {
    peer.read_request();
    peer.accept();
    std::vector<test_support::ClientFrame> frames;
    for (int i = 0; i < 4; ++i) {
      if (auto f = peer.read_frame()) frames.push_back(*f);
    }
    got.set_value(frames);
  });
  auto connection = connect_to(server);
  ASSERT_TRUE(connection);
  for (std::size_t size : {125u, 126u, 65535u, 65536u}) {
    ASSERT_TRUE(write_frame(connection->writer, 1, std::string(size, 'z')));
  }
  const auto frames = got.get_future().get();
  ASSERT_EQ(frames.size(), 4u);
  const std::size_t sizes[] = {125, 126, 65535, 65536};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(frames[i].masked);
    EXPECT_EQ(frames[i].length_code, i == 0 ? 125 : i == 3 ? 127 : 126);
    EXPECT_TRUE(frames[i].final);
    EXPECT_EQ(frames[i].payload, std::string(sizes[i], 'z'));
  }
}

}  // namespace
}  // namespace obs::ws
