// The WebSocket client against scripted servers that play broken and
// hostile peers byte by byte: the upgrade, the one connect deadline, the
// framing rules and the send time-out.
#include "net/ws_client.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <sys/socket.h>

#include "core/digest.hpp"
#include "support/ws_script.hpp"

namespace net {
namespace {

using namespace std::chrono_literals;
using test_support::WsPeer;
using test_support::WsScriptServer;

std::string accept_for(const std::string& key) {
  return core::digest::base64(core::digest::sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
}

WsTarget target_of(const WsScriptServer& server) { return *parse_ws_url(server.url()); }

WsClientOptions obs_like(std::chrono::nanoseconds timeout = 3s) {
  WsClientOptions options;
  options.subprotocols = {"obswebsocket.json"};
  options.connect_timeout = timeout;
  return options;
}

// What the handlers saw, as lines: "text: …", "binary: <n> bytes",
// "close: <code|none> <reason>", "error: <display>", "ended by us".
class Recorder {
 public:
  WsHandlers handlers() {
    return WsHandlers{
        .on_message = [this](WsMessage m) { add(m.binary ? "binary: " + std::to_string(m.data.size()) + " bytes" : "text: " + m.data); },
        .on_end = [this](const WsEnd& end) {
          if (end.error) return add("error: " + end.error->display());
          if (end.by_us) return add("ended by us");
          add("close: " + (end.close_code ? std::to_string(*end.close_code) : std::string("none")) + " " + end.close_reason);
        }};
  }
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }
  // The first `count` lines, waiting up to `limit` for them.
  std::vector<std::string> wait_for(std::size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return lines_.size() >= count; });
    return std::vector<std::string>(lines_.begin(), lines_.begin() + std::min(count, lines_.size()));
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

TEST(WsUrl, ParsesWsAndWss) {
  struct Case {
    std::string url;
    WsTarget target;
  };
  const Case cases[] = {
      {"ws://127.0.0.1:4455", {false, "127.0.0.1", 4455, "/"}},
      {"wss://example.test/chat?x=1#frag", {true, "example.test", 443, "/chat?x=1"}},
      {"ws://[::1]/a%20b", {false, "::1", 80, "/a%20b"}},
      {"WSS://Host:8443", {true, "Host", 8443, "/"}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_ws_url(c.url);
    ASSERT_TRUE(parsed) << c.url << ": " << parsed.error().display();
    EXPECT_EQ(*parsed, c.target) << c.url;
  }
  for (const char* bad : {"http://x", "ws://user:pw@x", "ws://:80", "ws://x:0", "not a url", "ws://x:99999"}) {
    auto parsed = parse_ws_url(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().kind(), Error::Kind::invalid_url) << bad;
  }
  EXPECT_EQ(host_header({false, "::1", 4455, "/"}), "[::1]:4455");
  EXPECT_EQ(host_header({true, "example.test", 443, "/"}), "example.test");
  EXPECT_EQ(host_header({false, "127.0.0.1", 80, "/"}), "127.0.0.1");
}

// Upgrade answers and what the client makes of them.
TEST(WsClientUpgrade, ResponseChecks) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string& accept)> head;
    std::optional<std::string> failure;  // none: the upgrade succeeds
  };
  auto good = [](const std::string& accept, std::string extra) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           accept + "\r\n" + extra + "\r\n";
  };
  // Beast reads the upgrade answer with a limit of about 8 KiB on the
  // header fields (the exact edge moves with how the bytes arrive).
  auto padded = [&](const std::string& accept, std::size_t fields) {
    std::string head = good(accept, "");
    const std::size_t total = fields + head.find("\r\n") + 2;
    head.insert(head.size() - 2, "X-Pad: " + std::string(total - head.size() - 9, 'p') + "\r\n");
    return head;
  };
  const std::vector<Case> cases = {
      {"plain", [&](const std::string& a) { return good(a, "Sec-WebSocket-Protocol: obswebsocket.json\r\n"); },
       std::nullopt},
      {"no subprotocol header", [&](const std::string& a) { return good(a, ""); }, std::nullopt},
      {"names and tokens in other case",
       [&](const std::string& a) {
         return "HTTP/1.1 101 OK\r\nupgrade:  WebSocket \r\nCONNECTION: upgrade\r\nSEC-WEBSOCKET-ACCEPT: " + a + "\r\n\r\n";
       },
       std::nullopt},
      {"200", [](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); },
       "server answered \"HTTP/1.1 200 OK\" instead of 101"},
      {"wrong accept", [&](const std::string&) { return good("abc=", ""); }, "bad Sec-WebSocket-Accept"},
      {"upgrade list",
       [&](const std::string& a) {
         return "HTTP/1.1 101 OK\r\nUpgrade: websocket, h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + a +
                "\r\n\r\n";
       },
       "missing Upgrade: websocket"},
      {"no Connection header",
       [&](const std::string& a) { return "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nSec-WebSocket-Accept: " + a + "\r\n\r\n"; },
       "missing Connection: Upgrade"},
      {"other subprotocol",
       [&](const std::string& a) { return good(a, "Sec-WebSocket-Protocol: obswebsocket.msgpack\r\n"); },
       "server selected subprotocol obswebsocket.msgpack"},
      {"closed mid head", [](const std::string&) { return std::string("HTTP/1.1 101 OK\r\nUpgr"); },
       "connection closed during upgrade"},
      {"not HTTP", [](const std::string&) { return std::string("SSH-2.0-OpenSSH\r\n\r\n"); },
       "bad upgrade response: bad version"},
      {"under the limit", [&](const std::string& a) { return padded(a, 8000); }, std::nullopt},
      {"over the limit", [&](const std::string& a) { return padded(a, 9000); }, "upgrade response headers too large"},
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
      peer.send_raw(c.head(accept_for(peer.key())));
      peer.read_frame(300);
      peer.close_tcp();
    });
    Recorder recorder;
    auto connection = WsClient::connect(target_of(server), obs_like(), recorder.handlers());
    const auto lines = request.get_future().get();
    if (c.failure) {
      ASSERT_FALSE(connection) << c.name;
      EXPECT_EQ(connection.error().kind(), Error::Kind::handshake) << c.name;
      EXPECT_EQ(connection.error().text(), *c.failure) << c.name;
    } else {
      EXPECT_TRUE(connection) << c.name << ": " << connection.error().display();
    }
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "GET / HTTP/1.1");
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("Host: 127.0.0.1:" + std::to_string(server.port()))) << c.name;
    EXPECT_TRUE(has("Sec-WebSocket-Protocol: obswebsocket.json")) << c.name;
    EXPECT_TRUE(has("User-Agent: kivo-tools")) << c.name;
  }
}

