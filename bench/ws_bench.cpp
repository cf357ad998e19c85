// WebSocket broadcast to 200 clients: the network layer's server beside
// Node's `ws` (npm) in the same run. Messages per second delivered to all
// clients (ours / ws), none lost, and the 99th percentile of the delivery
// time. The clients are the same minimal readers for both servers.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "net/server.hpp"
#include "platform/process.hpp"
#include "support/ports.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kClients = 200;
constexpr int kMessages = 2000;
constexpr int kSize = 64;

std::uint64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
}

// One client: connects, upgrades, then counts `expected` text frames and
// keeps their delivery times.
struct Reader {
  int fd = -1;
  std::vector<double> delays_ms;
  std::uint64_t last_ns = 0;
  bool ok = false;

  bool open(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string upgrade = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    if (::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(upgrade.size())) return false;
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (::recv(fd, &c, 1, 0) != 1) return false;
      head += c;
    }
    return head.starts_with("HTTP/1.1 101");
  }

  void read(int expected) {
    std::string pending;
    char buffer[65536];
    int got = 0;
    delays_ms.reserve(static_cast<std::size_t>(expected));
    while (got < expected) {
      // A frame: 2 bytes, 2 more for 126..65535 payloads; unmasked from servers.
      while (pending.size() >= 2) {
        std::size_t length = static_cast<unsigned char>(pending[1]) & 0x7f;
        std::size_t header = 2;
        if (length == 126) {
          if (pending.size() < 4) break;
          length = (static_cast<unsigned char>(pending[2]) << 8) | static_cast<unsigned char>(pending[3]);
          header = 4;
        }
        if (pending.size() < header + length) break;
        const std::uint64_t received = now_ns();
        const std::string payload = pending.substr(header, length);
        pending.erase(0, header + length);
        const auto space = payload.find(' ');
        const std::uint64_t sent = std::strtoull(payload.c_str() + space + 1, nullptr, 10);
        delays_ms.push_back(static_cast<double>(received - sent) / 1e6);
        last_ns = received;
        ++got;
      }
      if (got >= expected) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      pending.append(buffer, static_cast<std::size_t>(n));
    }
    ok = true;
  }
};

struct Figures {
  double per_second = 0;
  double p99_ms = 0;
  std::size_t lost = 0;
};

// Connects the readers, runs `send` (which broadcasts kMessages) and waits for every reader.
template <class Send>
Figures measure(std::uint16_t port, Send send) {
  std::vector<Reader> readers(kClients);
  for (Reader& r : readers) {
    if (!r.open(port)) return {0, 0, static_cast<std::size_t>(kClients) * kMessages};
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every socket registered on the server
  std::vector<std::thread> threads;
  for (Reader& r : readers) threads.emplace_back([&r] { r.read(kMessages); });
  const std::uint64_t start = now_ns();
  send();
  for (auto& t : threads) t.join();
  Figures f;
  std::uint64_t last = start;
  std::vector<double> delays;
  for (Reader& r : readers) {
    f.lost += static_cast<std::size_t>(kMessages) - r.delays_ms.size();
    delays.insert(delays.end(), r.delays_ms.begin(), r.delays_ms.end());
    last = std::max(last, r.last_ns);
    ::close(r.fd);
  }
  f.per_second = static_cast<double>(delays.size()) / (static_cast<double>(last - start) / 1e9);
  if (!delays.empty()) {
    std::sort(delays.begin(), delays.end());
    f.p99_ms = delays[std::min(delays.size() - 1, delays.size() * 99 / 100)];
  }
  return f;
}

std::string message(int i) {
  std::string text = std::to_string(i) + " " + std::to_string(now_ns()) + " ";
  text.resize(std::max<std::size_t>(text.size(), kSize), 'x');
  return text;
}

void BM_WebSocketBroadcastBesideNodeWs(benchmark::State& state) {
  if (!platform::process::find_program("node") || !platform::process::find_program("npm")) {
    state.SkipWithError("node and npm are not installed; no ws figures");
    return;
  }
  const std::filesystem::path dir = KIVO_BENCH_NODE_DIR;
  if (!std::filesystem::exists(dir / "node_modules" / "ws" / "package.json")) {
    std::filesystem::create_directories(dir);
    platform::process::Command install;
    install.program = "npm";
    install.args = {"install", "--no-audit", "--no-fund", "--prefix", dir.string(), "ws@8.18.0"};
    auto child = platform::process::spawn(std::move(install));
    auto ended = child ? child->wait_for(std::chrono::minutes(5)) : decltype(child->wait_for({})){};
    if (!child || !ended || !*ended || !(*ended)->success()) {
      state.SkipWithError("npm could not install ws");
      return;
    }
  }
  std::filesystem::copy_file(KIVO_BENCH_WS_SERVER, dir / "ws_broadcast_server.cjs",
                             std::filesystem::copy_options::overwrite_existing);

  net::ServerOptions options;
  options.max_connections = 4 * kClients;
  net::Server ours(options);
  ours.websocket("/ws", net::WsRoute{}, net::Access::open);
  if (!ours.start()) {
    state.SkipWithError("our server did not start");
    return;
  }
  const std::uint16_t node_port = test_support::free_loopback_port();
  platform::process::Command node;
  node.program = "node";
  node.args = {(dir / "ws_broadcast_server.cjs").string(), std::to_string(node_port)};
  node.in = platform::process::Stream::pipe;
  node.out = platform::process::Stream::pipe;
  auto theirs = platform::process::spawn(std::move(node));
  if (!theirs) {
    state.SkipWithError("node did not start");
    return;
  }
  const auto wait_line = [&](std::string_view word) {
    std::string text;
    char buffer[256];
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (text.find(word) == std::string::npos && Clock::now() < deadline) {
      auto n = theirs->out.read_for(buffer, std::chrono::milliseconds(200));
      if (n && *n > 0) text.append(buffer, *n);
    }
    return text.find(word) != std::string::npos;
  };
  if (!wait_line("ready")) {
    state.SkipWithError("the ws server did not get ready");
    return;
  }

  Figures a, b;
  for (auto _ : state) {
    a = measure(ours.port(), [&] {
      for (int i = 0; i < kMessages; ++i) ours.broadcast("/ws", {false, message(i)});
    });
    b = measure(node_port, [&] {
      const std::string go = "go " + std::to_string(kMessages) + " " + std::to_string(kSize) + "\n";
      (void)theirs->in.write_all(go);
      wait_line("sent");
    });
  }
  state.counters["ours_msgs_per_s"] = a.per_second;
  state.counters["ws_msgs_per_s"] = b.per_second;
  state.counters["ours/ws"] = b.per_second > 0 ? a.per_second / b.per_second : 0;
  state.counters["ours_p99_ms"] = a.p99_ms;
  state.counters["ws_p99_ms"] = b.p99_ms;
  state.counters["ours_lost"] = static_cast<double>(a.lost);
  state.counters["ws_lost"] = static_cast<double>(b.lost);
  (void)theirs->in.write_all(std::string("quit\n"));
  (void)theirs->wait_for(std::chrono::seconds(10));
  ours.stop();
}

BENCHMARK(BM_WebSocketBroadcastBesideNodeWs)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
