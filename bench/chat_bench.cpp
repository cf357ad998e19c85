// The overlay server's /api/state under 200 keep-alive pollers, beside a
// one-worker nginx serving the same bytes, in the same run: requests per
// second (ours / nginx) and the 99th percentile of the answer time, for
// "nothing new" (204) and for a 500-message snapshot.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chat/service.hpp"
#include "chat/state.hpp"
#include "platform/process.hpp"
#include "support/ports.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPollers = 200;
constexpr auto kRun = std::chrono::seconds(3);

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Reads one response (head and Content-Length body); false on failure.
bool read_response(int fd, std::string& pending, int& status) {
  char buffer[65536];
  while (true) {
    const auto end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      status = std::atoi(pending.c_str() + 9);
      std::size_t length = 0;
      if (const auto at = pending.find("Content-Length: "); at != std::string::npos && at < end) {
        length = std::strtoul(pending.c_str() + at + 16, nullptr, 10);
      }
      while (pending.size() < end + 4 + length) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        pending.append(buffer, static_cast<std::size_t>(n));
      }
      pending.erase(0, end + 4 + length);
      return true;
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

struct Load {
  double per_second = 0;
  double p99_ms = 0;
  std::size_t failures = 0;
};

// kPollers keep-alive connections, each asking `request` again as soon as
// its answer is in, for kRun.
Load poll(std::uint16_t port, const std::string& request, int expected_status) {
  std::atomic<bool> go{false};
  std::atomic<std::size_t> failures{0};
  std::vector<std::vector<double>> times(kPollers);
  std::vector<std::thread> threads;
  const auto deadline_of = [&] { return Clock::now() + kRun; };
  Clock::time_point deadline;
  for (int i = 0; i < kPollers; ++i) {
    threads.emplace_back([&, i] {
      const int fd = connect_to(port);
      while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (fd < 0) {
        ++failures;
        return;
      }
      std::string pending;
      while (Clock::now() < deadline) {
        const auto start = Clock::now();
        int status = 0;
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
            !read_response(fd, pending, status) || status != expected_status) {
          ++failures;
          break;
        }
        times[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
      ::close(fd);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // connections made before the clock starts
  deadline = deadline_of();
  const auto started = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::vector<double> all;
  for (auto& list : times) all.insert(all.end(), list.begin(), list.end());
  Load load;
  load.failures = failures.load();
  load.per_second = static_cast<double>(all.size()) / seconds;
  if (!all.empty()) {
    std::sort(all.begin(), all.end());
    load.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return load;
}

void BM_ApiStateBesideNginx(benchmark::State& state) {
  const bool snapshot = state.range(0) == 1;
  const auto dir = std::filesystem::temp_directory_path() / ("kivo-chat-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  auto service = std::make_shared<chat::ChatService>(dir);
  chat::Config config;
  config.listen = "127.0.0.1:0";
  config.token = std::string(64, 'a');
  if (!service->start(config)) {
    state.SkipWithError("the chat service did not start");
    return;
  }
  for (int i = 0; i < 500; ++i) {
    chat::Message m;
    m.channel_id = "42";
    m.channel_name = "chan";
    m.message_id = "m" + std::to_string(i);
    m.user_id = "u" + std::to_string(i % 37);
    m.name = "viewer_" + std::to_string(i % 37);
    m.text = "message number " + std::to_string(i) + " with a little text to make it look like chat";
    service->state()->add_message(m, true);
  }
  const std::string status = *service->status();
  const auto ours = static_cast<std::uint16_t>(std::stoi(status.substr(status.rfind(':') + 1)));

  // The same bytes for nginx, and the revision that makes ours answer 204.
  std::string body;
  std::uint64_t revision = 0;
  {
    const int fd = connect_to(ours);
    const std::string ask = "GET /api/state HTTP/1.1\r\nHost: b\r\nX-Kivo-Token: " + config.token + "\r\n\r\n";
    ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
    std::string pending;
    char buffer[65536];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      pending.append(buffer, static_cast<std::size_t>(n));
      const auto end = pending.find("\r\n\r\n");
      const auto at = pending.find("Content-Length: ");
      if (end != std::string::npos && at != std::string::npos &&
          pending.size() >= end + 4 + std::strtoul(pending.c_str() + at + 16, nullptr, 10)) {
        body = pending.substr(end + 4);
        break;
      }
    }
    ::close(fd);
    const auto key = body.find("\"revision\":");
    if (key != std::string::npos) revision = std::strtoull(body.c_str() + key + 11, nullptr, 10);
  }
  std::ofstream(dir / "state.json", std::ios::binary) << body;
  const std::uint16_t theirs = test_support::free_loopback_port();
  std::ofstream(dir / "nginx.conf")
      << "worker_processes 1;\ndaemon off;\nerror_log " << (dir / "error.log").string() << ";\npid "
      << (dir / "nginx.pid").string() << ";\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n"
      << "  keepalive_requests 1000000;\n  client_body_temp_path " << dir.string() << ";\n  server {\n    listen 127.0.0.1:"
      << theirs << ";\n    location = /api/state { default_type application/json; alias " << (dir / "state.json").string()
      << "; }\n    location = /api/empty { return 204; }\n  }\n}\n";
  auto nginx = platform::process::spawn({"nginx", {"-c", (dir / "nginx.conf").string(), "-p", dir.string()}});
  if (!nginx) {
    state.SkipWithError("nginx did not start");
    return;
  }
  for (int i = 0; i < 100 && connect_to(theirs) < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));

  const std::string our_request = snapshot ? "GET /api/state HTTP/1.1\r\nHost: b\r\nX-Kivo-Token: " + config.token + "\r\n\r\n"
                                           : "GET /api/state?since=" + std::to_string(revision) +
                                                 " HTTP/1.1\r\nHost: b\r\nX-Kivo-Token: " + config.token + "\r\n\r\n";
  const std::string their_request =
      snapshot ? "GET /api/state HTTP/1.1\r\nHost: b\r\n\r\n" : "GET /api/empty HTTP/1.1\r\nHost: b\r\n\r\n";
  Load a, b;
  for (auto _ : state) {
    a = poll(ours, our_request, snapshot ? 200 : 204);
    b = poll(theirs, their_request, snapshot ? 200 : 204);
  }
  state.counters["ours_per_s"] = a.per_second;
  state.counters["nginx_per_s"] = b.per_second;
  state.counters["ours/nginx"] = b.per_second > 0 ? a.per_second / b.per_second : 0;
  state.counters["ours_p99_ms"] = a.p99_ms;
  state.counters["nginx_p99_ms"] = b.p99_ms;
  state.counters["failures"] = static_cast<double>(a.failures + b.failures);
  nginx->signal(SIGTERM);
  (void)nginx->wait_for(std::chrono::seconds(10));
  service->stop();
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_ApiStateBesideNginx)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