TEST(WsClientUpgrade, RefusedSilentAndTricklingServers) {
  // A port nobody listens on.
  std::uint16_t closed_port;
  {
    WsScriptServer probe([](WsPeer&) {});
    closed_port = probe.port();
  }
  Recorder recorder;
  auto refused = WsClient::connect({false, "127.0.0.1", closed_port, "/"}, obs_like(2s), recorder.handlers());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::Kind::io);
  EXPECT_EQ(refused.error().code(), std::errc::connection_refused);

  // Accepts TCP and never answers the upgrade: the time-out ends the wait.
  WsScriptServer silent([](WsPeer& peer) {
    peer.read_request();
    peer.read_frame(20000);
  });
  const auto start = std::chrono::steady_clock::now();
  auto timed_out = WsClient::connect(target_of(silent), obs_like(300ms), recorder.handlers());
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind(), Error::Kind::timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);  // far before the peer would give up

  // One header byte at a time, each well inside the time-out: the whole
  // upgrade still ends at the time-out.
  WsScriptServer trickle([](WsPeer& peer) {
    peer.read_request();
    for (char c : "HTTP/1.1 101 OK\r\nX: " + std::string(200, '0')) {
      peer.send_raw(std::string(1, c));
      std::this_thread::sleep_for(50ms);
    }
  });
  const auto trickle_start = std::chrono::steady_clock::now();
  auto slow = WsClient::connect(target_of(trickle), obs_like(500ms), recorder.handlers());
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind(), Error::Kind::timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - trickle_start, 5s);  // the trickle itself lasts 11 s
}

TEST(WsClientConnect, TheDeadlineCoversNameResolution) {
  WsScriptServer server([](WsPeer& peer) {
    peer.read_request();
    peer.accept();
    peer.read_frame(3000);
  });
  // A look-up that never answers (until the test lets it go).
  std::promise<void> release;
  auto released = release.get_future().share();
  WsClientOptions hanging = obs_like(300ms);
  hanging.test_resolver = [released](const std::string&, std::uint16_t) -> Result<std::vector<std::string>> {
    released.wait_for(10s);
    return std::vector<std::string>{"127.0.0.1"};
  };
  Recorder recorder;
  WsTarget named{false, "obs.test", server.port(), "/"};
  const auto start = std::chrono::steady_clock::now();
  auto timed_out = WsClient::connect(named, hanging, recorder.handlers());
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind(), Error::Kind::timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);  // the look-up itself hangs 10 s
  release.set_value();

  // A look-up that answers: the name is connected through it.
  WsClientOptions mapped = obs_like();
  std::string asked;
  mapped.test_resolver = [&asked](const std::string& host, std::uint16_t) -> Result<std::vector<std::string>> {
    asked = host;
    return std::vector<std::string>{"127.0.0.1"};
  };
  auto connected = WsClient::connect(named, mapped, recorder.handlers());
  ASSERT_TRUE(connected) << connected.error().display();
  EXPECT_EQ(asked, "obs.test");

  // A failed look-up is an I/O error, not a wait.
  WsClientOptions failing = obs_like();
  failing.test_resolver = [](const std::string&, std::uint16_t) -> Result<std::vector<std::string>> {
    return std::unexpected(Error::io(std::make_error_code(std::errc::host_unreachable)));
  };
  auto failed = WsClient::connect(named, failing, recorder.handlers());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Error::Kind::io);
}

TEST(WsClientConnect, AStopRequestEndsTheAttemptAtOnce) {
  WsScriptServer silent([](WsPeer& peer) {
    peer.read_request();
    peer.read_frame(20000);
  });
  WsClientOptions options = obs_like(10s);
  const auto start = std::chrono::steady_clock::now();
  options.should_stop = [start] { return std::chrono::steady_clock::now() - start > 100ms; };
  Recorder recorder;
  auto stopped = WsClient::connect(target_of(silent), options, recorder.handlers());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), Error::Kind::cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);  // well before its 10 s time-out
}

// Plays `frames` after a good upgrade; gives what the client reported and
// what the server read back afterwards.
struct Played {
  std::vector<std::string> lines;
  std::vector<test_support::ClientFrame> replies;
};

Played play(const std::function<void(WsPeer&)>& frames, std::size_t count, WsClientOptions options = obs_like()) {
  std::promise<std::vector<test_support::ClientFrame>> replies;
  WsScriptServer server([&](WsPeer& peer) {
    peer.read_request();
    peer.accept();
    frames(peer);
    std::vector<test_support::ClientFrame> got;
    while (auto frame = peer.read_frame(500)) {
      got.push_back(*frame);
      if (frame->opcode == 8) break;
    }
    replies.set_value(got);
  });
  Recorder recorder;
  auto connection = WsClient::connect(target_of(server), options, recorder.handlers());
  EXPECT_TRUE(connection);
  Played out;
  out.lines = recorder.wait_for(count);
  out.replies = replies.get_future().get();
  return out;
}

TEST(WsClientFrames, MessagesFromTheServer) {
  using V = std::vector<std::string>;
  // Fragments joined, with a ping and a pong between them; the ping is answered.
  auto joined = play(
      [](WsPeer& p) {
        p.send_frame(1, "ab", false);
        p.send_frame(9, "x");
        p.send_frame(0, "cd", false);
        p.send_frame(10, "pong");
        p.send_frame(0, "ef", true);
      },
      1);
  EXPECT_EQ(joined.lines, V{"text: abcdef"});
  ASSERT_FALSE(joined.replies.empty());
  EXPECT_EQ(joined.replies[0].opcode, 10);
  EXPECT_EQ(joined.replies[0].payload, "x");
  EXPECT_TRUE(joined.replies[0].masked);

  // Close frames: reported at once, answered with the same code (1000 for none).
  auto bye = play([](WsPeer& p) { p.send_frame(8, std::string("\x03\xE9" "bye", 5)); }, 1);
  EXPECT_EQ(bye.lines, V{"close: 1001 bye"});
  ASSERT_FALSE(bye.replies.empty());
  EXPECT_EQ(bye.replies.back().payload, std::string("\x03\xE9", 2));
  auto bare = play([](WsPeer& p) { p.send_frame(8, ""); }, 1);
  EXPECT_EQ(bare.lines, V{"close: none "});
  ASSERT_FALSE(bare.replies.empty());
  EXPECT_EQ(bare.replies.back().payload, std::string("\x03\xE8", 2));

  EXPECT_EQ(play([](WsPeer& p) { p.send_frame(2, "\x01\x02"); }, 1).lines, V{"binary: 2 bytes"});
  EXPECT_EQ(play([](WsPeer& p) { p.send_frame(1, std::string(70000, 'a')); }, 1).lines,
            V{"text: " + std::string(70000, 'a')});
}

TEST(WsClientFrames, BrokenFrameRules) {
  struct Case {
    std::string name;
    std::function<void(WsPeer&)> frames;
    std::string error;
    std::uint64_t max_message_bytes = 16 * 1024 * 1024;
  };
  const std::vector<Case> cases = {
      {"reserved bit", [](WsPeer& p) { p.send_frame(1, "a", true, 0x40); },
       "protocol error: reserved bits set without a negotiated extension"},
      {"long ping", [](WsPeer& p) { p.send_frame(9, std::string(126, 'a')); }, "protocol error: invalid control frame"},
      {"fragmented ping", [](WsPeer& p) { p.send_frame(9, "a", false); }, "protocol error: invalid control frame"},
      {"opcode 3", [](WsPeer& p) { p.send_frame(3, "a"); }, "protocol error: unknown opcode"},
      {"opcode 11", [](WsPeer& p) { p.send_frame(11, "a"); }, "protocol error: unknown opcode"},
      {"lone continuation", [](WsPeer& p) { p.send_frame(0, "a"); },
       "protocol error: continuation frame without a message"},
      {"new message inside",
       [](WsPeer& p) {
         p.send_frame(1, "a", false);
         p.send_frame(1, "b");
       },
       "protocol error: new data frame inside a fragmented message"},
      {"bad UTF-8", [](WsPeer& p) { p.send_frame(1, "\xC3\x28"); }, "protocol error: text frame is not UTF-8"},
      {"close of one byte", [](WsPeer& p) { p.send_frame(8, "x"); }, "protocol error: invalid close frame"},
      {"close reason not UTF-8", [](WsPeer& p) { p.send_frame(8, std::string("\x03\xE8\xff", 3)); },
       "protocol error: close reason is not UTF-8"},
      {"masked by the server",
       [](WsPeer& p) {
         std::string frame = "\x81\x82";
         frame += std::string("\x01\x02\x03\x04", 4);
         frame += static_cast<char>('h' ^ 1);
         frame += static_cast<char>('i' ^ 2);
         p.send_raw(frame);
       },
       "protocol error: masked frame from the server"},
      {"huge claim", [](WsPeer& p) { p.send_raw(std::string("\x81\x7F\x00\x00\x00\x00\x08\x00\x00\x01", 10)); },
       "protocol error: message too large"},
      {"huge by pieces",
       [](WsPeer& p) {
         p.send_frame(1, "a", false);
         p.send_raw(std::string("\x00\x7F\x00\x00\x00\x00\x08\x00\x00\x00", 10));
       },
       "protocol error: message too large"},
      {"one byte over the set limit", [](WsPeer& p) { p.send_frame(1, std::string(1001, 'a')); },
       "protocol error: message too large", 1000},
      {"cut inside a frame",
       [](WsPeer& p) {
         p.send_raw(std::string("\x81\x05" "ab", 4));
         p.close_tcp();
       },
       "the peer closed the connection"},
  };
  for (const Case& c : cases) {
    WsClientOptions options = obs_like();
    options.max_message_bytes = c.max_message_bytes;
    auto played = play(c.frames, 1, options);
    EXPECT_EQ(played.lines, std::vector<std::string>{"error: " + c.error}) << c.name;
    if (c.name != "cut inside a frame") {
      // The client says why it leaves: a close frame with 1002, 1007 or 1009.
      ASSERT_FALSE(played.replies.empty()) << c.name;
      EXPECT_EQ(played.replies.back().opcode, 8) << c.name;
    }
  }
  // At the set limit exactly, the message arrives.
  WsClientOptions options = obs_like();
  options.max_message_bytes = 1000;
  EXPECT_EQ(play([](WsPeer& p) { p.send_frame(1, std::string(1000, 'a')); }, 1, options).lines,
            std::vector<std::string>{"text: " + std::string(1000, 'a')});
}

TEST(WsClientFrames, ClientFramesAreMaskedWithTheRightLengthForm) {
  std::promise<std::vector<test_support::ClientFrame>> got;
  WsScriptServer server([&](WsPeer& peer) {
    peer.read_request();
    peer.accept();
    std::vector<test_support::ClientFrame> frames;
    for (int i = 0; i < 4; ++i) {
      if (auto f = peer.read_frame()) frames.push_back(*f);
    }
    got.set_value(frames);
    peer.read_frame(2000);
  });
  Recorder recorder;
  auto connection = WsClient::connect(target_of(server), obs_like(), recorder.handlers());
  ASSERT_TRUE(connection);
  EXPECT_EQ((*connection)->subprotocol(), "obswebsocket.json");
  const std::size_t sizes[] = {125, 126, 65535, 65536};
  for (std::size_t size : sizes) (*connection)->send_text(std::string(size, 'z'));
  const auto frames = got.get_future().get();
  ASSERT_EQ(frames.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(frames[i].masked);
    EXPECT_EQ(frames[i].opcode, 1);
    EXPECT_EQ(frames[i].length_code, i == 0 ? 125 : i == 3 ? 127 : 126);
    EXPECT_TRUE(frames[i].final);
    EXPECT_EQ(frames[i].payload, std::string(sizes[i], 'z'));
  }
}

TEST(WsClientSend, TheTimeOutBoundsTheWholeSendAndEndsTheConnection) {
  // The server takes 16 KiB every 20 ms: each write makes progress, and the
  // whole message would still take minutes.
  std::atomic<bool> done{false};
  WsScriptServer slow_reader([&](WsPeer& peer) {
    peer.read_request();
    peer.accept();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    char buffer[16384];
    while (!done.load() && std::chrono::steady_clock::now() < deadline) {
      if (::recv(peer.fd(), buffer, sizeof buffer, MSG_DONTWAIT) == 0) break;
      std::this_thread::sleep_for(20ms);
    }
  });
  WsClientOptions options = obs_like();
  options.send_timeout = 300ms;
  Recorder recorder;
  auto connection = WsClient::connect(target_of(slow_reader), options, recorder.handlers());
  ASSERT_TRUE(connection);
  std::promise<Result<void>> sent, after;
  const auto start = std::chrono::steady_clock::now();
  (*connection)->send_text(std::string(64 * 1024 * 1024, 'x'), [&](Result<void> r) { sent.set_value(r); });
  auto outcome = sent.get_future();
  ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready);
  const auto result = outcome.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), Error::Kind::timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // the whole 64 MiB would take minutes
  // Half a frame may be out: the connection is over, nothing else goes out.
  EXPECT_EQ(recorder.wait_for(1), std::vector<std::string>{"error: timed out"});
  EXPECT_FALSE((*connection)->is_open());
  (*connection)->send_text("next", [&](Result<void> r) { after.set_value(r); });
  auto next = after.get_future();
  ASSERT_EQ(next.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(next.get().error().kind(), Error::Kind::closed);
  done.store(true);
}

TEST(WsClientClose, ClosingAndDroppingSendTheCloseFrame) {
  std::promise<std::optional<test_support::ClientFrame>> first, second;
  std::atomic<int> calls{0};
  WsScriptServer server([&](WsPeer& peer) {
    peer.read_request();
    peer.accept();
    auto frame = peer.read_frame(5000);
    if (frame && frame->opcode == 8) peer.send_frame(8, frame->payload);
    (calls++ == 0 ? first : second).set_value(frame);
  });
  Recorder recorder;
  auto closing = WsClient::connect(target_of(server), obs_like(), recorder.handlers());
  ASSERT_TRUE(closing);
  (*closing)->close(4000, "done here");
  auto frame = first.get_future().get();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->opcode, 8);
  EXPECT_EQ(frame->payload, std::string("\x0F\xA0", 2) + "done here");
  EXPECT_EQ(recorder.wait_for(1), std::vector<std::string>{"ended by us"});

  Recorder quiet;
  auto dropped = WsClient::connect(target_of(server), obs_like(), quiet.handlers());
  ASSERT_TRUE(dropped);
  dropped->reset();
  frame = second.get_future().get();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, std::string("\x03\xE8", 2));
  EXPECT_TRUE(quiet.wait_for(1, 200ms).empty());  // no handler runs for a dropped client
}

TEST(WsClientTasks, PostAndPostAtRunOnTheConnectionThread) {
  WsScriptServer server([](WsPeer& peer) {
    peer.read_request();
    peer.accept();
    peer.read_frame(5000);
  });
  Recorder recorder;
  auto connection = WsClient::connect(target_of(server), obs_like(), recorder.handlers());
  ASSERT_TRUE(connection);
  WsClient& client = **connection;
  EXPECT_FALSE(client.on_connection_thread());
  std::promise<bool> posted, later;
  client.post([&] { posted.set_value(client.on_connection_thread()); });
  EXPECT_TRUE(posted.get_future().get());
  const auto start = std::chrono::steady_clock::now();
  client.post_at(start + 100ms, [&] { later.set_value(std::chrono::steady_clock::now() - start >= 100ms); });
  auto due = later.get_future();
  ASSERT_EQ(due.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(due.get());
}

}  // namespace
}  // namespace net
